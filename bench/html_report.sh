#!/usr/bin/env bash
# Benchmark of the HTML report, `kestrovane analyze --html FILE`. On each
# REPO given, prints these figures, each next to its bound and the numbers it
# comes from, all measured in this run:
#
#   1. the wall time of `analyze --no-cache --html FILE` over that of
#      `analyze --no-cache`, as the median of the ratios of the pairs of runs
#      made in turn (with the report first in odd rounds, last in even ones):
#      at most 1.05; and whether both printed the same;
#   2. the report's size: at most 2 MB (2,000,000 bytes);
#   3. the wall time of headless Chromium loading the report and printing
#      its DOM (--dump-dom), and taking a 1200-pixel-wide screenshot of it,
#      each the median of the runs, next to the same for a trivial page: the
#      report's own share (its time less the trivial page's) at most 2 s.
#
# Usage: bench/html_report.sh [--runs N] REPO...
#
# Every run reads the repository in place and writes nothing there; the
# report and the outputs go to a scratch directory. Exits 1 when a bound is
# missed or the outputs differ.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=5
repos=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) repos+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
((${#repos[@]} > 0)) || { echo "usage: bench/html_report.sh [--runs N] REPO..." >&2; exit 2; }
chromium=/usr/bin/chromium

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# --- build ------------------------------------------------------------------
build_release kestrovane kv_bench_run
kestrovane=$build/kestrovane
run=$build/bench/kv_bench_run

# measure OUT ARG...: one run of kestrovane analyze ARG..., its output to
# OUT; prints the wall time in seconds.
measure() {
  local out_file=$1 out
  shift
  out=$("$run" --out "$out_file" -- "$kestrovane" analyze --no-cache "$@")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "kestrovane analyze $* failed" >&2; exit 1; }
  field wall_seconds <<<"$out"
}
# browse PAGE ARG...: one run of headless Chromium on PAGE; prints the wall
# time. Chromium's complaints (no D-Bus here) are not shown.
browse() {
  local page=$1 out
  shift
  out=$("$run" --out /dev/null -- "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
    --hide-scrollbars "--user-data-dir=$scratch/profile" "$@" "file://$page" 2>/dev/null)
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "chromium $* $page failed" >&2; exit 1; }
  field wall_seconds <<<"$out"
}

trivial=$scratch/trivial.html
printf '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>t</title></head><body><p>t</p></body></html>\n' \
  >"$trivial"

echo "HTML report: $runs rounds on each repository, $(nproc) cores"
for repo in "${repos[@]}"; do
  report=$scratch/report.html
  count=$(git -C "$repo" rev-list --all --count)
  echo
  echo "on $repo ($count commits)"
  # One run before the first measured, so that neither starts with the
  # repository out of memory.
  measure "$scratch/warm-up.txt" "$repo" >/dev/null

  # --- 1. wall time with the report against without ---------------------------
  with="" without=""
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      with+="$(measure "$scratch/with-$i.txt" --html "$report" "$repo") "
      without+="$(measure "$scratch/without-$i.txt" "$repo") "
    else
      without+="$(measure "$scratch/without-$i.txt" "$repo") "
      with+="$(measure "$scratch/with-$i.txt" --html "$report" "$repo") "
    fi
  done
  # shellcheck disable=SC2086  # lists of numbers
  read -r _ with_median <<<"$(stats $with)"
  # shellcheck disable=SC2086
  read -r _ without_median <<<"$(stats $without)"
  # shellcheck disable=SC2046
  read -r _ ratio <<<"$(stats $(pair_ratios "$with" "$without"))"
  judge "$ratio <= 1.05"
  echo "  1. Wall time of analyze --no-cache with --html against without, median of $runs pairs"
  printf '     with %8.3f s, without %8.3f s (medians) => median ratio %.3f (bound: at most 1.05) %s\n' \
    "$with_median" "$without_median" "$ratio" "$verdict"
  printf '     output with --html against without: %s\n' \
    "$(same_as "$scratch/without-1.txt" "$scratch"/with-*.txt "$scratch"/without-*.txt)"

  # --- 2. size --------------------------------------------------------------------
  size=$(stat -c %s "$report")
  authors=$(grep -c '^<tr><td class="n">' "$report" || true)
  judge "$size <= 2000000"
  echo "  2. Size of the report"
  printf '     %d bytes for %d authors => %.0f bytes per author (bound: at most 2,000,000 bytes) %s\n' \
    "$size" "$authors" "$(calc "$size / ($authors > 0 ? $authors : 1)")" "$verdict"

  # --- 3. Chromium ------------------------------------------------------------------
  echo "  3. Headless Chromium, median of $runs runs (the report's own share: its time less the trivial page's)"
  browse "$trivial" --dump-dom >/dev/null  # a first start, unmeasured
  for mode in dump-dom screenshot; do
    args=(--dump-dom)
    [[ $mode == screenshot ]] && args=("--screenshot=$scratch/shot.png" --window-size=1200,1400)
    page_times="" trivial_times=""
    for ((i = 1; i <= runs; i++)); do
      page_times+="$(browse "$report" "${args[@]}") "
      trivial_times+="$(browse "$trivial" "${args[@]}") "
    done
    # shellcheck disable=SC2086
    read -r _ page_median <<<"$(stats $page_times)"
    # shellcheck disable=SC2086
    read -r _ trivial_median <<<"$(stats $trivial_times)"
    own=$(calc "$page_median - $trivial_median")
    judge "$own <= 2"
    printf '     --%-11s report %6.3f s, trivial page %6.3f s => the report own %6.3f s (bound: at most 2 s) %s\n' \
      "$mode" "$page_median" "$trivial_median" "$own" "$verdict"
  done
  rm -f "$scratch"/*.txt "$report"
done

exit "$failed"
