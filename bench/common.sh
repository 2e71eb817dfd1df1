# Sourced by the benchmark scripts: reading kv_bench_run's figures, judging
# them against their bounds, and the same isolated git configuration for
# every run (a fresh temporary HOME removed at exit, no system or global
# configuration, no repository chosen by the environment).

field() { sed -n "s/^$1=//p"; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
failed=0
same_as() {  # same_as REFERENCE FILE...: "identical", or "DIFFERENT" and the script fails
  local f
  for f in "${@:2}"; do
    cmp -s "$1" "$f" || { failed=1; echo DIFFERENT; return; }
  done
  echo identical
}
judge() {  # judge CONDITION: sets verdict to "ok", or to "MISSED" and fails the script
  if awk "BEGIN { exit !($1) }"; then verdict=ok; else verdict=MISSED; failed=1; fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
mkdir -p "$HOME"
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES

# stats V1 V2 ...: the smallest value and the median.
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%s %s", v[1], (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
# pair_ratios "A1 A2 ..." "B1 B2 ...": the ratios A1/B1, A2/B2, ... of runs made in turn.
pair_ratios() { paste -d' ' <(tr -s ' ' '\n' <<<"$1" | sed '/^$/d') <(tr -s ' ' '\n' <<<"$2" | sed '/^$/d') |
  awk '{ printf "%.6f ", $1 / $2 }'; }

# synthetic_history COMMITS AUTHORS: prints the path of the synthetic history
# (a bare repository under $build/bench-data), generated with git fast-import
# by $build/bench/kv_gen_history unless an earlier run left it there. Its
# name holds a key of the generator's source, so an edited generator makes a
# new history.
synthetic_history() {
  local key path
  key=$(sha1sum "$root/bench/gen_history.cc" | cut -c1-10)
  path=$build/bench-data/synthetic-$1-$2-$key.git
  if [[ ! -d $path ]]; then
    echo "Generating the synthetic history ($1 commits, $2 authors); this takes a few minutes..." >&2
    rm -rf "$path.tmp"
    mkdir -p "$build/bench-data"
    git init -q --bare -b main "$path.tmp"
    # fast-import frees and re-grows a large buffer per object; with the default
    # trim threshold glibc returns it to the system every time, which costs more
    # than the import itself.
    "$build/bench/kv_gen_history" --commits "$1" --authors "$2" |
      GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864 \
        git -C "$path.tmp" fast-import --quiet
    mv "$path.tmp" "$path"
    rm -f "$path.log"
  fi
  echo "$path"
}

# build_release TARGET...: the Debian packages the build needs, then TARGETs
# in the Release build with the benchmarks ($build).
build_release() {
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVANE_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "$@" >/dev/null
}
