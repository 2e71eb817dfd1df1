#!/usr/bin/env bash
# Writes kestrovane.1.gz and one page per group and command (kestrovane-identity-map.1.gz, ...)
# into OUTDIR, each made by help2man from that command's own --help.
# Usage: gen-man.sh BINARY VERSION OUTDIR
set -euo pipefail

binary=$(realpath "$1")
version=$2
outdir=$3
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/command-tree.sh" "$binary" >"$work/tree"

page_of() { local node=$1; echo "kestrovane${node:+-${node// /-}}"; }

rm -rf "$outdir"
mkdir -p "$outdir"
while IFS=$'\x1f' read -r node summary; do
  page=$(page_of "$node")
  # help2man names the page after the program it runs: a wrapper of that name.
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$binary" "$node" >"$work/$page"
  chmod +x "$work/$page"

  see_also=()
  [[ -n "$node" ]] && see_also+=("kestrovane")
  if [[ "$node" == *" "* ]]; then see_also+=("$(page_of "${node% *}")"); fi
  while IFS= read -r child; do see_also+=("$(page_of "${node:+$node }$child")"); done \
    < <(awk -F'\t' -v n="$node" '$1 == "C" && $2 == n { print $3 }' "$work/tree")
  {
    echo "[SEE ALSO]"
    for ((i = 0; i < ${#see_also[@]}; i++)); do
      printf '.BR %s (1)%s\n' "${see_also[i]}" "$([[ $i -lt $((${#see_also[@]} - 1)) ]] && echo ,)"
    done
  } >"$work/$page.h2m"

  help2man --no-info --version-string="$version" --name="${summary%.}" --section=1 \
    --include="$work/$page.h2m" --output="$work/$page.1" "$work/$page"
  sed -i 's/^\.SS "Commands:"$/.SH COMMANDS/' "$work/$page.1"
  gzip -9n <"$work/$page.1" >"$outdir/$page.1.gz"
done < <(awk -F'\t' '$1 == "N" { print $2 "\x1f" $3 }' "$work/tree")
