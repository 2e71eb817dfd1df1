#!/usr/bin/env bash
# Writes the bash, zsh and fish completions of kestrovane into OUTDIR
# (kestrovane.bash, _kestrovane, kestrovane.fish), generated from the command
# tree that the program's own --help shows: every group, command and option at
# each level; directories for a REPO_PATH argument, files for an option whose
# value is a PATH or FILE.
# Usage: gen-completions.sh BINARY OUTDIR
set -euo pipefail

binary=$(realpath "$1")
outdir=$2
here=$(dirname "$(realpath "$0")")
mkdir -p "$outdir"
tree=$(mktemp)
trap 'rm -f "$tree"' EXIT
"$here/command-tree.sh" "$binary" >"$tree"

# Shared by the three generators: the tree, gathered per node.
# nodes[i] in walk order; cmds[node], opts[node], valued[node]: space-separated;
# positional[node]: "dir" when it takes a directory; file_value[node " " option].
collect='
  BEGIN { FS = "\t" }
  $1 == "N" { nodes[++count] = $2; cmds[$2] = ""; opts[$2] = ""; valued[$2] = ""; summary[$2] = $3 }
  $1 == "C" { cmds[$2] = cmds[$2] (cmds[$2] == "" ? "" : " ") $3; cmd_help[$2 " " $3] = $4 }
  $1 == "O" {
    opts[$2] = opts[$2] (opts[$2] == "" ? "" : " ") $3; opt_help[$2 " " $3] = $5; metavar[$2 " " $3] = $4
    if ($4 != "") valued[$2] = valued[$2] (valued[$2] == "" ? "" : " ") $3
    if ($4 ~ /(PATH|FILE)$/) file_value[$2 " " $3] = 1
  }
  $1 == "P" && $3 ~ /(REPO_PATH|DIR)$/ { positional[$2] = "dir" }
  function squote(s) { gsub(/'\''/, "'\''\\'\'''\''", s); return "'\''" s "'\''" }
  # The same in bash and zsh.
  function print_file_value_function(   k) {
    print "# Succeeds when option $2 of node $1 takes a file name."
    print "_kestrovane_file_value() {"
    print "  case \"$1 $2\" in"
    for (k in file_value) printf "  %s) return 0 ;;\n", squote(k)
    print "  esac"
    print "  return 1"
    print "}"
  }
'
header="Generated from kestrovane's --help by scripts/gen-completions.sh; do not edit."

awk -v header="$header" "$collect"'
END {
  print "# bash completion for kestrovane"
  print "# " header
  print ""
  print "# Sets cmds, opts, valued (the options that take a value) and positional for node $1."
  print "_kestrovane_node() {"
  print "  case $1 in"
  for (i = 1; i <= count; i++) {
    n = nodes[i]
    printf "  %s) cmds=%s opts=%s valued=%s positional=%s ;;\n", squote(n), squote(cmds[n]), squote(opts[n]), squote(valued[n]), squote(positional[n])
  }
  print "  esac"
  print "}"
  print ""
  print_file_value_function()
  print ""
  print "_kestrovane() {"
  print "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\" node=\"\" word i seen=0 cmds opts valued positional"
  print "  COMPREPLY=()"
  print "  _kestrovane_node \"\""
  print "  for ((i = 1; i < COMP_CWORD; i++)); do"
  print "    word=${COMP_WORDS[i]}"
  print "    if [[ $word == -* ]]; then"
  print "      # The value of an option is the next word, or the word after a separate \"=\"."
  print "      if [[ \" $valued \" == *\" $word \"* ]]; then"
  print "        ((i++))"
  print "        ((i < COMP_CWORD)) && [[ ${COMP_WORDS[i]} == \"=\" ]] && ((i++))"
  print "        ((i >= COMP_CWORD)) && prev=$word"
  print "      fi"
  print "    elif [[ \" $cmds \" == *\" $word \"* ]]; then"
  print "      node=${node:+$node }$word"
  print "      _kestrovane_node \"$node\""
  print "    else"
  print "      seen=1"
  print "    fi"
  print "  done"
  print "  [[ $cur == \"=\" ]] && cur=\"\""
  print "  if [[ -n $prev ]]; then"
  print "    if _kestrovane_file_value \"$node\" \"$prev\"; then"
  print "      compopt -o filenames 2>/dev/null"
  print "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")"
  print "    fi"
  print "  elif [[ $cur == -* ]]; then"
  print "    mapfile -t COMPREPLY < <(compgen -W \"$opts\" -- \"$cur\")"
  print "  elif [[ -n $cmds ]]; then"
  print "    mapfile -t COMPREPLY < <(compgen -W \"$cmds\" -- \"$cur\")"
  print "  elif [[ $positional == dir && $seen == 0 ]]; then"
  print "    compopt -o filenames 2>/dev/null"
  print "    mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")"
  print "  fi"
  print "  return 0"
  print "}"
  print "complete -F _kestrovane kestrovane"
}' "$tree" >"$outdir/kestrovane.bash"

awk -v header="$header" "$collect"'
function described(names, helps_prefix,    list, k, m, out, name, text) {
  m = split(names, list, " ")
  out = ""
  for (k = 1; k <= m; k++) {
    name = list[k]; gsub(/:/, "\\:", name)
    text = (helps_prefix == "cmd") ? cmd_help[n " " list[k]] : opt_help[n " " list[k]]
    out = out " " squote(name ":" text)
  }
  return out
}
END {
  print "#compdef kestrovane"
  print "# zsh completion for kestrovane"
  print "# " header
  print ""
  print "# Sets cmds and opts (name:description), valued (the options that take a value)"
  print "# and positional for node $1."
  print "_kestrovane_node() {"
  print "  case $1 in"
  for (i = 1; i <= count; i++) {
    n = nodes[i]
    printf "  %s)\n", squote(n)
    printf "    cmds=(%s )\n", described(cmds[n], "cmd")
    printf "    opts=(%s )\n", described(opts[n], "opt")
    printf "    valued=(%s ) positional=%s ;;\n", valued[n], squote(positional[n])
  }
  print "  esac"
  print "}"
  print ""
  print_file_value_function()
  print ""
  print "_kestrovane() {"
  print "  local node=\"\" prev=\"\" word positional seen=0"
  print "  local -i i"
  print "  local -a cmds opts valued"
  print "  _kestrovane_node \"\""
  print "  for ((i = 2; i < CURRENT; i++)); do"
  print "    word=${words[i]}"
  print "    if [[ $word == -* ]]; then"
  print "      if [[ $word != *=* ]] && ((${valued[(Ie)$word]})); then"
  print "        ((i + 1 == CURRENT)) && prev=$word"
  print "        ((i++))"
  print "      fi"
  print "    elif ((${cmds[(I)${word}:*]})); then"
  print "      node=${node:+$node }$word"
  print "      _kestrovane_node \"$node\""
  print "    else"
  print "      seen=1"
  print "    fi"
  print "  done"
  print "  if [[ -n $prev ]]; then"
  print "    if _kestrovane_file_value \"$node\" \"$prev\"; then _files; else _message \"value of $prev\"; fi"
  print "  elif [[ ${words[CURRENT]} == -* ]]; then"
  print "    _describe -t options option opts"
  print "  elif ((${#cmds})); then"
  print "    _describe -t commands command cmds"
  print "  elif [[ $positional == dir && $seen == 0 ]]; then"
  print "    _files -/"
  print "  fi"
  print "}"
  print ""
  print "if [[ $funcstack[1] == _kestrovane ]]; then"
  print "  _kestrovane \"$@\""
  print "else"
  print "  compdef _kestrovane kestrovane"
  print "fi"
}' "$tree" >"$outdir/_kestrovane"

awk -v header="$header" "$collect"'
END {
  print "# fish completion for kestrovane"
  print "# " header
  print ""
  printf "set -g __kestrovane_commands"
  for (i = 1; i <= count; i++) { n = nodes[i]; m = split(cmds[n], list, " "); for (k = 1; k <= m; k++) printf " %s", squote(n ":" list[k]) }
  print ""
  printf "set -g __kestrovane_valued"
  for (i = 1; i <= count; i++) { n = nodes[i]; m = split(valued[n], list, " "); for (k = 1; k <= m; k++) printf " %s", squote(n ":" list[k]) }
  print ""
  print ""
  print "# Prints the node that the command line names so far, then how many"
  print "# positional arguments follow it."
  print "function __kestrovane_node"
  print "    set -l node \"\""
  print "    set -l seen 0"
  print "    set -l skip 0"
  print "    for word in (commandline -opc)[2..-1]"
  print "        if test $skip = 1"
  print "            set skip 0"
  print "        else if string match -q -- \"-*\" $word"
  print "            contains -- \"$node:$word\" $__kestrovane_valued; and set skip 1"
  print "        else if contains -- \"$node:$word\" $__kestrovane_commands"
  print "            test -n \"$node\"; and set node \"$node $word\"; or set node $word"
  print "        else"
  print "            set seen (math $seen + 1)"
  print "        end"
  print "    end"
  print "    printf \"%s\\n\" $node $seen"
  print "end"
  print ""
  print "function __kestrovane_at"
  print "    set -l state (__kestrovane_node)"
  print "    test \"$state[1]\" = \"$argv[1]\""
  print "end"
  print ""
  print "function __kestrovane_wants_positional"
  print "    set -l state (__kestrovane_node)"
  print "    test \"$state[1]\" = \"$argv[1]\" -a \"$state[2]\" = 0"
  print "    and not string match -q -- \"-*\" (commandline -ct)"
  print "end"
  print ""
  print "complete -c kestrovane -f"
  for (i = 1; i <= count; i++) {
    n = nodes[i]
    at = squote("__kestrovane_at " squote(n))
    m = split(cmds[n], list, " ")
    for (k = 1; k <= m; k++) printf "complete -c kestrovane -n %s -a %s -d %s\n", at, list[k], squote(cmd_help[n " " list[k]])
    m = split(opts[n], list, " ")
    for (k = 1; k <= m; k++) {
      o = list[k]; key = n " " o
      flag = (o ~ /^--/) ? "-l " substr(o, 3) : "-s " substr(o, 2)
      value = (metavar[key] == "") ? "" : ((key in file_value) ? " -r -F" : " -x")
      printf "complete -c kestrovane -n %s %s%s -d %s\n", at, flag, value, squote(opt_help[key])
    }
    if (positional[n] == "dir")
      printf "complete -c kestrovane -n %s -a %s\n", squote("__kestrovane_wants_positional " squote(n)), squote("(__fish_complete_directories (commandline -ct))")
  }
}' "$tree" >"$outdir/kestrovane.fish"
