#!/usr/bin/env bash
# `quarzel --versions` against a local repository holding 10,000 packages, in each listing form,
# side by side with `curl -s` fetching the same listing to /dev/null:
#   testing: python's directory page over a folder of the packages and their signatures
#            (QUARZEL_TESTING, QUARZEL_HTTP_PORT);
#   index:   <series>/<platform>/index.json naming the 10,000 packages, from a static server;
#   s3:      s3rver holding the 10,000 keys (the listing is one page of at most 1,000 keys, as S3
#            answers without continuation).
# Prints hyperfine's tables and, per form, the ratio of the medians; targets: at most 1.25 at up to
# 10,000 packages, at most 2 beyond.
#
#   bench/versions.sh          (RUNS=N for the number of timed runs, default 30; PACKAGES=N, default 10000)
#
# SHAPE chooses the versions: small (<series>.N, default), large (<series>.N with N from 32,768) or
# huge (<series>.N with N around 2^32, crossing it, and a fourth component from 2^31).
# ORDER=shuffled lists them in a fixed random order instead of ascending. FORMS="index ..." times
# only those forms. BASELINE=/path/to/bin/quarzel (another build's executable) is timed in the same
# rounds, installed in a prefix of its own with the same key. With valgrind installed, the script
# also counts the instructions of one listing of the index form by each bootstrap.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup
scripts/test-peers

runs=${RUNS:-30}
count=${PACKAGES:-10000}
shape=${SHAPE:-small}
order=${ORDER:-ascending}
forms=${FORMS:-testing index s3}
peers="$bench_root/tests/peers"
case "$shape" in small | large | huge) ;; *) echo "SHAPE is small, large or huge" >&2; exit 2 ;; esac
case "$order" in ascending | shuffled) ;; *) echo "ORDER is ascending or shuffled" >&2; exit 2 ;; esac

bootstraps=(quarzel)
baseline_setup
if [ -n "$baseline" ]; then
  bootstraps+=(baseline)
fi
declare -A bootstrap=([quarzel]="$quarzel" [baseline]="$baseline")

# The package names; the files are empty, the listing is all that is read.
mkdir -p "$work/testing" "$work/s3/$series/$platform"
/usr/bin/python3 - "$work" "$shelf" "$series" "$platform" "$count" "$shape" "$order" "$forms" <<'PY'
import json, pathlib, random, sys
work, shelf, series, platform = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
count, shape, order, forms = int(sys.argv[5]), sys.argv[6], sys.argv[7], sys.argv[8].split()
versions = {
    "small": lambda i: f"{series}.{i}",
    "large": lambda i: f"{series}.{32768 + i}",
    "huge": lambda i: f"{series}.{2**32 - count // 2 + i}.{2**31 + i}",
}[shape]
names = [f"quarzel-{versions(i)}-{platform}.zip" for i in range(count)]
if order == "shuffled":
    random.Random(28).shuffle(names)
(shelf / "index.json").write_text(json.dumps(names))
for form, folder in (("testing", pathlib.Path(work) / "testing"), ("s3", pathlib.Path(work) / "s3" / series / platform)):
    if form in forms:
        for name in names:
            (folder / name).touch()
if "testing" in forms:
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
wanted() { [[ " $forms " == *" $1 "* ]]; }
if wanted testing; then start_peer testing static_server --directory "$work/testing"; fi
start_peer index static_server --directory "$work/repository"
if wanted s3; then
  echo "uploading $count keys to s3rver ..."
  start_peer s3 s3_server --bucket bench --upload "$work/s3"
fi

# Per form: the URL curl fetches, and what the bootstrap needs to list the same.
declare -A curl_url quarzel_args quarzel_env
curl_url[index]="http://127.0.0.1:$port_index/$series/$platform/index.json"
quarzel_args[index]="-o repository_base_url=http://127.0.0.1:$port_index"
if wanted testing; then
  curl_url[testing]="http://localhost:$port_testing"
  quarzel_env[testing]="QUARZEL_TESTING=1 QUARZEL_HTTP_PORT=$port_testing"
fi
if wanted s3; then
  curl_url[s3]="http://127.0.0.1:$port_s3/bench?prefix=$series/$platform"
  quarzel_args[s3]="-o repository_base_url=http://127.0.0.1:$port_s3/bench -o s3_endpoint_url=http://127.0.0.1:$port_s3"
fi

# Each form is timed in rounds that alternate curl and the bootstrap, so that a change in the
# machine's load during the run weighs on both sides alike; the medians are over all rounds.
rounds=5
per_round=$(( (runs + rounds - 1) / rounds ))
for form in $forms; do
  # The testing form's variables are set for the whole timing (curl ignores them), so that the
  # bootstrap is started directly, as curl is, and not through env.
  expected=$([ "$form" = s3 ] && echo $((count < 1000 ? count : 1000)) || echo "$count")
  commands=(-n curl "curl -s -o /dev/null ${curl_url[$form]}")
  for name in "${bootstraps[@]}"; do
    # shellcheck disable=SC2086
    listed=$(env ${quarzel_env[$form]:-} "${bootstrap[$name]}" --versions ${quarzel_args[$form]:-} | wc -l)
    [ "$listed" -eq "$expected" ] || { echo "$form: $name listed $listed versions, expected $expected" >&2; exit 1; }
    commands+=(-n "$name" "${bootstrap[$name]} --versions ${quarzel_args[$form]:-}")
  done
  if [ ${#bootstraps[@]} -gt 1 ]; then
    # shellcheck disable=SC2086
    env ${quarzel_env[$form]:-} "$quarzel" --versions ${quarzel_args[$form]:-} >"$work/$form.quarzel.out"
    # shellcheck disable=SC2086
    env ${quarzel_env[$form]:-} "${bootstrap[baseline]}" --versions ${quarzel_args[$form]:-} >"$work/$form.baseline.out"
    cmp -s "$work/$form.quarzel.out" "$work/$form.baseline.out" ||
      { echo "$form: the baseline lists the versions otherwise" >&2; exit 1; }
  fi
  echo "== $form ($expected versions listed, shape $shape, $order)"
  for round in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    env ${quarzel_env[$form]:-} hyperfine -N --warmup 3 --runs "$per_round" --export-json "$work/$form.$round.json" \
      "${commands[@]}"
  done
done

# Instructions of one listing of the index form, which do not move with the machine's load.
if command -v valgrind >/dev/null; then
  for name in "${bootstraps[@]}"; do
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$name" \
      "${bootstrap[$name]}" --versions ${quarzel_args[index]} >/dev/null 2>&1
    echo "$name $(awk '/^(summary|totals):/ {print $2; exit}' "$work/callgrind.$name")" >>"$work/instructions"
  done
fi

/usr/bin/python3 - "$work" "$rounds" "$count" "$forms" <<'PY'
import json, os, statistics, sys
work, rounds, count, forms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split()
target = 1.25 if count <= 10000 else 2.0
print()
for form in forms:
    times = {}
    for round in range(1, rounds + 1):
        for result in json.load(open(f"{work}/{form}.{round}.json"))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    results = {name: statistics.median(values) for name, values in times.items()}
    line = f"{form:8} curl {results['curl']*1000:7.2f} ms"
    for name in (n for n in results if n != "curl"):
        ratio = results[name] / results["curl"]
        line += f"  {name} {results[name]*1000:7.2f} ms ratio {ratio:4.2f}"
    ratio = results["quarzel"] / results["curl"]
    print(f"{line}  -> {'met' if ratio <= target else 'NOT met'} (at most {target})")
if os.path.exists(f"{work}/instructions"):
    for line in open(f"{work}/instructions"):
        name, total = line.split()
        print(f"instructions of one index listing, {name}: {int(total.replace(',', '')) / 1e6:.1f} M")
PY
