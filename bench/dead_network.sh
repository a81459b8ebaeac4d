#!/usr/bin/env bash
# Time to the client's start when the hourly check is due, a valid version is installed, and the
# network answers nothing: the repository is a local TCP listener that takes every connection and
# never sends a byte (a proxy or firewall that drops the answers). The client is a small C program
# that writes the wall-clock time at which it starts; a driver notes the time just before it starts
# the bootstrap. Before each run the record of the check goes, so every run asks the repository.
# Target: the client starts within 2.5 s of the command, in every run.
#
#   bench/dead_network.sh     (RUNS=N for the number of runs, default 10)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

runs=${RUNS:-10}
make_stamping_client "$work/client"
make_package 1.2.26 0 "$work/client"
serve_repository
"$quarzel" -v 1.2.26 >/dev/null
[ -f "$download/1.2.26/ok" ] || { echo "1.2.26 did not install" >&2; exit 1; }
kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
server_pid=""

echo "Time to the client's start against a repository that never answers, $runs runs:"
/usr/bin/python3 - "$quarzel" "$download" "$work/started" "$work/home/.quarzel/config" "$runs" <<'PY'
import os, socket, statistics, subprocess, sys, time
quarzel, download, started, config, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
# Connections complete in the kernel's backlog; nothing is ever read or written on them.
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(1024)
with open(config, "w") as f:
    f.write(f"[options]\nrepository_base_url = http://127.0.0.1:{silent.getsockname()[1]}\n")
env = {**os.environ, "BENCH_START_FILE": started}

def time_to_start():
    try:
        os.unlink(os.path.join(download, "autoupgrade"))
    except FileNotFoundError:
        pass
    before = time.time_ns()
    run = subprocess.run([quarzel], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=120)
    if run.returncode != 0 or "did not answer within" not in run.stderr:
        sys.exit(f"the run did not take the slow-repository path: {run.returncode} {run.stderr!r}")
    with open(started) as f:
        return (int(f.read()) - before) / 1e9

samples = [time_to_start() for _ in range(runs)]
print(f"  median {statistics.median(samples):.3f} s   min {min(samples):.3f} s   max {max(samples):.3f} s")
print(f"  -> {'met' if max(samples) <= 2.5 else 'NOT met'} (the client starts within 2.5 s in every run)")
PY
