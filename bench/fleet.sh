#!/usr/bin/env bash
# What hourly checks cost the repository: many launches whose check is due, each against a local
# static server that sends ETag and Last-Modified (and answers 304 to them), over a JSON index of
# 10,000 packages with a release manifest beside it. The server logs every request with the bytes
# of the request and of its answer; the script sums them per check, in three modes:
#   none:    the kept copies are removed before each check (what every check cost before they were
#            kept: the whole index, the manifest and its signature);
#   kept:    the copies stay: each check asks with the validators and gets 304s;
#   max-age: the server sends "Cache-Control: max-age=7200"; before each check the clock is moved
#            an hour (the record of the last check and the kept copies' records an hour back), so
#            every other check asks nothing at all.
# The newest version is installed first; every check runs it. The first check of each mode, which
# fills the copies, is not counted. Target: at most 1 KiB per unchanged check (mode kept).
#
#   bench/fleet.sh           (CHECKS=N checks per mode, default 24; PACKAGES=N, default 10000)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup

checks=${CHECKS:-24}
count=${PACKAGES:-10000}
make_package 1.2.27 0
"$prefix/bin/quarzel-publish" "$work/repository" --key "$work/key/private.pem" >/dev/null
# The index names many more packages than the one that exists; the manifest names that one.
/usr/bin/python3 - "$shelf" "$series" "$platform" "$count" <<'PY'
import json, pathlib, sys
shelf, series, platform, count = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
names = [f"quarzel-{series}.{i}-{platform}.zip" for i in range(count - 1)] + [f"quarzel-1.2.27-{platform}.zip"]
(shelf / "index.json").write_text(json.dumps(names))
PY

pids=()
stop_peers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  bench_cleanup
}
trap stop_peers EXIT

# start_server NAME ARGS...: a static server with validators over the repository; sets port.
start_server() {
  local name=$1
  shift
  /usr/bin/python3 "$bench_root/tests/peers/static_server.py" --directory "$work/repository" --validators \
    --exchange-log "$work/$name.jsonl" --port-file "$work/$name.port" "$@" >/dev/null 2>&1 &
  pids+=($!)
  until [ -s "$work/$name.port" ]; do sleep 0.1; done
  port=$(cat "$work/$name.port")
}

start_server plain
plain_port=$port
start_server spaced --max-age 7200
spaced_port=$port

"$quarzel" -o "repository_base_url=http://127.0.0.1:$plain_port" >/dev/null
[ -f "$download/1.2.27/ok" ] || { echo "1.2.27 did not install" >&2; exit 1; }
echo "index: $(wc -c <"$shelf/index.json") bytes, $count entries; $checks checks per mode"

/usr/bin/python3 - "$quarzel" "$download" "$work" "$checks" "$plain_port" "$spaced_port" <<'PY'
import json, pathlib, subprocess, sys, time
quarzel, download, work, checks = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), int(sys.argv[4])
ports = {"none": sys.argv[5], "kept": sys.argv[5], "max-age": sys.argv[6]}
logs = {"none": work / "plain.jsonl", "kept": work / "plain.jsonl", "max-age": work / "spaced.jsonl"}

def kept():
    return [p for p in download.iterdir() if p.name.startswith("kept-")]

def an_hour_passes():
    for record in (p for p in kept() if p.name.endswith(".record")):
        fields = json.loads(record.read_text())
        fields["confirmed_at"] -= 3600
        record.write_text(json.dumps(fields))

results = {}
for mode in ("none", "kept", "max-age"):
    for path in kept():
        path.unlink()
    per_check = []
    for check in range(checks + 1):
        if mode == "none":
            for path in kept():
                path.unlink()
        elif mode == "max-age":
            an_hour_passes()
        (download / "autoupgrade").write_text(json.dumps({"last_upgrade_check": time.time() - 3600 - 60}))
        logs[mode].write_text("")
        run = subprocess.run([quarzel, "-o", f"repository_base_url=http://127.0.0.1:{ports[mode]}"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{mode}: check {check} failed: {run.stderr}")
        exchanges = [json.loads(line) for line in logs[mode].read_text().splitlines()]
        if check > 0:
            per_check.append((len(exchanges), sum(e["request_bytes"] for e in exchanges),
                              sum(e["response_bytes"] for e in exchanges)))
    requests = sum(c[0] for c in per_check) / len(per_check)
    sent = sum(c[1] for c in per_check) / len(per_check)
    received = sum(c[2] for c in per_check) / len(per_check)
    results[mode] = sent + received
    print(f"{mode:8} per check: {requests:4.1f} requests, {sent:7.0f} bytes asked, {received:9.0f} bytes answered,"
          f" {sent + received:9.0f} in all")
print(f"kept copy: {results['kept']:.0f} bytes per unchanged check -> "
      f"{'met' if results['kept'] <= 1024 else 'NOT met'} (at most 1024); without it {results['none']:.0f}")
PY
