#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time,
# starting from the seeds in fuzz/corpus. Crashing inputs are written to
# build-fuzz/artifacts/; the corpus that grows while fuzzing stays in
# build-fuzz/corpus/ and is reused by the next run.
#
# Usage: fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]   (default: 60, every fuzz/*_fuzz.cc)
# Environment: BUILD_DIR (default build-fuzz), JOBS (build parallelism).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in "$root"/fuzz/*_fuzz.cc; do
    name=$(basename "$source")
    targets+=("${name%_fuzz.cc}")
  done
fi

"$root/scripts/install-deps.sh" --dev
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]/#/kv_fuzz_}"

status=0
for target in "${targets[@]}"; do
  echo "== $target: ${seconds} s =="
  mkdir -p "$build/corpus/$target" "$build/artifacts"
  dict=()
  [[ -f $root/fuzz/$target.dict ]] && dict=("-dict=$root/fuzz/$target.dict")
  if ! "$build/kv_fuzz_$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$root/fuzz/corpus/$target" 2>"$build/$target.log"; then
    status=1
    tail -n 60 "$build/$target.log"
    echo "== $target FAILED; the input is in $build/artifacts/ (full log: $build/$target.log)"
  else
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$build/$target.log" || true
    echo "== $target: no failure"
  fi
done
exit "$status"
