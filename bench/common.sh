# shellcheck shell=bash disable=SC2034  # the variables set here are read by the scripts that source this
# Shared by the whole-program benchmarks: a release build installed in a temporary prefix with a
# fresh key, a JSON-index repository served on 127.0.0.1, and an environment that keeps the user's
# home, proxies and system install locations out. Sourced, not run.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
series=1.2
platform=$(uname -s | tr '[:upper:]' '[:lower:]')_$(uname -m)

bench_setup() {
  cd "$bench_root" || return 1
  scripts/dependencies
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null

  work=$(mktemp -d)
  server_pid=""
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
  prefix="$work/prefix"
  download="$work/download"
  shelf="$work/repository/$series/$platform"
  mkdir -p "$prefix" "$work/home/.quarzel" "$shelf"
  cmake --install build-release --prefix "$prefix" >/dev/null
  scripts/make-package --new-key "$work/key" >/dev/null
  cp "$work/key/quarzel.pubkey" "$prefix/share/quarzel/quarzel.pubkey"
  export HOME="$work/home" QUARZEL_DOWNLOAD_DIR="$download" QUARZEL_INSTALL_LOCATIONS=""
  unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY QUARZEL_TESTING
  quarzel="$prefix/bin/quarzel"
}

# baseline_setup: with BASELINE=<another build's bin/quarzel>, installs that executable beside this
# build's, with the same key, as $baseline (empty without BASELINE), so that both are measured in
# one run.
baseline_setup() {
  baseline=""
  if [ -n "${BASELINE:-}" ]; then
    mkdir -p "$work/baseline/bin"
    cp "$BASELINE" "$work/baseline/bin/quarzel"
    cp -r "$prefix/share" "$work/baseline/share"
    baseline="$work/baseline/bin/quarzel"
  fi
}

# make_stamping_client PATH: a client that writes the wall-clock time at which it starts (seconds
# and nanoseconds as one number) to the file BENCH_START_FILE names, and exits.
make_stamping_client() {
  cat >"$1.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(void)
{
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* path = getenv("BENCH_START_FILE");
  FILE* file = path ? fopen(path, "w") : NULL;
  if (file) {
    fprintf(file, "%lld%09ld\n", (long long)now.tv_sec, now.tv_nsec);
    fclose(file);
  }
  return 0;
}
C
  cc -O2 -o "$1" "$1.c"
}

bench_cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# make_package VERSION FILLER_BYTES [CLIENT]: a signed package whose client exits at once (or is a
# copy of the executable CLIENT), with incompressible filler beside it.
make_package() {
  local version=$1 filler=$2 client=${3:-} folder="$work/client-$1"
  mkdir -p "$folder"
  if [ -n "$client" ]; then
    cp "$client" "$folder/quarzel"
  else
    printf '#!/bin/sh\nexit 0\n' >"$folder/quarzel"
  fi
  chmod +x "$folder/quarzel"
  if [ "$filler" -gt 0 ]; then
    head -c "$filler" /dev/urandom >"$folder/filler.bin"
  fi
  # Info-ZIP stores what does not compress, so the package is as large as its filler.
  scripts/make-package "$folder" "$version" "$work/key/private.pem" "$shelf" "$platform" >/dev/null
  (cd "$shelf" && printf '%s\n' quarzel-*.zip | /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.stdin.read().split()))' >index.json)
}

# Serves the repository on a free loopback port and names it in the bootstrap's options file.
serve_repository() {
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/repository" "$port" >/dev/null 2>&1 &
  server_pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done
  base_url="http://127.0.0.1:$port"
  printf '[options]\nrepository_base_url = %s\n' "$base_url" >"$work/home/.quarzel/config"
}
