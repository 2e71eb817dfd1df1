#!/usr/bin/env bash
# Benchmark of the commit cache. On each REPO given and on the synthetic
# history, prints these figures, each next to its bound and the numbers it
# comes from, all measured in this run:
#
#   1. the wall time of `kestrovane analyze` over the wall time of the same
#      single git log writing to /dev/null, as the median of the ratios of
#      the pairs of runs made in turn (kestrovane, then git): with an empty
#      cache by default (at most 1.05) and with --jobs 2 (at most 0.60 on a
#      2-core machine); the second run, on a warm cache (at most 0.05, goal
#      0.03); a run after NEW commits (default 500) on top of a warm cache
#      (at most 0.10); and whether each printed what --no-cache prints;
#   2. the cache's size on disk, in all and per commit;
#   3. kestrovane's own peak RSS in each of those modes (at most 64 MiB each;
#      git not counted).
#
# Usage: bench/cache.sh [--runs N] [--new N] [--commits N --authors N] [--no-synthetic] [REPO...]
#
# Every run reads a scratch copy of the repository (`git clone --mirror
# --shared`), never the repository itself: the new commits are made there,
# with git fast-import, and its branch is moved between the old tip and the
# new one. The cache is a private XDG_CACHE_HOME in the scratch directory,
# emptied before each run that must find it empty. The synthetic history is
# the one bench/analyze.sh measures (200,000 commits by 2,000 authors),
# generated once and kept under the build directory. Exits 1 when a bound is
# missed or an output differs.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=3
new_commits=500
commits=200000
authors=2000
repos=()
synthetic_too=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --new) new_commits=$2; shift 2 ;;
    --commits) commits=$2; shift 2 ;;  # a smaller synthetic history for a quick try
    --authors) authors=$2; shift 2 ;;
    --no-synthetic) synthetic_too=0; shift ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) repos+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
((${#repos[@]} > 0 || synthetic_too)) || { echo "nothing to measure" >&2; exit 2; }

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# --- build ------------------------------------------------------------------
build_release kestrovane kv_gen_history kv_bench_run
kestrovane=$build/kestrovane
run=$build/bench/kv_bench_run

git_log=(log --all --numstat '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI')
((synthetic_too)) && repos+=("$(synthetic_history "$commits" "$authors")")

export XDG_CACHE_HOME=$scratch/cache
cache_dir=$XDG_CACHE_HOME/kestrovane
empty_cache() { rm -rf "$XDG_CACHE_HOME"; }

# new_commits_stream BRANCH FROM COUNT: a fast-import stream of COUNT commits
# on BRANCH after commit FROM, each changing one of 50 files, by 7 authors,
# with fixed dates, so that every run makes the same commits.
new_commits_stream() {
  local i who when
  for ((i = 1; i <= $3; i++)); do
    who="Cache Bench $((i % 7)) <cache-bench-$((i % 7))@example.com>"
    when="$((1900000000 + i * 60)) +0000"
    printf 'commit %s\nauthor %s %s\ncommitter %s %s\ndata <<EOF\nnew commit %d\nEOF\n' \
      "$1" "$who" "$when" "$who" "$when" "$i"
    ((i == 1)) && printf 'from %s\n' "$2"
    printf 'M 644 inline new/file-%d.c\ndata <<EOF\nint line_%d = %d;\nint other_%d;\nEOF\n\n' \
      $((i % 50)) "$i" "$i" "$i"
  done
}

# measure OUT MODE...: one run of kestrovane (MODE: its extra arguments) on
# $copy, its output to OUT; prints the wall time in seconds.
measure() {
  local out_file=$1 out
  shift
  out=$("$run" --out "$out_file" -- "$kestrovane" analyze "$@" "$copy")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "kestrovane analyze $* failed" >&2; exit 1; }
  field wall_seconds <<<"$out"
}
measure_git() {
  local out
  out=$("$run" -- git -C "$copy" "${git_log[@]}")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "git log failed" >&2; exit 1; }
  field wall_seconds <<<"$out"
}
peak_rss_mib() {  # peak_rss_mib OUT MODE...: kestrovane's own peak RSS in one run, in MiB
  local out_file=$1 out
  shift
  out=$("$run" --rss --out "$out_file" -- "$kestrovane" analyze "$@" "$copy")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "kestrovane analyze $* failed" >&2; exit 1; }
  calc "$(field peak_rss_kib <<<"$out") / 1024"
}
# report LABEL KV_TIMES GIT_TIMES BOUND [GOAL]: one line of figure 1.
report() {
  local kv_min kv_median git_median ratio goal=""
  # shellcheck disable=SC2086  # lists of numbers
  read -r kv_min kv_median <<<"$(stats $2)"
  # shellcheck disable=SC2086
  read -r _ git_median <<<"$(stats $3)"
  # shellcheck disable=SC2046
  read -r _ ratio <<<"$(stats $(pair_ratios "$2" "$3"))"
  judge "$ratio <= $4"
  if [[ -n ${5:-} ]]; then
    if awk "BEGIN { exit !($ratio <= $5) }"; then goal=", goal $5 met"; else goal=", goal $5 not met"; fi
  fi
  printf '     %-34s fastest %8.3f s, median %8.3f s (git %8.3f s) => median ratio %.3f (bound: at most %s%s) %s\n' \
    "$1" "$kv_min" "$kv_median" "$git_median" "$ratio" "$4" "$goal" "$verdict"
}

echo "Commit cache: $runs rounds on each history, $new_commits new commits, $(nproc) cores"
for repo in "${repos[@]}"; do
  copy=$scratch/copy-$(basename "$repo")
  rm -rf "$copy"
  git clone -q --mirror --shared "$repo" "$copy"
  branch=$(git -C "$copy" symbolic-ref HEAD)
  old_tip=$(git -C "$copy" rev-parse "$branch")
  new_commits_stream "$branch" "$old_tip" "$new_commits" | git -C "$copy" fast-import --quiet
  new_tip=$(git -C "$copy" rev-parse "$branch")
  git -C "$copy" update-ref "$branch" "$old_tip"
  count=$(git -C "$copy" rev-list --all --count)
  echo
  echo "on $repo ($count commits; a scratch copy)"
  # One run of git before the first measured, so that neither starts with
  # the repository out of memory.
  measure_git >/dev/null

  # --- 1. wall time against git log --------------------------------------------
  # Each round: an empty cache, the default run (which fills it), the warm
  # run, then git; the new commits, the run on top of the warm cache, then
  # git; the old tip again, an empty cache, --jobs 2, then git.
  cold="" warm="" jobs2="" incremental="" git_old="" git_jobs2="" git_new=""
  for ((i = 1; i <= runs; i++)); do
    git -C "$copy" update-ref "$branch" "$old_tip"
    empty_cache
    cold+="$(measure "$scratch/cold-$i.txt") "
    ((i == 1)) && read -r cache_bytes cache_apparent <<<"$(du -sB1 "$cache_dir" | cut -f1) $(du -sb "$cache_dir" | cut -f1)"
    warm+="$(measure "$scratch/warm-$i.txt") "
    git_old+="$(measure_git) "
    git -C "$copy" update-ref "$branch" "$new_tip"
    incremental+="$(measure "$scratch/incremental-$i.txt") "
    git_new+="$(measure_git) "
    git -C "$copy" update-ref "$branch" "$old_tip"
    empty_cache
    jobs2+="$(measure "$scratch/jobs2-$i.txt" --jobs 2) "
    git_jobs2+="$(measure_git) "
  done

  # --- 3. peak memory, and what --no-cache prints --------------------------------
  git -C "$copy" update-ref "$branch" "$old_tip"
  empty_cache
  rss_cold=$(peak_rss_mib "$scratch/rss-cold.txt")
  rss_warm=$(peak_rss_mib "$scratch/rss-warm.txt")
  git -C "$copy" update-ref "$branch" "$new_tip"
  rss_incremental=$(peak_rss_mib "$scratch/rss-incremental.txt")
  rss_none=$(peak_rss_mib "$scratch/no-cache-new.txt" --no-cache)
  git -C "$copy" update-ref "$branch" "$old_tip"
  empty_cache
  rss_jobs2=$(peak_rss_mib "$scratch/rss-jobs2.txt" --jobs 2)
  "$kestrovane" analyze --no-cache "$copy" >"$scratch/no-cache-old.txt"

  echo "  1. Wall time against the single git log, median of $runs pairs (kestrovane, then git)"
  report "empty cache, default" "$cold" "$git_old" 1.05
  report "empty cache, --jobs 2" "$jobs2" "$git_jobs2" 0.60
  report "warm cache (the second run)" "$warm" "$git_old" 0.05 0.03
  report "$new_commits new commits on a warm cache" "$incremental" "$git_new" 0.10
  old_outputs=("$scratch"/cold-*.txt "$scratch"/warm-*.txt "$scratch"/jobs2-*.txt "$scratch"/rss-{cold,warm,jobs2}.txt)
  printf '     output against --no-cache: before the new commits %s, after them %s\n' \
    "$(same_as "$scratch/no-cache-old.txt" "${old_outputs[@]}")" \
    "$(same_as "$scratch/no-cache-new.txt" "$scratch"/incremental-*.txt "$scratch/rss-incremental.txt")"

  echo "  2. Size of the cache after the first run"
  printf '     %.1f MiB on disk (%.1f MiB of files) for %s commits => %.0f bytes per commit on disk\n' \
    "$(calc "$cache_bytes / 1048576")" "$(calc "$cache_apparent / 1048576")" "$count" \
    "$(calc "$cache_bytes / $count")"

  echo "  3. kestrovane's own peak RSS (git not counted)"
  for mode in "empty cache, default:$rss_cold" "empty cache, --jobs 2:$rss_jobs2" "warm cache:$rss_warm" \
    "$new_commits new commits on a warm cache:$rss_incremental"; do
    judge "${mode##*:} <= 64"
    printf '     %-40s %6.1f MiB (bound: at most 64 MiB) %s\n' "${mode%:*}" "${mode##*:}" "$verdict"
  done
  printf '     %-40s %6.1f MiB\n' "--no-cache, for comparison" "$rss_none"
  rm -f "$scratch"/*.txt
  rm -rf "$copy"
done

exit "$failed"
