#!/usr/bin/env bash
# Writes kestrovane.1.gz and one page per group and command (kestrovane-identity-map.1.gz, ...)
# into OUTDIR. Each page is made from that command's own --help (name, synopsis, description,
# options, commands), then the sections every page shares (INCLUDEDIR/common.man: exit status,
# environment, files), then the page's own include (INCLUDEDIR/<page>.man: its examples), then
# SEE ALSO from the command tree.
#
# Why not help2man: it guesses the layout of a GNU-style --help, and ours is not one. It set the
# description as an indented list, printed `quoted` words with their backticks, italicised the
# command words of the synopsis and wrote every hyphen of the prose as a minus sign; mending
# that with sed on its output meant depending on its exact roff. Reading our own layout here
# is a short awk program: paragraphs (two-space indent, blank-line separated), indented lists
# ("word  text"), and sections headed "Options:" or "Commands:" whose entries start at two
# spaces and continue on deeper-indented lines, so wrapped help reads the same.
# Usage: gen-man.sh BINARY VERSION OUTDIR INCLUDEDIR
set -euo pipefail

binary=$(realpath "$1")
version=$2
outdir=$3
includes=$(realpath "$4")
here=$(dirname "$(realpath "$0")")

# The pages carry the date of the sources, not of the build, so that a rebuild is byte for byte
# the same: SOURCE_DATE_EPOCH when set (as Debian's builds set it), else the last commit's.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$here/.." log -1 --format=%ct 2>/dev/null || date +%s)}
date=$(date -u -d "@$epoch" +%Y-%m-%d)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/command-tree.sh" "$binary" >"$work/tree"

page_of() { local node=$1; echo "kestrovane${node:+-${node// /-}}"; }

# The page's head and the sections read from --help. Variables: node, name (the page),
# summary, date, version.
read -r -d '' help_to_roff <<'AWK' || true
# Roff for a line of prose: backslashes escaped, `quoted` words and option names in bold
# with real minus signs (so they can be copied), the command's own argument names in italics.
function prose(s,    out, parts, n, i) {
  gsub(/\\/, "\\e", s)
  n = split(s, parts, /`/)
  if (n % 2 == 0) { parts[n - 1] = parts[n - 1] "\\(ga" parts[n]; n-- }
  out = ""
  for (i = 1; i <= n; i++) out = out (i % 2 ? words(parts[i]) : code(parts[i]))
  if (out ~ /^[.']/) out = "\\&" out
  return out
}
function code(s,    ws, n, i, out) {
  gsub(/-/, "\\-", s)
  n = split(s, ws, / /)
  out = ""
  for (i = 1; i <= n; i++) out = out (i > 1 ? " " : "") (ws[i] == "" ? "" : "\\%" ws[i])
  return "\\fB" out "\\fR"
}
function words(s,    out, w, lead, tail) {
  out = ""
  while (match(s, /[^ ]+/)) {
    out = out substr(s, 1, RSTART - 1)
    w = substr(s, RSTART, RLENGTH)
    s = substr(s, RSTART + RLENGTH)
    lead = ""; tail = ""
    if (match(w, /^[(\[]+/)) { lead = substr(w, 1, RLENGTH); w = substr(w, RLENGTH + 1) }
    if (match(w, /[]),.;:]+$/)) { tail = substr(w, RSTART); w = substr(w, 1, RSTART - 1) }
    if (w ~ /^--?[A-Za-z0-9]/) { gsub(/-/, "\\-", w); w = "\\fB\\%" w "\\fR" }
    else if (w in argument) w = "\\fI" w "\\fR"
    out = out lead w tail
  }
  return out s
}
# The synopsis, with groff's synopsis macros: the command words, then the options in bold
# (each held together with its value) and the values and arguments in italics, brackets and
# ellipses as they are.
function synopsis(s,    n, t, i, out, lead, core, tail, command_words, joined) {
  n = split(s, t, / +/)
  command_words = 1 + (node == "" ? 0 : split(node, unused, / /))
  out = ".SY " t[1]
  for (i = 2; i <= command_words; i++) out = out "\\ " t[i]
  out = out "\n"
  joined = 0
  for (; i <= n; i++) {
    lead = ""; tail = ""; core = t[i]
    if (match(core, /^\[+/)) { lead = substr(core, 1, RLENGTH); core = substr(core, RLENGTH + 1) }
    if (match(core, /[]]*(\.\.\.)?$/) && RLENGTH > 0) { tail = substr(core, RSTART); core = substr(core, 1, RSTART - 1) }
    if (core ~ /^-/) {
      gsub(/-/, "\\-", core)
      out = out (joined ? " " : "") lead "\\fB" core "\\fR" tail
      # An option's value follows it on the same line.
      joined = tail == "" ? -1 : 1
    } else {
      if (core != "") { argument[core] = 1; core = "\\fI" core "\\fR" }
      out = out (joined == -1 && lead == "" ? "\\ " : joined ? " " : "") lead core tail
      joined = 1
    }
  }
  return out "\n.YS"
}
# "-j, --jobs N" as the tag of an option's entry.
function option_tag(spec,    n, t, i, out) {
  n = split(spec, t, / +/)
  out = ""
  for (i = 1; i <= n; i++) {
    if (t[i] ~ /^-/) { sub(/,$/, "", t[i]); gsub(/-/, "\\-", t[i]); out = out (out == "" ? "" : ", ") "\\fB" t[i] "\\fR" }
    else out = out " \\fI" t[i] "\\fR"
  }
  return out
}
function flush_text() {
  if (text == "") return
  if (item != "") print ".TP\n" item
  else if (paragraphs++ > 0) print ".PP"
  print prose(text)
  text = ""; item = ""
}
function heading(title) {
  flush_text()
  print ".SH " title
  paragraphs = 0
}
BEGIN {
  title = toupper(name); gsub(/-/, "\\-", title)
  printf ".TH %s 1 %s \"kestrovane %s\" \"User Commands\"\n", title, date, version
  # Ragged right, and no word broken across lines: names and options stay whole. The man
  # macros restore hyphenation from register HY after a synopsis or an example.
  print ".nr HY 0\n.nh\n.ad l"
  shown = name; gsub(/-/, "\\-", shown)
  printf ".SH NAME\n%s \\- %s\n", shown, prose(summary)
  part = "usage"
}
part == "usage" && /^Usage: / { usage = substr($0, 8); next }
part == "usage" && /^ *$/ { print ".SH SYNOPSIS\n" synopsis(usage); heading("DESCRIPTION"); part = "description"; next }
part == "usage" { sub(/^ +/, ""); usage = usage " " $0; next }
/^[A-Z][A-Za-z ]*:$/ {
  section = toupper(substr($0, 1, length($0) - 1))
  heading(section)
  part = "entries"
  next
}
/^ *$/ { flush_text(); next }
{
  indent = match($0, /[^ ]/) - 1
  line = substr($0, indent + 1)
  # A new entry: an option or command at two spaces, or a list item deeper in the description.
  starts_entry = part == "entries" ? indent == 2 : indent >= 4 && line ~ /^[^ ]+  +[^ ]/
  if (starts_entry) {
    flush_text()
    spec = line; sub(/  .*/, "", spec)
    text = substr(line, length(spec) + 1); sub(/^ +/, "", text)
    item = section == "OPTIONS" && spec ~ /^-/ ? option_tag(spec) : "\\fB" spec "\\fR"
    # An entry without text yet shows its tag even if no line follows.
    if (text == "") text = " "
  } else {
    if (part == "description" && indent == 2 && item != "") flush_text()
    text = (text == "" || text == " ") ? line : text " " line
  }
}
END { flush_text() }
AWK

rm -rf "$outdir"
mkdir -p "$outdir"
while IFS=$'\x1f' read -r node summary; do
  page=$(page_of "$node")
  words=()
  [[ -n "$node" ]] && read -r -a words <<<"$node"

  see_also=()
  [[ -n "$node" ]] && see_also+=("kestrovane")
  if [[ "$node" == *" "* ]]; then see_also+=("$(page_of "${node% *}")"); fi
  while IFS= read -r child; do see_also+=("$(page_of "${node:+$node }$child")"); done \
    < <(awk -F'\t' -v n="$node" '$1 == "C" && $2 == n { print $3 }' "$work/tree")
  # The commands that read a repository run git.
  if awk -F'\t' -v n="$node" '$1 == "P" && $2 == n && $3 == "REPO_PATH" { found = 1 } END { exit !found }' \
    "$work/tree"; then see_also+=("git"); fi

  {
    "$binary" "${words[@]}" --help |
      awk -v node="$node" -v name="$page" -v summary="${summary%.}" -v date="$date" -v version="$version" \
        "$help_to_roff"
    cat "$includes/common.man"
    [[ -f "$includes/$page.man" ]] && cat "$includes/$page.man"
    echo ".SH SEE ALSO"
    for ((i = 0; i < ${#see_also[@]}; i++)); do
      printf '.BR \\%%%s (1)%s\n' "${see_also[i]//-/\\-}" "$([[ $i -lt $((${#see_also[@]} - 1)) ]] && echo ,)"
    done
  } >"$work/$page.1"
  # Any text beyond ASCII as groff's own escapes, so the page reads the same whatever the locale.
  preconv -e UTF-8 "$work/$page.1" | grep -v '^\.lf ' | gzip -9n >"$outdir/$page.1.gz"
done < <(awk -F'\t' '$1 == "N" { print $2 "\x1f" $3 }' "$work/tree")
