# Sourced by the benchmark scripts: reading kv_bench_run's figures, judging
# them against their bounds, and the same isolated git configuration for
# every run (a fresh temporary HOME removed at exit, no system or global
# configuration, no repository chosen by the environment).

field() { sed -n "s/^$1=//p"; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
failed=0
judge() {  # judge CONDITION: sets verdict to "ok", or to "MISSED" and fails the script
  if awk "BEGIN { exit !($1) }"; then verdict=ok; else verdict=MISSED; failed=1; fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
mkdir -p "$HOME"
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES
