#!/usr/bin/env bash
# How the commit cache grows with the history: on synthetic histories of
# each size given (default 200,000 and 1,000,000 commits by 2,000 authors),
# prints, all measured in this run:
#
#   1. the time of the cold run that fills the cache (--jobs 2), for scale;
#   2. the warm run (the second run of `kestrovane analyze`) against
#      `git rev-list --all` to /dev/null, the floor a warm run can approach
#      without keeping the list of commits: the median of the ratios of the
#      pairs of runs made in turn (kestrovane, then git), and the warm time
#      per 100,000 commits, which stays flat when the cache grows linearly;
#   3. the cache's size on disk, in all and per commit;
#   4. kestrovane's own peak RSS in the warm run (at most 64 MiB; git not
#      counted), and whether the warm run printed what the cold run printed.
#
# Usage: bench/cache_growth.sh [--runs N] [--authors N] [COMMITS...]
#
# The histories are generated once (by bench/gen_history.cc, the generator
# bench/analyze.sh and bench/cache.sh use) and kept under the build
# directory; a 1,000,000-commit history takes about half an hour to make.
# Every run reads a scratch copy, and the cache is a private XDG_CACHE_HOME
# in the scratch directory. Exits 1 when a bound is missed or an output
# differs.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=3
authors=2000
sizes=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --authors) authors=$2; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
((${#sizes[@]} > 0)) || sizes=(200000 1000000)

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

build_release kestrovane kv_gen_history kv_bench_run
kestrovane=$build/kestrovane
run=$build/bench/kv_bench_run

export XDG_CACHE_HOME=$scratch/cache
cache_dir=$XDG_CACHE_HOME/kestrovane

# timed [--rss] OUT COMMAND...: one run, its output to OUT; prints its wall
# time, or with --rss its own peak RSS in KiB.
timed() {
  local figure=wall_seconds rss=() out_file out
  [[ $1 == --rss ]] && { figure=peak_rss_kib rss=(--rss); shift; }
  out_file=$1
  shift
  out=$("$run" "${rss[@]}" --out "$out_file" -- "$@")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "$* failed" >&2; exit 1; }
  field "$figure" <<<"$out"
}

echo "Commit cache growth: $runs warm rounds on each history, $(nproc) cores"
for size in "${sizes[@]}"; do
  history=$(synthetic_history "$size" "$authors")
  copy=$scratch/copy
  rm -rf "$copy" "$XDG_CACHE_HOME"
  git clone -q --mirror --shared "$history" "$copy"
  count=$(git -C "$copy" rev-list --all --count)
  echo
  echo "on $(basename "$history") ($count commits; a scratch copy)"

  cold_wall=$(timed "$scratch/cold.txt" "$kestrovane" analyze --jobs 2 "$copy")
  read -r cache_bytes <<<"$(du -sB1 "$cache_dir" | cut -f1)"
  warm="" floor=""
  for ((i = 1; i <= runs; i++)); do
    warm+="$(timed "$scratch/warm-$i.txt" "$kestrovane" analyze "$copy") "
    floor+="$(timed /dev/null git -C "$copy" rev-list --all) "
  done
  warm_rss=$(timed --rss "$scratch/warm-rss.txt" "$kestrovane" analyze "$copy")
  # shellcheck disable=SC2086  # lists of numbers
  read -r warm_min warm_median <<<"$(stats $warm)"
  # shellcheck disable=SC2086
  read -r _ floor_median <<<"$(stats $floor)"
  # shellcheck disable=SC2046
  read -r _ ratio <<<"$(stats $(pair_ratios "$warm" "$floor"))"

  printf '  1. cold run filling the cache (--jobs 2)  %8.1f s\n' "$cold_wall"
  printf '  2. warm run: fastest %.3f s, median %.3f s (git rev-list --all %.3f s) => median ratio %.2f; %.3f s per 100,000 commits\n' \
    "$warm_min" "$warm_median" "$floor_median" "$ratio" "$(calc "$warm_median * 100000 / $count")"
  printf '  3. cache on disk: %.1f MiB for %s commits => %.0f bytes per commit\n' \
    "$(calc "$cache_bytes / 1048576")" "$count" "$(calc "$cache_bytes / $count")"
  judge "$warm_rss <= 65536"
  same=identical
  for f in "$scratch"/warm-*.txt; do cmp -s "$scratch/cold.txt" "$f" || { same=DIFFERENT; failed=1; }; done
  printf '  4. warm run peak RSS %.1f MiB (bound: at most 64 MiB) %s; its output against the cold run: %s\n' \
    "$(calc "$warm_rss / 1024")" "$verdict" "$same"
  rm -f "$scratch"/*.txt
  rm -rf "$copy"
done

exit "$failed"
