#!/usr/bin/env bash
# Walks the command tree of a built kestrovane through its own --help and
# prints it as tab-separated records, one per line, parents before children:
#   N <node> <summary>                 a group or command ("" is the root)
#   C <node> <name> <summary>          a command or group directly below <node>
#   O <node> <option> <METAVAR> <help> an option of <node>; METAVAR empty for a flag
#   P <node> <NAME>                    a positional argument of <node>
# The man pages and the shell completions are generated from these records,
# so they cannot drift from the program's help.
set -euo pipefail

binary=$1

walk() {
  local node=$1 summary=$2
  local -a words=()
  [[ -n "$node" ]] && read -r -a words <<<"$node"
  local help
  help=$("$binary" "${words[@]}" --help)
  printf 'N\t%s\t%s\n' "$node" "$summary"
  local records
  records=$(awk -v node="$node" '
    BEGIN { OFS = "\t"; section = "" }
    NR == 1 && /^Usage: / { usage = $0; next }
    /^[A-Z][A-Za-z ]*:$/ { section = $0; next }
    /^$/ { section = ""; next }
    section == "Options:" && /^  -/ {
      line = substr($0, 3)
      split(line, halves, /   */)
      spec = halves[1]
      help = substr(line, length(spec) + 1); sub(/^ +/, "", help)
      n = split(spec, parts, / /)
      metavar = (n > 1 && parts[n] !~ /^-/) ? parts[n] : ""
      if (metavar != "") n--
      for (i = 1; i <= n; i++) {
        name = parts[i]; sub(/,$/, "", name)
        print "O", node, name, metavar, help
        if (metavar != "") takes_arg[name] = 1
      }
      next
    }
    section == "Commands:" && /^  [a-z]/ {
      line = substr($0, 3)
      name = line; sub(/ .*/, "", name)
      help = substr(line, length(name) + 1); sub(/^ +/, "", help)
      print "C", node, name, help
      next
    }
    END {
      # Positionals: the usage words after the command path that are neither
      # options, nor an option'"'"'s argument, nor the subcommand placeholder.
      gsub(/[][]|\.\.\./, "", usage)
      n = split(usage, tokens, / +/)
      skip = 2 + (node == "" ? 0 : split(node, ignored, / /))
      for (i = skip + 1; i <= n; i++) {
        t = tokens[i]
        if (t ~ /^-/) { if (t in takes_arg) i++; continue }
        if (t == "COMMAND" || t == "ARGS" || t == "") continue
        print "P", node, t
      }
    }' <<<"$help")
  [[ -n "$records" ]] && printf '%s\n' "$records"
  local name sub_summary
  while IFS=$'\x1f' read -r name sub_summary; do
    walk "${node:+$node }$name" "$sub_summary"
  done < <(awk -F'\t' '$1 == "C" { print $3 "\x1f" $4 }' <<<"$records")
  return 0
}

root_summary=$("$binary" --help | awk 'NR > 1 && NF { sub(/^ +/, ""); sub(/^kestrovane: /, ""); sub(/\.$/, ""); print; exit }')
walk "" "$root_summary"
