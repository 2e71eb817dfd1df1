#!/usr/bin/env bash
# How a cold parallel analysis would scale past the cores of this machine,
# from measurements rather than assumption. On REPO, for each N of 4, 8 and
# 16, one cold `kestrovane analyze --jobs N` (empty commit cache) runs with
# every git it starts timed on its own: the listing's wall time and each
# worker's CPU time (user + system). On N free cores each worker has a core
# of its own, so the run would take the listing, plus its slowest worker,
# plus what kestrovane does after the workers end (measured too, as the
# wall time from the last worker's end to the run's end). Prints that
# prediction for each N against the single git log's CPU time (its wall
# time on a free core: on a busy machine its wall time here is longer), and
# the workers' CPU time in all against the single log's, which shows what
# the split costs.
#
# Usage: bench/scaling.sh [--jobs "4 8 16"] REPO
# Environment: BUILD_DIR (default build-bench), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
job_counts="4 8 16"
repo=
while [[ $# -gt 0 ]]; do
  case $1 in
    --jobs) job_counts=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) repo=$(cd "$1" && pwd); shift ;;
  esac
done
[[ -n $repo ]] || { echo "usage: bench/scaling.sh [--jobs \"4 8 16\"] REPO" >&2; exit 2; }

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestrovane >/dev/null
kestrovane=$build/kestrovane
real_git=$(command -v git)

# A git that times each run it is asked for, then is the real one.
times=$scratch/times
mkdir -p "$scratch/bin"
cat >"$scratch/bin/git" <<WRAPPER
#!/bin/sh
case " \$* " in
  *" --no-walk=unsorted "*) kind=worker ;;
  *" rev-list --all "*) kind=listing ;;
  *) exec "$real_git" "\$@" ;;
esac
/usr/bin/time -f "\$kind %e %U %S" -o "$times.\$\$" "$real_git" "\$@"
status=\$?
echo "\$(cat "$times.\$\$") \$(date +%s.%N)" >>"$times"
rm -f "$times.\$\$"
exit \$status
WRAPPER
chmod +x "$scratch/bin/git"

now() { date +%s.%N; }
start=$(now)
git -C "$repo" log --all --numstat '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI' >/dev/null
single=$(calc "$(now) - $start")
single_cpu=$( { /usr/bin/time -f "%U %S" git -C "$repo" log --all --numstat \
  '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI' >/dev/null; } 2>&1 | awk '{ print $1 + $2 }')

commits=$(git -C "$repo" rev-list --all --count)
echo "Cold parallel runs on $repo ($commits commits), $(nproc) cores here"
echo "  the single git log: $(printf '%.2f' "$single") s wall, $(printf '%.2f' "$single_cpu") s of CPU"
for n in $job_counts; do
  rm -f "$times"
  export XDG_CACHE_HOME=$scratch/cache-$n
  PATH=$scratch/bin:$PATH "$kestrovane" analyze --jobs "$n" "$repo" >/dev/null
  ended=$(now)
  # Each line ends with the time its git ended.
  listing=$(awk '$1 == "listing" { print $2 }' "$times")
  read -r workers slowest total last_end < <(awk '$1 == "worker" {
      n++; cpu = $3 + $4; total += cpu; if (cpu > slowest) slowest = cpu; if ($5 > last) last = $5 }
    END { printf "%d %.3f %.3f %.3f\n", n, slowest, total, last }' "$times")
  after=$(calc "($ended - $last_end > 0 ? $ended - $last_end : 0)")
  predicted=$(calc "$listing + $slowest + $after")
  printf '  --jobs %-3s %2d workers: listing %.2f s + slowest worker %.2f s CPU + after the workers %.2f s\n' \
    "$n" "$workers" "$listing" "$slowest" "$after"
  printf '             => predicted wall on %2d free cores %.2f s = %.3f of the single git log'"'"'s CPU time; workers'"'"' CPU in all %.2f s (%.2f of its CPU)\n' \
    "$n" "$predicted" "$(calc "$predicted / $single_cpu")" "$total" "$(calc "$total / $single_cpu")"
done
