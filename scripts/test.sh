#!/usr/bin/env bash
# Runs the whole test suite: a normal build, the Debian package and the
# installation made from it, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# It prints one line per stage and ctest's summary. The output of a stage that
# fails is shown in full, and so is the output of each failing test; the rest
# goes to logs that are removed at the end. JOBS=N limits the parallel jobs of
# the builds and of ctest (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || {
  echo "test.sh: JOBS must be a positive number, not '$jobs'" >&2
  exit 2
}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started=$SECONDS

elapsed() {
  local seconds=$((SECONDS - $1))
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}

# stage TITLE COMMAND...: one line for TITLE; COMMAND's output only if it fails.
stage() {
  local title=$1 start=$SECONDS log="$logs/stage.log"
  shift
  printf '%-58s' "$title"
  if "$@" >"$log" 2>&1; then
    echo "ok ($(elapsed "$start"))"
  else
    echo "FAILED ($(elapsed "$start"))"
    cat "$log"
    exit 1
  fi
}

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DKESTROVANE_TESTS=ON "$@" && cmake --build "$dir" -j "$jobs"
}

# ctest without a line per passing test: what remains is each failing test's
# status line and output, in full, and the summary.
tests() {
  local dir=$1 start=$SECONDS status=0
  echo "tests in $dir/:"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { failing = $0 !~ / Passed +[0-9.]+ sec$/; if (!failing) next }
    /^[0-9]+% tests passed/ { failing = 0 }
    /^Test project |^Internal ctest changing |^ +Start +[0-9]+: / { next }
    /^$/ && !failing { next }
    { print "  " $0; fflush() }' || status=$?
  echo "  ($(elapsed "$start"))"
  return "$status"
}

stage "dependencies" scripts/install-deps.sh
stage "build in build-test/" build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
tests build-test
stage "Debian package and installation (check-package.sh)" scripts/check-package.sh build-test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage "build under the sanitizers in build-sanitize/" build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTROVANE_SANITIZE=ON
tests build-sanitize
echo "all stages passed ($(elapsed "$started"))"
