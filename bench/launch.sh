#!/usr/bin/env bash
# What the bootstrap adds to running a client that is already installed, against running that
# client directly. The client is a copy of /bin/true; five versions are installed (as many as
# pruning keeps), and the newest runs. Three commands, each with standard input not a terminal
# (/dev/null) and a terminal (under `script`, where the bootstrap also runs `stty echo`):
#   direct:   the client itself;
#   floor:    a static C program that only starts the client and waits for it: the least that any
#             launcher running the client as its child adds on this machine;
#   noup:     the bootstrap with --noup;
#   not-due:  the bootstrap with auto-upgrade on and a fresh status file, so the hourly check is not
#             due: it prunes (nothing to remove), reads the status file and runs the newest version.
# Prints hyperfine's tables, the median time each bootstrap run adds to the direct run, the peak
# memory of the bootstrap runs, and whether the targets hold: at most 1 ms added (median), at most
# 1.5 times what the floor adds (medians of the same run), peak RSS at most 8 MiB. When valgrind is installed it also counts the instructions each run executes
# (the bootstrap's own, not the client's), and how many of them the dynamic loader takes: a figure
# that, unlike the times, does not move with the machine's load.
#
#   bench/launch.sh             (RUNS=N for the number of timed runs, default 300; BASELINE=DIR adds
#                                the bootstrap of the release build in DIR, as noup-baseline and
#                                not-due-baseline, for a before and after in one run)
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

# The least any launcher that runs the client as its child can add on this machine: a static C
# program that does nothing but start the client and wait for it.
cat >"$work/floor.c" <<'EOF'
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
int main(int argc, char** argv)
{
  pid_t child;
  int status;
  if (argc < 2 || posix_spawn(&child, argv[1], NULL, NULL, argv + 1, environ) != 0 ||
      waitpid(child, &status, 0) < 0) {
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
EOF
cc -O2 -static -o "$work/floor" "$work/floor.c"

declare -A commands=([direct]="$newest" [floor]="$work/floor $newest" [noup]="$quarzel --noup" [not-due]="$quarzel")
order=(direct floor noup not-due)
# Another build's bootstrap (BASELINE=its release build directory) in the same run, with the same key.
if [ -n "${BASELINE:-}" ]; then
  cmake --install "$BASELINE" --prefix "$work/baseline" >/dev/null
  cp "$work/key/quarzel.pubkey" "$work/baseline/share/quarzel/quarzel.pubkey"
  commands[noup-baseline]="$work/baseline/bin/quarzel --noup"
  commands[not-due-baseline]="$work/baseline/bin/quarzel"
  order+=(noup-baseline not-due-baseline)
fi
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

# instructions NAME COMMAND...: "NAME total loader" from callgrind, or nothing without valgrind.
instructions() {
  local name=$1 out="$work/callgrind.$1"
  shift
  command -v valgrind >/dev/null || return 0
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1 </dev/null
  local total loader
  total=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
  loader=$(callgrind_annotate --inclusive=no "$out" 2>/dev/null | awk '/ld-linux/ {gsub(",", "", $1); s += $1} END {print s + 0}')
  echo "$name $total $loader"
}
{
  instructions direct "$newest"
  instructions noup "$quarzel" --noup
  instructions not-due "$quarzel"
  if [ -n "${BASELINE:-}" ]; then
    instructions noup-baseline "$work/baseline/bin/quarzel" --noup
    instructions not-due-baseline "$work/baseline/bin/quarzel"
  fi
} >"$work/instructions"

/usr/bin/python3 - "$work" "$noup_peak" "$not_due_peak" <<'PY'
import json, statistics, sys
work, noup_peak, not_due_peak = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print()
counts = {}
for line in open(f"{work}/instructions"):
    name, total, loader = line.split()
    counts[name] = (int(total), int(loader))
for name, (total, loader) in counts.items():
    print(f"instructions  {name:16} {total / 1e6:6.2f} M, of which the dynamic loader {loader / 1e6:6.2f} M")
worst = 0.0
for stdin in ("not-terminal", "terminal"):
    results = {r["command"]: r for r in json.load(open(f"{work}/{stdin}.json"))["results"]}
    direct = statistics.median(results["direct"]["times"])
    for name in [n for n in results if n != "direct"]:
        added = (statistics.median(results[name]["times"]) - direct) * 1000
        if name in ("noup", "not-due"):
            worst = max(worst, added)
        print(f"{stdin:13} {name:16} median {statistics.median(results[name]['times'])*1000:6.2f} ms, "
              f"direct {direct*1000:6.2f} ms, added {added:5.2f} ms")
print(f"added time, worst median: {worst:.2f} ms   -> {'met' if worst <= 1.0 else 'NOT met'} (at most 1 ms)")
# What the bootstrap adds against what the floor adds, in the same run: a ratio that moves far less
# with the machine's load than the times do. Judged with standard input not a terminal: under
# `script` the floor adds next to nothing to the 20 ms or so that `script` itself takes, so the
# ratio there is noise over noise (and the bootstrap runs `stty echo` besides); it is shown.
worst_ratio = 0.0
for stdin in ("not-terminal", "terminal"):
    results = {r["command"]: r for r in json.load(open(f"{work}/{stdin}.json"))["results"]}
    direct = statistics.median(results["direct"]["times"])
    floor_added = statistics.median(results["floor"]["times"]) - direct
    for name in [n for n in results if n not in ("direct", "floor")]:
        if floor_added <= 0:
            print(f"{stdin:13} {name:16} added: no ratio, the floor added nothing measurable")
            continue
        ratio = (statistics.median(results[name]["times"]) - direct) / floor_added
        if name in ("noup", "not-due") and stdin == "not-terminal":
            worst_ratio = max(worst_ratio, ratio)
        print(f"{stdin:13} {name:16} added {ratio:5.2f}x what the floor adds")
print(f"added against the floor, worst (not a terminal): {worst_ratio:.2f}x   -> {'met' if worst_ratio <= 1.5 else 'NOT met'} (at most 1.5x)")
peak = max(noup_peak, not_due_peak)
print(f"peak RSS: noup {noup_peak / 1024:.1f} MiB, not-due {not_due_peak / 1024:.1f} MiB"
      f"   -> {'met' if peak <= 8 * 1024 else 'NOT met'} (at most 8 MiB)")
PY
