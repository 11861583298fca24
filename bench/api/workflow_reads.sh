#!/usr/bin/env bash
# Loads one server (ombrel_api_bench_server) with wrk on loopback and prints, as medians of a
# few rounds:
#   GET /workflows/{id} and GET /workflows/{id}/nodes of a 50-node workflow: requests/s and p99
#   latency, beside GET /health measured in the same run, and their ratio to it;
#   the outputs answer of a node holding a 100 000 x 21 data set: MB/s of the whole HTTP answer,
#   beside the same text served prebuilt (transport only), and their ratio (target >= 300 MB/s).
# Usage: bench/api/workflow_reads.sh [build dir]
set -euo pipefail
build=${1:-build/release}
server="$build/bin/ombrel_api_bench_server"
rounds=${ROUNDS:-3}
small_args=${WRK_ARGS:-"-t2 -c50 -d3s"}
big_args=${WRK_BIG_ARGS:-"-t1 -c1 -d5s"}

if ! command -v wrk >/dev/null 2>&1; then echo "workflow_reads: wrk not found, skipped"; exit 0; fi
if [ ! -x "$server" ]; then echo "workflow_reads: $server not built, skipped"; exit 0; fi

log=$(mktemp)
"$server" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 600); do
  grep -q '^READY' "$log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
read -r _ port workflow big_workflow big_node answer_bytes writer_mbs < <(grep '^READY' "$log")
base="http://127.0.0.1:$port"

# wrk's figures as plain numbers: requests/s, p99 in ms, transfer in MB/s (10^6 bytes).
measure() {
  local out
  out=$(wrk $1 --latency "$2" 2>&1)
  if grep -q 'Non-2xx' <<<"$out"; then echo "$out" >&2; return 1; fi
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
                     if (v ~ /s$/) return v * 1000; return v + 0 }
    function mb(v) { n = v + 0; if (v ~ /GB$/) return n * 1073.741824; if (v ~ /MB$/) return n * 1.048576;
                     if (v ~ /KB$/) return n * 0.001024; return n / 1e6 }
    /Requests\/sec:/ { rps = $2 }
    /^ +99%/ { p99 = ms($2) }
    /Transfer\/sec:/ { tr = mb($2) }
    END { printf "%s %s %s\n", rps, p99, tr }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A rps p99 mbs
names=(health workflow nodes outputs blob)
declare -A url=(
  [health]="$base/health"
  [workflow]="$base/workflows/$workflow"
  [nodes]="$base/workflows/$workflow/nodes"
  [outputs]="$base/workflows/$big_workflow/nodes/$big_node/outputs"
  [blob]="$base/bench/blob"
)
for round in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    args=$small_args
    [[ $name == outputs || $name == blob ]] && args=$big_args
    read -r r p t < <(measure "$args" "${url[$name]}")
    rps[$name]+="$r "; p99[$name]+="$p "; mbs[$name]+="$t "
  done
done
med() { tr ' ' '\n' <<<"$1" | grep -v '^$' | median; }

echo "Workflow reads, wrk $small_args, median of $rounds rounds, one server loop"
printf '  %-44s %12s %12s %10s\n' "" "requests/s" "p99 ms" "vs health"
h=$(med "${rps[health]}")
for name in health workflow nodes; do
  r=$(med "${rps[$name]}")
  printf '  %-44s %12.0f %12.2f %9.1f %%\n' "GET ${url[$name]#$base}" "$r" "$(med "${p99[$name]}")" \
    "$(awk -v a="$r" -v b="$h" 'BEGIN { print 100 * a / b }')"
done
echo "Outputs answer of a $answer_bytes-byte data set text, wrk $big_args, median of $rounds rounds"
o=$(med "${mbs[outputs]}"); b=$(med "${mbs[blob]}")
printf '  %-28s %10.0f MB/s (target >= 300)\n' "outputs answer" "$o"
printf '  %-28s %10.0f MB/s\n' "same text, prebuilt" "$b"
printf '  %-28s %10.1f %%\n' "ratio" "$(awk -v a="$o" -v b="$b" 'BEGIN { print 100 * a / b }')"
printf '  %-28s %10.0f MB/s (DataSet::append_json_text in the server, median of 5)\n' \
  "data-set writer alone" "$writer_mbs"
