#!/usr/bin/env bash
# Time to the client's start when an update is pending, against the common launch path.
#   pending: 1.2.26 installed, the repository (on 127.0.0.1) lists 1.2.27 and the hourly check is
#            due: the bootstrap lists the repository, records the check, starts the background
#            download of 1.2.27 and runs 1.2.26 (before each run the record of the check and the
#            unfinished 1.2.27, its partial download with it, are removed, so every run takes this
#            path);
#   common:  the same installation with --noup: the newest installed version runs at once.
# The client is a small C program that writes the wall-clock time at which it starts; a driver
# notes the time just before it starts the bootstrap, so "time to start" is exactly the launch,
# without the client's own work and without the bootstrap's end (stopping the background
# download). The two paths alternate, run by run. With valgrind installed it also counts the
# instructions the bootstrap process executes on each path. For scale, hyperfine times curl
# fetching the same listing against /bin/true (what one request costs a program that loads
# libcurl), then whole runs of both paths.
# Target: time to start on the pending path at most 2 ms more than on the common path (medians).
#
#   bench/pending_update.sh     (RUNS=N for the runs of each path, default 200)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-200}
make_stamping_client "$work/client"
make_package 1.2.26 0 "$work/client"
# Large enough that the background download never finishes within one run.
make_package 1.2.27 $((20 * 1024 * 1024)) "$work/client"
serve_repository
"$quarzel" -v 1.2.26 >/dev/null
[ -f "$download/1.2.26/ok" ] || { echo "1.2.26 did not install" >&2; exit 1; }

reset="rm -rf $download/autoupgrade $download/1.2.27 $download/1.2.27.zip.downloading*"
# Each pending run must take the background-download path.
sh -c "$reset"
"$quarzel" -o log_level=DEBUG >/dev/null
grep -q "Latest version is NOT found in local: 1.2.27" "$HOME/.quarzel/log_bootstrap" \
  || { echo "the pending run did not take the background-download path" >&2; exit 1; }

echo "Time to the client's start, $runs runs of each path:"
/usr/bin/python3 - "$quarzel" "$download" "$work/started" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
quarzel, download, started, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = {**os.environ, "BENCH_START_FILE": started}
paths = {"common": [quarzel, "--noup"], "pending": [quarzel]}

def reset():
    shutil.rmtree(os.path.join(download, "1.2.27"), ignore_errors=True)
    for name in ("autoupgrade", "1.2.27.zip.downloading", "1.2.27.zip.downloading.resume"):
        try:
            os.unlink(os.path.join(download, name))
        except FileNotFoundError:
            pass

def time_to_start(command):
    reset()
    before = time.time_ns()
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    with open(started) as f:
        return (int(f.read()) - before) / 1e6

samples = {name: [] for name in paths}
for name, command in paths.items():  # warm-up
    for _ in range(5):
        time_to_start(command)
for _ in range(runs):
    for name, command in paths.items():
        samples[name].append(time_to_start(command))
for name, values in samples.items():
    q = statistics.quantiles(values, n=10)
    print(f"  {name:8} median {statistics.median(values):7.2f} ms   min {min(values):7.2f} ms   "
          f"p10 {q[0]:7.2f} ms   p90 {q[-1]:7.2f} ms")
extra = statistics.median(samples["pending"]) - statistics.median(samples["common"])
extra_min = min(samples["pending"]) - min(samples["common"])
print(f"  pending - common: {extra:.2f} ms (medians), {extra_min:.2f} ms (minima)"
      f"   -> {'met' if extra <= 2.0 else 'NOT met'} (at most 2 ms more)")
PY

# Instructions the bootstrap process itself executes on each path (callgrind; not the client's,
# nor the background download's): a figure that does not move with the machine's load.
if command -v valgrind >/dev/null; then
  echo
  echo "Instructions of the bootstrap process (callgrind):"
  for path in common pending; do
    sh -c "$reset"
    args=()
    [ "$path" = common ] && args=(--noup)
    # valgrind keeps the process id, so the profile named after it is the bootstrap's own.
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$path.%p" "$quarzel" "${args[@]}" \
      >/dev/null 2>&1 </dev/null &
    pid=$!
    wait "$pid"
    printf '  %-8s %s\n' "$path" "$(awk '/^(summary|totals):/ {print $2; exit}' "$work/callgrind.$path.$pid")"
  done
fi

echo
echo "For scale, what one request for the listing costs a program that loads libcurl (curl itself),"
echo "against starting a program that does nothing:"
hyperfine -N --warmup 5 --runs "$runs" -n true /bin/true \
  -n curl-listing "curl -s -o /dev/null $base_url/$series/$platform/index.json"

echo
echo "Whole runs (until the bootstrap has ended):"
hyperfine --warmup 5 --runs "$runs" --prepare "$reset" --prepare "$reset" \
  -n common "$quarzel --noup" -n pending "$quarzel"
