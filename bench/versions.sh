#!/usr/bin/env bash
# `quarzel --versions` against a local repository holding 10,000 packages, in each listing form,
# side by side with `curl -s` fetching the same listing to /dev/null:
#   testing: python's directory page over a folder of the packages and their signatures
#            (QUARZEL_TESTING, QUARZEL_HTTP_PORT);
#   index:   <series>/<platform>/index.json naming the 10,000 packages, from a static server;
#   s3:      s3rver holding the 10,000 keys (the listing is one page of at most 1,000 keys, as S3
#            answers without continuation).
# Prints hyperfine's tables and, per form, the ratio of the medians; target: at most 1.5.
#
#   bench/versions.sh          (RUNS=N for the number of timed runs, default 30; PACKAGES=N, default 10000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup
scripts/test-peers

runs=${RUNS:-30}
count=${PACKAGES:-10000}
peers="$bench_root/tests/peers"

# The package names; the files are empty, the listing is all that is read.
mkdir -p "$work/testing" "$work/s3/$series/$platform"
/usr/bin/python3 - "$work" "$shelf" "$series" "$platform" "$count" <<'PY'
import json, pathlib, sys
work, shelf, series, platform, count = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
names = [f"quarzel-{series}.{i}-{platform}.zip" for i in range(count)]
(shelf / "index.json").write_text(json.dumps(names))
for folder in (pathlib.Path(work) / "testing", pathlib.Path(work) / "s3" / series / platform):
    for name in names:
        (folder / name).touch()
for name in names:
    (pathlib.Path(work) / "testing" / f"{name}.signature").touch()
PY

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
pids=()
stop_peers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  bench_cleanup
}
trap stop_peers EXIT

# start_peer NAME SCRIPT ARGS...: sets port_NAME once the peer listens.
start_peer() {
  local name=$1 script=$2
  shift 2
  /usr/bin/python3 "$peers/$script.py" "$@" --port-file "$work/$name.port" >/dev/null 2>&1 &
  pids+=($!)
  until [ -s "$work/$name.port" ]; do sleep 0.1; done
  printf -v "port_$name" '%s' "$(cat "$work/$name.port")"
}
start_peer testing static_server --directory "$work/testing"
start_peer index static_server --directory "$work/repository"
echo "uploading $count keys to s3rver ..."
start_peer s3 s3_server --bucket bench --upload "$work/s3"

# Per form: the URL curl fetches, and what the bootstrap needs to list the same.
declare -A curl_url quarzel_args quarzel_env
curl_url[testing]="http://localhost:$port_testing"
quarzel_env[testing]="QUARZEL_TESTING=1 QUARZEL_HTTP_PORT=$port_testing"
curl_url[index]="http://127.0.0.1:$port_index/$series/$platform/index.json"
quarzel_args[index]="-o repository_base_url=http://127.0.0.1:$port_index"
curl_url[s3]="http://127.0.0.1:$port_s3/bench?prefix=$series/$platform"
quarzel_args[s3]="-o repository_base_url=http://127.0.0.1:$port_s3/bench -o s3_endpoint_url=http://127.0.0.1:$port_s3"

# Each form is timed in rounds that alternate curl and the bootstrap, so that a change in the
# machine's load during the run weighs on both sides alike; the medians are over all rounds.
rounds=5
per_round=$(( (runs + rounds - 1) / rounds ))
for form in testing index s3; do
  # The testing form's variables are set for the whole timing (curl ignores them), so that the
  # bootstrap is started directly, as curl is, and not through env.
  # shellcheck disable=SC2086
  listed=$(env ${quarzel_env[$form]:-} "$quarzel" --versions ${quarzel_args[$form]:-} | wc -l)
  expected=$([ "$form" = s3 ] && echo $((count < 1000 ? count : 1000)) || echo "$count")
  [ "$listed" -eq "$expected" ] || { echo "$form: listed $listed versions, expected $expected" >&2; exit 1; }
  echo "== $form ($listed versions listed)"
  for round in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    env ${quarzel_env[$form]:-} hyperfine -N --warmup 3 --runs "$per_round" --export-json "$work/$form.$round.json" \
      -n curl "curl -s -o /dev/null ${curl_url[$form]}" \
      -n quarzel "$quarzel --versions ${quarzel_args[$form]:-}"
  done
done

/usr/bin/python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
print()
for form in ("testing", "index", "s3"):
    times = {"curl": [], "quarzel": []}
    for round in range(1, rounds + 1):
        for result in json.load(open(f"{work}/{form}.{round}.json"))["results"]:
            times[result["command"]] += result["times"]
    results = {name: statistics.median(values) for name, values in times.items()}
    ratio = results["quarzel"] / results["curl"]
    print(f"{form:8} curl {results['curl']*1000:7.2f} ms  quarzel {results['quarzel']*1000:7.2f} ms  "
          f"ratio {ratio:4.2f}  -> {'met' if ratio <= 1.5 else 'NOT met'} (at most 1.5)")
PY
