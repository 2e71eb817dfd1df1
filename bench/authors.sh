#!/usr/bin/env bash
# Benchmark of memory per author. On a synthetic history of 150,000 authors
# with one or two commits each, prints for `kestrovane analyze` and for
# `kestrovane analyze --json`, each next to its bound and the numbers it comes
# from, all measured in this run:
#
#   - kestrovane's own peak RSS (git not counted);
#   - that peak per author, beyond the text of the authors' names and e-mails
#     (at most 1 KiB);
#   - for --json, its peak against the text output's (at most 5% more).
#
# Usage: bench/authors.sh [--authors N] [--commits N] [--runs N] [--baseline KESTROVANE]
#
# --baseline runs another build of kestrovane (an earlier one, say) in turn
# with this one and prints its figures next to this build's.
#
# The history is generated once with git fast-import and cached under the
# build directory. Exits 1 when a bound is missed.
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
authors=150000
commits=225000
runs=3
baseline=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --authors) authors=$2; shift 2 ;;  # a smaller history for a quick try
    --commits) commits=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# --- build ------------------------------------------------------------------
build_release kestrovane kv_gen_history kv_bench_run
kestrovane=$build/kestrovane
run=$build/bench/kv_bench_run


# --- the history, generated once ----------------------------------------------
# The authors take their turns one commit each, so with 225,000 commits half
# of them have two commits and half one. The cache key changes with the
# generator's source.
key=$(sha1sum "$root/bench/gen_history.cc" | cut -c1-10)
history=$build/bench-data/authors-$commits-$authors-$key.git
if [[ ! -d $history ]]; then
  echo "Generating the history ($commits commits, $authors authors); this takes a few minutes..."
  rm -rf "$history.tmp"
  mkdir -p "$build/bench-data"
  git init -q --bare -b main "$history.tmp"
  "$build/bench/kv_gen_history" --commits "$commits" --authors "$authors" --even |
    GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864 \
      git -C "$history.tmp" fast-import --quiet
  mv "$history.tmp" "$history"
fi

# The text of names and e-mails the analysis keeps: each address once, with
# the name git gives it first, in bytes.
read -r addresses text_bytes <<<"$(git -C "$history" log --all --format='%ae%x09%an' |
  LC_ALL=C awk -F'\t' '!seen[$1]++ { n++; bytes += length($1) + length($2) } END { print n, bytes }')"
printf 'History: %s commits, %s author addresses, %.1f MB of names and e-mails\n' \
  "$(git -C "$history" rev-list --all --count)" "$addresses" "$(calc "$text_bytes / 1000000")"

# --- peak memory ----------------------------------------------------------------
# Each figure is the median of $runs runs; with --baseline, the two programs
# run in turn (baseline, this build, baseline, ...), so that both see the
# same machine, and each is shown next to the other.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
peak_kib() {  # peak_kib PROGRAM MODE...: one run's peak RSS in KiB
  local out
  out=$("$run" --rss --out "$scratch/out" -- "$1" analyze "${@:2}" "$history")
  [[ $(field exit_status <<<"$out") == 0 ]] || { echo "$1 analyze ${*:2} failed" >&2; exit 1; }
  field peak_rss_kib <<<"$out"
}
programs=("$kestrovane")
names=("this build")
if [[ -n $baseline ]]; then
  programs=("$baseline" "$kestrovane")
  names=("baseline" "this build")
fi
echo
echo "Peak RSS of kestrovane itself (git not counted), median of $runs runs${baseline:+ of each, in turn}"
declare -A text_kib=()
for mode in "" "--json"; do
  declare -A peaks=()
  for ((r = 0; r < runs; r++)); do
    for p in "${!programs[@]}"; do
      # shellcheck disable=SC2086  # the mode is a list of words
      peaks[$p]+="$(peak_kib "${programs[$p]}" $mode) "
    done
  done
  for p in "${!programs[@]}"; do
    # shellcheck disable=SC2086  # a list of numbers
    kib=$(median ${peaks[$p]})
    per_author=$(calc "($kib * 1024 - $text_bytes) / $addresses")
    if [[ ${names[$p]} == "this build" ]]; then judge "$per_author <= 1024"; else verdict=""; fi
    printf '   %-10s analyze%-7s peak %6.1f MiB, %6.0f bytes per author beyond their names and e-mails (goal: at most 1024) %s\n' \
      "${names[$p]}" "${mode:+ $mode}" "$(calc "$kib / 1024")" "$per_author" "$verdict"
    if [[ -z $mode ]]; then
      text_kib[$p]=$kib
    elif [[ ${names[$p]} == "this build" ]]; then
      judge "$kib <= ${text_kib[$p]} * 1.05"
      printf '   %-10s --json against the text output: %+.1f%% (goal: at most +5%%) %s\n' \
        "${names[$p]}" "$(calc "($kib - ${text_kib[$p]}) * 100 / ${text_kib[$p]}")" "$verdict"
    fi
  done
done

exit "$failed"
