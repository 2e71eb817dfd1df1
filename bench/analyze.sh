#!/usr/bin/env bash
# Benchmark of `kestrovane analyze`. Prints three figures, each next to its
# bound and the numbers it comes from, all measured in this run:
#
#   1. wall time of `kestrovane analyze REPO` / wall time of the same git log
#      writing to /dev/null (at most 1.05), on REPO or the synthetic history;
#   2. kestrovane's own peak RSS while analysing the synthetic history (at most
#      64 MiB);
#   3. parser throughput on the synthetic history's git log held in memory, on
#      one core (at least 200 MB/s).
#
# Usage: bench/analyze.sh [--runs N] [--commits N --authors N] [REPO]
#
# The synthetic history (200,000 commits by 2,000 authors, over a million
# numstat lines) is generated once with git fast-import and cached under the
# build directory with its recorded git log. Exits 1 when a bound is missed.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=5
commits=200000
authors=2000
repo=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --commits) commits=$2; shift 2 ;;  # a smaller history for a quick try
    --authors) authors=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) repo=$(cd "$1" && pwd); shift ;;
  esac
done

field() { sed -n "s/^$1=//p"; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
failed=0
judge() {  # judge CONDITION: sets verdict to "ok", or to "MISSED" and fails the script
  if awk "BEGIN { exit !($1) }"; then verdict=ok; else verdict=MISSED; failed=1; fi
}

# --- build ------------------------------------------------------------------
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVANE_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestrovane kv_perftests kv_gen_history kv_bench_run >/dev/null
kestrovane=$build/kestrovane
run=$build/bench/kv_bench_run

# --- the same isolated git configuration for every run -----------------------
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
mkdir -p "$HOME"
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES
git_log=(log --all --numstat '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI')

# --- the synthetic history, generated once ------------------------------------
# The cache key changes with the generator's source, so an edited generator
# makes a new history.
key=$(sha1sum "$root/bench/gen_history.cc" | cut -c1-10)
data=$build/bench-data
synthetic=$data/synthetic-$commits-$authors-$key.git
recorded=$synthetic.log
if [[ ! -d $synthetic ]]; then
  echo "Generating the synthetic history ($commits commits, $authors authors); this takes a few minutes..."
  rm -rf "$synthetic.tmp"
  mkdir -p "$data"
  git init -q --bare -b main "$synthetic.tmp"
  # fast-import frees and re-grows a large buffer per object; with the default
  # trim threshold glibc returns it to the system every time, which costs more
  # than the import itself.
  "$build/bench/kv_gen_history" --commits "$commits" --authors "$authors" |
    GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864 \
      git -C "$synthetic.tmp" fast-import --quiet
  mv "$synthetic.tmp" "$synthetic"
  rm -f "$recorded"
fi
if [[ ! -f $recorded ]]; then
  git -C "$synthetic" "${git_log[@]}" >"$recorded.tmp"
  mv "$recorded.tmp" "$recorded"
fi
repo=${repo:-$synthetic}

log_bytes=$(stat -c %s "$recorded")
log_headers=$(grep -c '^@@COMMIT@@' "$recorded" || true)
log_numstat=$(grep -c $'^[-0-9]*\t[-0-9]*\t' "$recorded" || true)
log_authors=$(grep -a '^@@COMMIT@@' "$recorded" | awk -F'|' '{print $(NF-1)}' | sort -u | wc -l)
printf 'Synthetic history: %s commits, %s author addresses, %s numstat lines, %.1f MB of git log\n' \
  "$log_headers" "$log_authors" "$log_numstat" "$(calc "$log_bytes / 1000000")"

# --- 1. wall time against git log ---------------------------------------------
echo
echo "1. Wall time on $repo ($runs runs of each, alternating, after one warm-up run of git)"
"$run" -- git -C "$repo" "${git_log[@]}" >/dev/null
git_times=()
kv_times=()
git_cpu=()
kv_cpu=()
time_git() {
  local out
  out=$("$run" -- git -C "$repo" "${git_log[@]}")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "git log failed" >&2; exit 1; }
  git_times+=("$(field wall_seconds <<<"$out")")
  git_cpu+=("$(field cpu_seconds <<<"$out")")
}
time_kestrovane() {
  local out
  out=$("$run" --out "$scratch/analysis.txt" -- "$kestrovane" analyze "$repo")
  if [[ $(field exit_status <<<"$out") != 0 ]]; then
    echo "kestrovane analyze failed:" >&2
    "$kestrovane" analyze "$repo" >/dev/null
    exit 1
  fi
  kv_times+=("$(field wall_seconds <<<"$out")")
  kv_cpu+=("$(field cpu_seconds <<<"$out")")
}
for ((i = 1; i <= runs; i++)); do
  # Which one goes first changes every time, so a drift in the machine's load
  # favours neither.
  if ((i % 2)); then time_git; time_kestrovane; else time_kestrovane; time_git; fi
  printf '   run %d: git log %7.3f s (CPU %7.3f s)   kestrovane analyze %7.3f s (CPU, with its git, %7.3f s)\n' \
    "$i" "${git_times[-1]}" "${git_cpu[-1]}" "${kv_times[-1]}" "${kv_cpu[-1]}"
done
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%s %s", v[1], (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
read -r git_min git_median <<<"$(stats "${git_times[@]}")"
read -r kv_min kv_median <<<"$(stats "${kv_times[@]}")"
read -r _ git_cpu_median <<<"$(stats "${git_cpu[@]}")"
read -r _ kv_cpu_median <<<"$(stats "${kv_cpu[@]}")"
ratio=$(calc "$kv_min / $git_min")
median_ratio=$(calc "$kv_median / $git_median")
printf '   fastest: git log %.3f s, kestrovane analyze %.3f s (medians %.3f s and %.3f s, ratio %.3f)\n' \
  "$git_min" "$kv_min" "$git_median" "$kv_median" "$median_ratio"
printf '   median CPU time: git log %.3f s, kestrovane analyze with its git %.3f s (ratio %.3f)\n' \
  "$git_cpu_median" "$kv_cpu_median" "$(calc "$kv_cpu_median / $git_cpu_median")"
judge "$ratio <= 1.05"
printf '   => wall time ratio %.3f (bound: at most 1.05) %s\n' "$ratio" \
  "$verdict"

# --- 2. peak memory -------------------------------------------------------------
echo
echo "2. Peak RSS on the synthetic history"
out=$("$run" --rss -- "$kestrovane" analyze "$synthetic")
[[ $(field exit_status <<<"$out") == 0 ]] || { echo "kestrovane analyze failed" >&2; exit 1; }
kv_rss=$(field peak_rss_kib <<<"$out")
tree_rss=$(field tree_peak_rss_kib <<<"$out")
out=$("$run" --rss -- git -C "$synthetic" "${git_log[@]}")
git_rss=$(field peak_rss_kib <<<"$out")
printf '   git log alone: %.1f MiB; largest of kestrovane and its git child: %.1f MiB\n' \
  "$(calc "$git_rss / 1024")" "$(calc "$tree_rss / 1024")"
judge "$kv_rss <= 65536"
printf '   => kestrovane analyze, own peak RSS %.1f MiB (bound: at most 64 MiB) %s\n' \
  "$(calc "$kv_rss / 1024")" "$verdict"

# --- 3. parser throughput -------------------------------------------------------
echo
echo "3. Parser throughput on the recorded git log ($log_bytes bytes, in memory, 1 MiB chunks)"
KESTROVANE_BENCH_GIT_LOG=$recorded taskset -c 0 "$build/bench/kv_perftests" \
  --benchmark_filter='^BM_GitLogParser' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/perf.csv" --benchmark_out_format=csv >"$scratch/perf.txt" 2>&1 ||
  { cat "$scratch/perf.txt" >&2; exit 1; }
median_row=$(grep '_median"' "$scratch/perf.csv" | grep BM_GitLogParser | head -1)
[[ -n $median_row ]] || { cat "$scratch/perf.txt" >&2; exit 1; }
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
parse_ms=$(cut -d, -f4 <<<"$median_row")
bytes_per_second=$(cut -d, -f6 <<<"$median_row")
mbps=$(calc "$bytes_per_second / 1000000")
printf '   median of 5: %.1f ms CPU per parse of %.1f MB\n' "$parse_ms" "$(calc "$log_bytes / 1000000")"
if [[ $repo == "$synthetic" ]]; then
  printf '   for comparison, git log writes this log at %.1f MB/s\n' "$(calc "$log_bytes / $git_min / 1000000")"
fi
judge "$mbps >= 200"
printf '   => parser throughput %.0f MB/s (bound: at least 200 MB/s) %s\n' "$mbps" \
  "$verdict"

exit "$failed"
