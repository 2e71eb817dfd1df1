#!/usr/bin/env bash
# Benchmark of `kestrovane submit` with a large graph.json. Prints two
# figures, each next to its bound and the numbers it comes from, all measured
# in this run against the same local HTTPS server:
#
#   1. the client's peak RSS, against 2.5 x graph.json's size + 64 MiB;
#   2. the client's CPU time (user + system) / the CPU time of curl sending
#      the same four request bodies (three relay calls and the submission)
#      to the same server (at most 1.5).
#
# Usage: bench/submit.sh [--runs N] [--graph-mb N] [--readme-mb N]
#
# graph.json (100 MB by default) and README.md (1 MB) are generated once and
# cached under the build directory. Exits 1 when a bound is missed.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=3
graph_mb=100
readme_mb=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --graph-mb) graph_mb=$2; shift 2 ;;
    --readme-mb) readme_mb=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
failed=0
judge() { if awk "BEGIN { exit !($1) }"; then verdict=ok; else verdict=MISSED; failed=1; fi; }

# --- build ------------------------------------------------------------------
"$root/scripts/install-deps.sh" --dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVANE_BENCHMARKS=ON \
  -DKESTROVANE_TESTS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestrovane_emulated kv_submit_bench_server >/dev/null
client=$build/tests/kestrovane_emulated
server=$build/bench/kv_submit_bench_server
port=$(sed -n 's/^KESTROVANE_EMULATOR_PORT:STRING=//p' "$build/CMakeCache.txt")
ca=$build/tests/emulator/ca.pem
url=https://127.0.0.1:$port

# --- inputs -----------------------------------------------------------------
work=$build/bench-submit
data=$work/data-${graph_mb}mb-${readme_mb}mb
repo=$work/repo
home=$work/home
if [[ ! -f $data/graph.json ]]; then
  echo "generating a ${graph_mb} MB graph.json and a ${readme_mb} MB README.md ..."
  mkdir -p "$data"
  python3 "$root/bench/gen_graph.py" "$data/graph.json.tmp" "$graph_mb"
  mv "$data/graph.json.tmp" "$data/graph.json"
  python3 - "$data/README.md" "$readme_mb" <<'PY'
import sys
size = int(float(sys.argv[2]) * 1024 * 1024)
line = "Some prose about the project, with the odd accent: café, naïve.\n"
with open(sys.argv[1], "w", encoding="utf-8") as out:
    out.write((line * (size // len(line) + 1))[:size])
PY
fi
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME=$home
# The client must trust the benchmark server's CA, which these would replace.
unset CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
if [[ ! -d $repo/.git ]]; then
  rm -rf "$repo" && mkdir -p "$repo" "$home"
  git -C "$repo" init -q -b main
  for i in 1 2 3 4 5 6 7 8; do
    echo "line $i" >> "$repo/file$((i % 3)).py"
    git -C "$repo" add -A
    GIT_AUTHOR_DATE="2024-03-0${i}T10:00:00+01:00" GIT_COMMITTER_DATE="2024-03-0${i}T10:00:00+01:00" \
      git -C "$repo" -c user.name="Author $((i % 2))" -c user.email="a$((i % 2))@example.com" commit -q -m "c$i"
  done
fi
mkdir -p "$home/.kestrovane"
token=bench-token
printf '{"access_token": "%s", "dev_id": "bench-dev"}' "$token" > "$home/.kestrovane/credentials.json"
graph_bytes=$(stat -c %s "$data/graph.json")

server_pid=""
start_server() {  # start_server [DUMP_DIR]
  coproc SERVER { exec "$server" "$port" "$ca" "$@"; }
  server_pid=$SERVER_PID
  read -r ready <&"${SERVER[0]}"
  [[ $ready == ready ]] || { echo "the benchmark server did not start" >&2; exit 1; }
}
stop_server() {  # also run on exit, when the server may be gone already
  [[ -n $server_pid ]] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
trap stop_server EXIT

submit() {  # prints "cpu_seconds peak_kib" of one submit run
  local out=$work/time.out
  echo y | /usr/bin/time -o "$out" -f "%U %S %M" "$client" submit "$repo" --project-id bench \
    --graph-json "$data/graph.json" >/dev/null
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$out"
}

# --- the requests curl will send ----------------------------------------------
bodies=$work/bodies
rm -rf "$bodies" && mkdir -p "$bodies"
cp "$data/README.md" "$repo/README.md"
start_server "$bodies"
submit >/dev/null
stop_server
[[ -f $bodies/body-4 ]] || { echo "expected four requests" >&2; exit 1; }
curl_args=()
for n in 1 2 3 4; do
  [[ $n -gt 1 ]] && curl_args+=(--next)
  curl_args+=(-sS -o /dev/null --cacert "$ca" -H "Content-Type: application/json"
    -H "Authorization: Bearer $token" --data-binary "@$bodies/body-$n" "$url$(cat "$bodies/path-$n")")
done
send_with_curl() {
  local out=$work/time.out
  /usr/bin/time -o "$out" -f "%U %S %M" curl "${curl_args[@]}"
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$out"
}

# --- measure ------------------------------------------------------------------
start_server
client_cpu=() curl_cpu=() client_peak=0
for ((i = 0; i < runs; i++)); do
  read -r cpu peak < <(submit)
  client_cpu+=("$cpu")
  ((peak > client_peak)) && client_peak=$peak
  read -r cpu _ < <(send_with_curl)
  curl_cpu+=("$cpu")
done
stop_server
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
client_median=$(median "${client_cpu[@]}")
curl_median=$(median "${curl_cpu[@]}")

echo
echo "submit benchmark: graph.json $(calc "$graph_bytes / 1048576") MiB, README.md ${readme_mb} MB, $runs runs each"
bound_kib=$(calc "2.5 * $graph_bytes / 1024 + 64 * 1024")
judge "$client_peak <= $bound_kib"
echo "  peak RSS of kestrovane submit: $(calc "$client_peak / 1024") MiB" \
  "(bound 2.5 x $(calc "$graph_bytes / 1048576") MiB + 64 MiB = $(calc "$bound_kib / 1024") MiB) $verdict"
ratio=$(calc "$client_median / $curl_median")
judge "$ratio <= 1.5"
echo "  CPU time, kestrovane submit / curl sending the same four bodies: $ratio (bound 1.5) $verdict"
echo "    kestrovane submit: median ${client_median} s user+system (runs: ${client_cpu[*]})"
echo "    curl:              median ${curl_median} s user+system (runs: ${curl_cpu[*]})"
exit $failed
