#!/usr/bin/env bash
# Install of a pinned version from a system install location (no repository), for a 100 MiB and a
# 1 GiB package: the package is read from its location in blocks, verified, copied into the
# download directory and verified again as it is copied, then unpacked. Prints hyperfine's table and
# the peak memory of each size, and whether the target holds: peak memory at most 40 MiB whatever the
# package's size. With BASELINE=/path/to/bin/quarzel (another build's executable) it measures that
# one beside it, installed in a prefix of its own with the same key.
#
#   bench/system_install.sh     (RUNS=N for the number of timed runs, default 3;
#                                PACKAGE_MIBS="N ..." for the package sizes, default "100 1024")
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-3}
package_mibs=${PACKAGE_MIBS:-100 1024}
location="$work/system"
mkdir -p "$location"
printf '[options]\nrepository_base_url = http://127.0.0.1:9\n' >"$work/home/.quarzel/config"
export QUARZEL_INSTALL_LOCATIONS="$location"
names=(bootstrap)
commands=("$quarzel")
baseline_setup
if [ -n "$baseline" ]; then
  names+=(baseline)
  commands+=("$baseline")
fi

peak_kib() {
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null
  cat "$work/peak"
}

for mib in $package_mibs; do
  version="1.2.$((100 + mib))"
  make_package "$version" $((mib * 1024 * 1024 - 1024 * 1024))
  mv "$shelf"/quarzel-"$version"-* "$location/"
  echo "package: $(cd "$location" && ls ./*.zip) ($(stat -c %s "$location"/*.zip) bytes); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  args=()
  for i in "${!names[@]}"; do
    args+=(-n "${names[$i]}" "${commands[$i]} --noup -v $version")
  done
  hyperfine --warmup 1 --runs "$runs" --prepare "rm -rf $download" "${args[@]}"
  for i in "${!names[@]}"; do
    rm -rf "$download"
    peak=$(peak_kib "${commands[$i]}" --noup -v "$version")
    verdict=$([ "$peak" -le $((40 * 1024)) ] && echo met || echo "NOT met")
    printf '  peak RSS  %-9s %8.1f MiB -> %s (at most 40 MiB)\n' "${names[$i]}" "$(echo "$peak / 1024" | bc -l)" "$verdict"
    if ls "$download"/*.zip.downloading >/dev/null 2>&1; then
      echo "${names[$i]} left its copy of the package in $download" >&2
      exit 1
    fi
  done
  rm -rf "$download" "$location"/* "$work/client-$version"
done
