#!/usr/bin/env bash
# Time to the client's start when an update is pending, against the common launch path.
#   pending: 1.2.26 installed, the repository (on 127.0.0.1) lists 1.2.27 and the hourly check is
#            due: the bootstrap lists the repository, records the check, starts the background
#            download of 1.2.27 and runs 1.2.26 (before each run the record of the check and the
#            unfinished 1.2.27 are removed, so every run takes this path);
#   common:  the same installation with --noup: the newest installed version runs at once.
# The client exits at once, so a run lasts until the client has ended and the bootstrap has
# stopped the background download: this measures a little more than the time to the client's
# start. Target: pending at most 2 ms more than common.
#
#   bench/pending_update.sh     (RUNS=N for the number of timed runs, default 200)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-200}
make_package 1.2.26 0
# Large enough that the background download never finishes within one run.
make_package 1.2.27 $((20 * 1024 * 1024))
serve_repository
"$quarzel" -v 1.2.26 >/dev/null
[ -f "$download/1.2.26/ok" ] || { echo "1.2.26 did not install" >&2; exit 1; }

reset="rm -rf $download/autoupgrade $download/1.2.27"
hyperfine --warmup 5 --runs "$runs" \
  --prepare "$reset" --prepare "$reset" \
  --export-json "$work/times.json" --export-markdown "$work/times.md" \
  -n common "$quarzel --noup" -n pending "$quarzel"

# Each pending run must have taken the background-download path.
sh -c "$reset"
"$quarzel" -o log_level=DEBUG >/dev/null
grep -q "Latest version is NOT found in local: 1.2.27" "$HOME/.quarzel/log_bootstrap" \
  || { echo "the pending run did not take the background-download path" >&2; exit 1; }

/usr/bin/python3 - "$work/times.json" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
c, p = results["common"], results["pending"]
extra = (p["mean"] - c["mean"]) * 1000
extra_median = (statistics.median(p["times"]) - statistics.median(c["times"])) * 1000
print()
print(f"common {c['mean']*1000:.2f} ms ± {c['stddev']*1000:.2f}, pending {p['mean']*1000:.2f} ms ± {p['stddev']*1000:.2f}")
print(f"pending - common: {extra:.2f} ms (mean), {extra_median:.2f} ms (median)"
      f"   -> {'met' if extra <= 2.0 else 'NOT met'} (at most 2 ms more)")
PY
