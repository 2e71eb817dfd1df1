#!/usr/bin/env bash
# Benchmark of `kestrovane analyze`. Prints these figures, each next to its
# bound and the numbers it comes from, all measured in this run:
#
#   1. on each REPO given and on the synthetic history, the wall time of
#      `kestrovane analyze` over the wall time of the same single git log
#      writing to /dev/null, as the median of the ratios of the runs made in
#      turn (each run of kestrovane against the run of git next to it): by default (at most 1.05), with --jobs 2 (at most
#      0.60 on a 2-core machine), with --jobs 0 (one job per core), and with
#      1 and 4 jobs to show how it scales; and whether every mode printed
#      exactly what the default printed;
#   2. kestrovane's own peak RSS while analysing the synthetic history, by
#      default and with --jobs 2 (at most 64 MiB each; git not counted);
#   3. parser throughput on the synthetic history's git log held in memory, on
#      one core (at least 100 MB/s: far ahead of git, which writes about 1 MB/s).
#
# Usage: bench/analyze.sh [--runs N] [--commits N --authors N] [--no-synthetic] [REPO...]
#
# The synthetic history (200,000 commits by 2,000 authors, over a million
# numstat lines) is generated once with git fast-import and cached under the
# build directory with its recorded git log. Exits 1 when a bound is missed.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=3
commits=200000
authors=2000
repos=()
synthetic_too=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --commits) commits=$2; shift 2 ;;  # a smaller history for a quick try
    --authors) authors=$2; shift 2 ;;
    --no-synthetic) synthetic_too=0; shift ;;  # figure 1 on the REPOs only, no figures 2 and 3
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) repos+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
((${#repos[@]} > 0 || synthetic_too)) || { echo "nothing to measure" >&2; exit 2; }

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# --- build ------------------------------------------------------------------
build_release kestrovane kv_perftests kv_gen_history kv_bench_run
kestrovane=$build/kestrovane
run=$build/bench/kv_bench_run

git_log=(log --all --numstat '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI')

# --- the synthetic history, generated once ------------------------------------
if ((synthetic_too)); then
synthetic=$(synthetic_history "$commits" "$authors")
recorded=$synthetic.log
if [[ ! -f $recorded ]]; then
  git -C "$synthetic" "${git_log[@]}" >"$recorded.tmp"
  mv "$recorded.tmp" "$recorded"
fi
repos+=("$synthetic")

log_bytes=$(stat -c %s "$recorded")
log_headers=$(grep -c '^@@COMMIT@@' "$recorded" || true)
log_numstat=$(grep -c $'^[-0-9]*\t[-0-9]*\t' "$recorded" || true)
log_authors=$(grep -a '^@@COMMIT@@' "$recorded" | awk -F'|' '{print $(NF-1)}' | sort -u | wc -l)
printf 'Synthetic history: %s commits, %s author addresses, %s numstat lines, %.1f MB of git log\n' \
  "$log_headers" "$log_authors" "$log_numstat" "$(calc "$log_bytes / 1000000")"
fi

# --- 1. wall time against git log ---------------------------------------------
# The modes of kestrovane measured against git, each a list of extra arguments.
modes=("" "--jobs 2" "--jobs 0" "--jobs 1" "--jobs 4")
label() { echo "kestrovane analyze${1:+ $1}"; }
echo
echo "1. Wall time against the single git log ($runs runs of each, in turn, after one warm-up run of git; $(nproc) cores)"
git_min_synthetic=""
for repo in "${repos[@]}"; do
  echo "   on $repo ($(git -C "$repo" rev-list --all --count) commits)"
  "$run" -- git -C "$repo" "${git_log[@]}" >/dev/null
  declare -A times=() cpu=()
  time_one() {  # time_one INDEX: -1 for git, else a mode
    local out
    if (($1 < 0)); then
      out=$("$run" -- git -C "$repo" "${git_log[@]}")
      [[ $(field exit_status <<<"$out") == 0 ]] || { echo "git log failed" >&2; exit 1; }
    else
      # shellcheck disable=SC2086  # the mode is a list of words
      out=$("$run" --out "$scratch/analysis-$1.txt" -- "$kestrovane" analyze ${modes[$1]} "$repo")
      if [[ $(field exit_status <<<"$out") != 0 ]]; then
        echo "$(label "${modes[$1]}") failed:" >&2
        "$kestrovane" analyze ${modes[$1]} "$repo" >/dev/null
        exit 1
      fi
    fi
    times[$1]+="$(field wall_seconds <<<"$out") "
    cpu[$1]+="$(field cpu_seconds <<<"$out") "
  }
  order=(-1 $(seq 0 $((${#modes[@]} - 1))))
  for ((i = 1; i <= runs; i++)); do
    # Each run starts at another place in the order, so a drift in the
    # machine's load favours none of them.
    for ((k = 0; k < ${#order[@]}; k++)); do time_one "${order[(k + i - 1) % ${#order[@]}]}"; done
  done
  # shellcheck disable=SC2086
  read -r git_min git_median <<<"$(stats ${times[-1]})"
  # shellcheck disable=SC2086
  read -r _ git_cpu_median <<<"$(stats ${cpu[-1]})"
  [[ $repo == "${synthetic:-}" ]] && git_min_synthetic=$git_min
  printf '     %-30s fastest %8.3f s, median %8.3f s, median CPU %8.3f s\n' "git log" "$git_min" "$git_median" \
    "$git_cpu_median"
  for ((m = 0; m < ${#modes[@]}; m++)); do
    # shellcheck disable=SC2086
    read -r kv_min kv_median <<<"$(stats ${times[$m]})"
    # shellcheck disable=SC2086
    read -r _ kv_cpu_median <<<"$(stats ${cpu[$m]})"
    # shellcheck disable=SC2046
    read -r _ ratio <<<"$(stats $(pair_ratios "${times[$m]}" "${times[-1]}"))"
    case ${modes[$m]} in
      "") judge "$ratio <= 1.05"; bound="at most 1.05" ;;
      "--jobs 2") judge "$ratio <= 0.60"; bound="at most 0.60" ;;
      *) verdict=""; bound="" ;;
    esac
    same=identical
    cmp -s "$scratch/analysis-0.txt" "$scratch/analysis-$m.txt" || { same=DIFFERENT; failed=1; }
    printf '     %-30s fastest %8.3f s, median %8.3f s, median CPU with git %8.3f s => median ratio %.3f%s, output %s\n' \
      "$(label "${modes[$m]}")" "$kv_min" "$kv_median" "$kv_cpu_median" "$ratio" \
      "${bound:+ (bound: $bound) $verdict}" "$same"
  done
  unset times cpu
done

# --- 2. peak memory -------------------------------------------------------------
((synthetic_too)) || exit "$failed"
echo
echo "2. Peak RSS on the synthetic history"
out=$("$run" --rss -- git -C "$synthetic" "${git_log[@]}")
git_rss=$(field peak_rss_kib <<<"$out")
printf '   git log alone: %.1f MiB\n' "$(calc "$git_rss / 1024")"
for mode in "" "--jobs 2"; do
  # shellcheck disable=SC2086
  out=$("$run" --rss -- "$kestrovane" analyze $mode "$synthetic")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "$(label "$mode") failed" >&2; exit 1; }
  kv_rss=$(field peak_rss_kib <<<"$out")
  tree_rss=$(field tree_peak_rss_kib <<<"$out")
  judge "$kv_rss <= 65536"
  printf '   => %s: own peak RSS %.1f MiB (bound: at most 64 MiB) %s; largest of it and its git children %.1f MiB\n' \
    "$(label "$mode")" "$(calc "$kv_rss / 1024")" "$verdict" "$(calc "$tree_rss / 1024")"
done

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
printf '   for comparison, git log writes this log at %.1f MB/s\n' "$(calc "$log_bytes / $git_min_synthetic / 1000000")"
judge "$mbps >= 100"
printf '   => parser throughput %.0f MB/s (bound: at least 100 MB/s) %s\n' "$mbps" \
  "$verdict"

exit "$failed"
