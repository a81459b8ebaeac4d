#!/usr/bin/env bash
# Foreground install of a 100 MiB package (a pinned version) from a server on 127.0.0.1, side by
# side with the shell pipeline that does the same job by hand (curl the package and its signature,
# openssl dgst -verify, unzip, run the client). Prints hyperfine's table, the peak memory of each,
# and whether the targets hold: the bootstrap no slower than the pipeline, and its peak memory at
# most 1.2 x the package size + 30 MiB.
#
#   bench/install.sh            (RUNS=N for the number of timed runs, default 10;
#                                PACKAGE_MIB=N for the package size, default 100)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-10}
package_mib=${PACKAGE_MIB:-100}
version=1.2.99
make_package "$version" $((package_mib * 1024 * 1024))
serve_repository
package="quarzel-$version-$platform.zip"
package_bytes=$(stat -c %s "$shelf/$package")
url="$base_url/$series/$platform/$package"
openssl rsa -RSAPublicKey_in -in "$work/key/quarzel.pubkey" -pubout -out "$work/key/public.pem" 2>/dev/null

manual="$work/manual"
bootstrap_cmd="$quarzel -v $version"
pipeline_cmd="curl -sSf -o $manual/$package $url && curl -sSf -o $manual/$package.signature $url.signature && openssl dgst -sha256 -verify $work/key/public.pem -signature $manual/$package.signature $manual/$package >/dev/null && unzip -q -o $manual/$package -d $manual/client && $manual/client/quarzel"
clear_bootstrap="rm -rf $download"
clear_pipeline="rm -rf $manual && mkdir -p $manual"

echo "package: $package, $package_bytes bytes, served from $base_url"
hyperfine --warmup 1 --runs "$runs" \
  --prepare "$clear_bootstrap" --prepare "$clear_pipeline" \
  --export-json "$work/times.json" --export-markdown "$work/times.md" \
  -n bootstrap "$bootstrap_cmd" -n pipeline "$pipeline_cmd"

peak_kib() {
  /usr/bin/time -f '%M' -o "$work/peak" sh -c "$1" >/dev/null
  cat "$work/peak"
}
sh -c "$clear_bootstrap"
bootstrap_peak=$(peak_kib "$bootstrap_cmd")
sh -c "$clear_pipeline"
pipeline_peak=$(peak_kib "$pipeline_cmd")

/usr/bin/python3 - "$work/times.json" "$package_bytes" "$bootstrap_peak" "$pipeline_peak" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
package, bootstrap_peak, pipeline_peak = (int(a) for a in sys.argv[2:5])
mib = 1024 * 1024
b, p = results["bootstrap"], results["pipeline"]
limit = 1.2 * package + 30 * mib
print()
print(f"time      bootstrap {b['median']*1000:8.1f} ms (median), {b['min']*1000:.1f} ms (min)"
      f"   pipeline {p['median']*1000:8.1f} ms (median), {p['min']*1000:.1f} ms (min)"
      f"   -> {'met' if b['median'] <= p['median'] else 'NOT met'} (median no slower than the pipeline's)")
print(f"CPU       bootstrap {(b['user'] + b['system'])*1000:8.1f} ms (user+system, mean)"
      f"   pipeline {(p['user'] + p['system'])*1000:8.1f} ms")
print(f"peak RSS  bootstrap {bootstrap_peak / 1024:8.1f} MiB        pipeline {pipeline_peak / 1024:8.1f} MiB (largest process)"
      f"   -> {'met' if bootstrap_peak * 1024 <= limit else 'NOT met'} (at most {limit / mib:.1f} MiB)")
PY
