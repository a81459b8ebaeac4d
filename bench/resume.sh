#!/usr/bin/env bash
# What a broken transfer costs: a 100 MiB package (a pinned version, not installed) served on
# 127.0.0.1 by tests/peers/range_server.py, which serves byte ranges and counts the body bytes it
# sends. Two cases:
#   dropped: the first connection for the package drops at 90 %; the same run retries and asks for
#            the rest;
#   killed:  the bootstrap is killed (SIGKILL) once 90 % of the package is in its file (the server
#            sends at some 16 MiB/s, so that the moment can be caught), and the next run (the server
#            at full speed, on the same URL) continues from the last checkpoint.
# Figure: bytes the server sent for the package in all, as a multiple of its size (before downloads
# resumed: 1.9 in both cases, 0.9 then the whole again). Target: at most 1.15 for both cases.
# Each run must end with the version installed.
#
#   bench/resume.sh              (RUNS=N runs of each case, default 5; PACKAGE_MIB=N, default 100)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-5}
mib=${PACKAGE_MIB:-100}
version=1.2.190
make_package "$version" $((mib * 1024 * 1024 - 1024 * 1024))
package="quarzel-$version-$platform.zip"
size=$(stat -c %s "$shelf/$package")
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base_url="http://127.0.0.1:$port"
printf '[options]\nrepository_base_url = %s\n' "$base_url" >"$work/home/.quarzel/config"
partial="$download/$version.zip.downloading"
results="$work/results"
: >"$results"

# serve ARGS...: (re)starts the range server on the port with ARGS.
serve() {
  stop_server
  rm -f "$work/port"
  /usr/bin/python3 tests/peers/range_server.py --directory "$work/repository" --port "$port" \
    --port-file "$work/port" "$@" >/dev/null 2>&1 &
  server_pid=$!
  until [ -s "$work/port" ]; do sleep 0.05; done
}

stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

# The body bytes the server sent for the package so far.
package_bytes() {
  curl -s "$base_url/_stats" | /usr/bin/python3 -c \
    'import json, sys; print(sum(r["body_bytes"] for r in json.load(sys.stdin)["requests"] if r["path"].endswith(".zip")))'
}

installed() {
  [ -f "$download/$version/ok" ] || { echo "the run did not install $version" >&2; exit 1; }
  if ls "$download"/*.zip.downloading* >/dev/null 2>&1; then
    echo "the run left its partial download in $download" >&2
    exit 1
  fi
}

dropped() {
  rm -rf "$download"
  serve --drop-after 90%
  local started ended
  started=$(date +%s.%N)
  "$quarzel" -v "$version" >/dev/null
  ended=$(date +%s.%N)
  installed
  echo "dropped $(package_bytes) $(echo "$ended - $started" | bc)" >>"$results"
}

killed() {
  rm -rf "$download"
  serve --piece-delay 0.0002
  "$quarzel" -v "$version" >/dev/null 2>&1 &
  local run=$! cut=$((size * 9 / 10))
  until [ -f "$partial" ] && [ "$(stat -c %s "$partial")" -ge "$cut" ]; do
    kill -0 "$run" 2>/dev/null || { echo "the first run ended before 90 %" >&2; exit 1; }
    sleep 0.01
  done
  kill -KILL "$run"
  wait "$run" 2>/dev/null || true
  local first kept
  first=$(package_bytes)
  kept=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["bytes"])' "$partial.resume" 2>/dev/null || echo 0)
  serve
  "$quarzel" -v "$version" >/dev/null
  installed
  echo "killed $((first + $(package_bytes))) $kept" >>"$results"
}

echo "package: $package, $size bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  dropped
  killed
done
stop_server

/usr/bin/python3 - "$results" "$size" <<'PY'
import statistics, sys
results, size = sys.argv[1], int(sys.argv[2])
dropped, killed, kept = [], [], []
for line in open(results):
    case, sent, extra = line.split()
    if case == "dropped":
        dropped.append((int(sent) / size, float(extra)))
    else:
        killed.append(int(sent) / size)
        kept.append(int(extra) / size)
figures = [f for f, _ in dropped]
print()
print(f"dropped at 90 %, the same run retries: {statistics.median(figures):.3f} x the package (median;"
      f" {min(figures):.3f} to {max(figures):.3f}), run {statistics.median(t for _, t in dropped):.2f} s (median,"
      f" the back-off included) -> {'met' if max(figures) <= 1.15 else 'NOT met'} (at most 1.15)")
print(f"killed at 90 %, the next run continues: {statistics.median(killed):.3f} x the package (median;"
      f" {min(killed):.3f} to {max(killed):.3f}); the record named {min(kept):.2f} to {max(kept):.2f} of it"
      f" -> {'met' if statistics.median(killed) <= 1.15 else 'NOT met'} (at most 1.15)")
PY
