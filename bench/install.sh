#!/usr/bin/env bash
# Foreground install of a pinned version from a server on 127.0.0.1, for a 100 MiB and a 1 GiB
# package, each side by side with the shell pipeline that does the same job by hand (curl the
# package and its signature, openssl dgst -verify, unzip, run the client). Prints hyperfine's tables,
# the peak memory of each, and whether the targets hold: the bootstrap's median time at most 0.5 x the
# pipeline's, and its peak memory at most 16 MiB whatever the package's size.
#
#   bench/install.sh            (RUNS=N for the number of timed runs, default 10;
#                                PACKAGE_MIBS="N ..." for the package sizes, default "100 1024";
#                                BASELINE=<another build's bin/quarzel> times it in the same run)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-10}
package_mibs=${PACKAGE_MIBS:-100 1024}
serve_repository
baseline_setup
openssl rsa -RSAPublicKey_in -in "$work/key/quarzel.pubkey" -pubout -out "$work/key/public.pem" 2>/dev/null
manual="$work/manual"
summary="$work/summary"
: >"$summary"

peak_kib() {
  /usr/bin/time -f '%M' -o "$work/peak" sh -c "$1" >/dev/null
  cat "$work/peak"
}

# bench_size MIB: one package of just under MIB MiB (a version of its own), timed and measured. Just
# under: 1 GiB is also the default max_package_size, which the package must not exceed, and the zip
# tool's deflate adds some 0.02 % to incompressible filler.
bench_size() {
  local mib=$1 version="1.2.$((100 + $1))"
  make_package "$version" $((mib * 1024 * 1024 - 1024 * 1024))
  local package="quarzel-$version-$platform.zip"
  local package_bytes url bootstrap_cmd pipeline_cmd clear_bootstrap clear_pipeline
  package_bytes=$(stat -c %s "$shelf/$package")
  url="$base_url/$series/$platform/$package"
  bootstrap_cmd="$quarzel -v $version"
  pipeline_cmd="curl -sSf -o $manual/$package $url && curl -sSf -o $manual/$package.signature $url.signature && openssl dgst -sha256 -verify $work/key/public.pem -signature $manual/$package.signature $manual/$package >/dev/null && unzip -q -o $manual/$package -d $manual/client && $manual/client/quarzel"
  clear_bootstrap="rm -rf $download"
  clear_pipeline="rm -rf $manual && mkdir -p $manual"

  echo "package: $package, $package_bytes bytes, served from $base_url; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local compared=(-n bootstrap "$bootstrap_cmd" -n pipeline "$pipeline_cmd") prepares=("$clear_bootstrap" "$clear_pipeline")
  if [ -n "$baseline" ]; then
    compared+=(-n baseline "$baseline -v $version")
    prepares+=("$clear_bootstrap")
  fi
  local prepare_args=()
  for prepare in "${prepares[@]}"; do prepare_args+=(--prepare "$prepare"); done
  hyperfine --warmup 1 --runs "$runs" "${prepare_args[@]}" \
    --export-json "$work/times-$mib.json" "${compared[@]}"

  sh -c "$clear_bootstrap"
  local bootstrap_peak pipeline_peak
  bootstrap_peak=$(peak_kib "$bootstrap_cmd")
  if ls "$download"/*.zip.downloading >/dev/null 2>&1; then
    echo "the bootstrap left its package file in $download" >&2
    exit 1
  fi
  sh -c "$clear_pipeline"
  pipeline_peak=$(peak_kib "$pipeline_cmd")
  # The package file of the next size must not meet this one's leftovers on the disk.
  sh -c "$clear_bootstrap" && sh -c "$clear_pipeline"
  rm -f "$shelf/$package" "$shelf/$package.signature"
  rm -rf "$work/client-$version"
  echo "$mib $package_bytes $bootstrap_peak $pipeline_peak $(cut -d' ' -f1-3 /proc/loadavg)" >>"$summary"
}

for mib in $package_mibs; do
  bench_size "$mib"
done

/usr/bin/python3 - "$work" "$summary" <<'PY'
import json, sys
work, summary = sys.argv[1], sys.argv[2]
mib = 1024 * 1024
peak_limit = 16 * mib
time_limit = 0.5
for line in open(summary):
    size, package, bootstrap_peak, pipeline_peak, *load = line.split()
    package, bootstrap_peak, pipeline_peak = int(package), int(bootstrap_peak), int(pipeline_peak)
    results = {r["command"]: r for r in json.load(open(f"{work}/times-{size}.json"))["results"]}
    b, p = results["bootstrap"], results["pipeline"]
    ratio = b["median"] / p["median"]
    print()
    print(f"package {package / mib:.1f} MiB (load average after it: {' '.join(load)})")
    print(f"  time      bootstrap {b['median']*1000:8.1f} ms (median), {b['min']*1000:.1f} ms (min)"
          f"   pipeline {p['median']*1000:8.1f} ms (median), {p['min']*1000:.1f} ms (min)"
          f"   ratio {ratio:.2f} -> {'met' if ratio <= time_limit else 'NOT met'} (at most {time_limit})")
    if "baseline" in results:
        base = results["baseline"]
        print(f"  baseline  {base['median']*1000:8.1f} ms (median), {base['min']*1000:.1f} ms (min)"
              f"   ratio {base['median'] / p['median']:.2f} to the pipeline in the same run")
    print(f"  CPU       bootstrap {(b['user'] + b['system'])*1000:8.1f} ms (user+system, mean)"
          f"   pipeline {(p['user'] + p['system'])*1000:8.1f} ms")
    print(f"  peak RSS  bootstrap {bootstrap_peak / 1024:8.1f} MiB        pipeline {pipeline_peak / 1024:8.1f} MiB"
          f" (largest process)   -> {'met' if bootstrap_peak * 1024 <= peak_limit else 'NOT met'} (at most 16 MiB)")
PY
