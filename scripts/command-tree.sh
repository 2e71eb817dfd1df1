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
    # An entry is printed once its last line is read: help that wraps goes on
    # in lines indented deeper than the entry, as does a usage line that wraps.
    function flush(   i) {
      for (i = 1; i <= pending; i++) {
        if (kind == "O") print "O", node, names[i], metavar, help
        else print "C", node, names[i], help
      }
      pending = 0
    }
    NR == 1 && /^Usage: / { usage = $0; in_usage = 1; next }
    in_usage && /^ +[^ ]/ { usage = usage " " $0; next }
    { in_usage = 0 }
    /^[A-Z][A-Za-z ]*:$/ { flush(); section = $0; next }
    /^$/ { flush(); section = ""; next }
    section == "Options:" && /^  -/ {
      flush()
      line = substr($0, 3)
      split(line, halves, /   */)
      spec = halves[1]
      help = substr(line, length(spec) + 1); sub(/^ +/, "", help)
      n = split(spec, parts, / /)
      metavar = (n > 1 && parts[n] !~ /^-/) ? parts[n] : ""
      if (metavar != "") n--
      kind = "O"
      for (i = 1; i <= n; i++) {
        name = parts[i]; sub(/,$/, "", name)
        names[++pending] = name
        if (metavar != "") takes_arg[name] = 1
      }
      next
    }
    section == "Commands:" && /^  [a-z]/ {
      flush()
      line = substr($0, 3)
      name = line; sub(/ .*/, "", name)
      help = substr(line, length(name) + 1); sub(/^ +/, "", help)
      kind = "C"
      names[++pending] = name
      next
    }
    pending && /^   +[^ ]/ { line = $0; sub(/^ +/, "", line); help = help (help == "" ? "" : " ") line; next }
    END {
      flush()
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

# The root's summary: the first sentence of its help text, which may wrap.
root_summary=$("$binary" --help | awk '
  NR > 1 && NF { sub(/^ +/, ""); text = text (text == "" ? "" : " ") $0; if (/\.$/) exit; next }
  NR > 1 && text != "" { exit }
  END { sub(/^kestrovane: /, "", text); sub(/\.$/, "", text); print text }')
walk "" "$root_summary"
