#!/usr/bin/env bash
# What the bootstrap adds to running a client that is already installed, against running that
# client directly. The client is a copy of /bin/true; five versions are installed (as many as
# pruning keeps), and the newest runs. Three commands, each with standard input not a terminal
# (/dev/null) and a terminal (under `script`, where the bootstrap also runs `stty echo`):
#   direct:   the client itself;
#   noup:     the bootstrap with --noup;
#   not-due:  the bootstrap with auto-upgrade on and a fresh status file, so the hourly check is not
#             due: it prunes (nothing to remove), reads the status file and runs the newest version.
# Prints hyperfine's tables, the median time each bootstrap run adds to the direct run, the peak
# memory of the bootstrap runs, and whether the targets hold: at most 1 ms added (median), peak
# RSS at most 8 MiB.
#
#   bench/launch.sh             (RUNS=N for the number of timed runs, default 300)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-300}
versions=(1.2.1 1.2.2 1.2.3 1.2.4 1.2.5)
for version in "${versions[@]}"; do
  mkdir -p "$download/$version"
  cp /bin/true "$download/$version/quarzel"
  : >"$download/$version/ok"
done
newest="$download/${versions[-1]}/quarzel"
/usr/bin/python3 -c 'import json, sys, time; open(sys.argv[1], "w").write(json.dumps({"last_upgrade_check": time.time()}))' \
  "$download/autoupgrade"
status_before=$(cat "$download/autoupgrade")

# Every bootstrap run must take the local path and leave the store as it was.
"$quarzel" -o log_level=DEBUG >/dev/null
grep -q "skipping auto upgrade" "$HOME/.quarzel/log_bootstrap" \
  || { echo "the not-due run did not skip the repository" >&2; exit 1; }

declare -A commands=([direct]="$newest" [noup]="$quarzel --noup" [not-due]="$quarzel")
order=(direct noup not-due)
export SHELL=/bin/sh # what `script` runs the command with

for stdin in not-terminal terminal; do
  args=()
  for name in "${order[@]}"; do
    command=${commands[$name]}
    if [ "$stdin" = terminal ]; then
      command="script -qec '$command' /dev/null"
    fi
    args+=(-n "$name" "$command")
  done
  echo "== standard input: $stdin"
  hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/$stdin.json" "${args[@]}"
done

[ "$(ls "$download" | sort | tr '\n' ' ')" = "1.2.1 1.2.2 1.2.3 1.2.4 1.2.5 autoupgrade downloadlck " ] \
  || [ "$(ls "$download" | sort | tr '\n' ' ')" = "1.2.1 1.2.2 1.2.3 1.2.4 1.2.5 autoupgrade " ] \
  || { echo "the download directory changed: $(ls "$download")" >&2; exit 1; }
[ "$(cat "$download/autoupgrade")" = "$status_before" ] || { echo "the status file changed" >&2; exit 1; }

peak_kib() {
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null </dev/null
  cat "$work/peak"
}
noup_peak=$(peak_kib "$quarzel" --noup)
not_due_peak=$(peak_kib "$quarzel")

/usr/bin/python3 - "$work" "$noup_peak" "$not_due_peak" <<'PY'
import json, statistics, sys
work, noup_peak, not_due_peak = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print()
worst = 0.0
for stdin in ("not-terminal", "terminal"):
    results = {r["command"]: r for r in json.load(open(f"{work}/{stdin}.json"))["results"]}
    direct = statistics.median(results["direct"]["times"])
    for name in ("noup", "not-due"):
        added = (statistics.median(results[name]["times"]) - direct) * 1000
        worst = max(worst, added)
        print(f"{stdin:13} {name:8} median {statistics.median(results[name]['times'])*1000:6.2f} ms, "
              f"direct {direct*1000:6.2f} ms, added {added:5.2f} ms")
print(f"added time, worst median: {worst:.2f} ms   -> {'met' if worst <= 1.0 else 'NOT met'} (at most 1 ms)")
peak = max(noup_peak, not_due_peak)
print(f"peak RSS: noup {noup_peak / 1024:.1f} MiB, not-due {not_due_peak / 1024:.1f} MiB"
      f"   -> {'met' if peak <= 8 * 1024 else 'NOT met'} (at most 8 MiB)")
PY
