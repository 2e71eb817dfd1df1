#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks what a
# user gets from it, and from `cmake --install`: the file list, the executable
# (stripped, answering --version and --help), the documents, the man pages
# rendering without a warning, and the bash completion completing; and that
# lintian finds nothing to report about the package, not even an info tag.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/kestrovane_${version}_$(dpkg --print-architecture).deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# The files an installation holds below PREFIX: the executable, a man page
# per group and command, and the three completions.
expected_files() {
  local prefix=$1
  {
    echo "$prefix/bin/kestrovane"
    for page in "$build"/packaging/man1/*.1.gz; do echo "$prefix/share/man/man1/${page##*/}"; done
    echo "$prefix/share/bash-completion/completions/kestrovane"
    echo "$prefix/share/zsh/vendor-completions/_kestrovane"
    echo "$prefix/share/fish/vendor_completions.d/kestrovane.fish"
    for doc in README.md.gz changelog.gz copyright; do echo "$prefix/share/doc/kestrovane/$doc"; done
  } | sort
}

check_tree() {
  local root=$1 prefix=$2
  diff <(expected_files "$prefix") <(cd "$root" && find . -type f -printf '/%P\n' | sort) ||
    fail "unexpected files under $root"
  local exe="$root$prefix/bin/kestrovane"
  file "$exe" | grep -q ', stripped' || fail "$exe is not stripped"
  [[ "$("$exe" --help)" == "Usage: kestrovane "* ]] || fail "$exe --help"
  local shown
  shown=$("$exe" --version)
  [[ "$shown" == "kestrovane $version" || "$shown" =~ ^kestrovane\ ${version//./\\.}\ \([0-9a-f]+\)$ ]] ||
    fail "$exe --version printed '$shown'"
  for page in "$root$prefix"/share/man/man1/*.1.gz; do
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "${page##*/} renders with warnings: $warnings"
  done
  local offered
  offered=$(bash --norc --noprofile -c "source '$root$prefix/share/bash-completion/completions/kestrovane'
    COMP_WORDS=(kestrovane identity ''); COMP_CWORD=2; _kestrovane; echo \"\${COMPREPLY[*]}\"")
  [[ "$offered" == "map pull push status" ]] || fail "bash completion offered '$offered'"
  local changelog_version
  changelog_version=$(zcat "$root$prefix/share/doc/kestrovane/changelog.gz" | dpkg-parsechangelog -l - -S Version)
  [[ "$changelog_version" == "$version" ]] ||
    fail "the changelog's latest entry is $changelog_version, the version $version: add an entry to packaging/changelog"
}

echo "== package =="
rm -f "$deb"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
[[ -f "$deb" ]] || fail "no $deb"
dpkg-deb -x "$deb" "$work/deb"
check_tree "$work/deb" /usr
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" =~ (^|, )git($|,) ]] || fail "Depends lacks git: $depends"
[[ "$depends" == *libcurl4* && "$depends" == *libc6* ]] || fail "Depends lacks the shared libraries: $depends"
[[ -n "$(dpkg-deb -f "$deb" Description)" ]] || fail "no Description"
echo "${deb##*/}: Depends: $depends"
lintian --display-info --fail-on error,warning,info "$deb" || fail "lintian reports the tags above"
echo "lintian: no error, warning or info tag"

echo "== cmake --install =="
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
check_tree "$work/prefix" ""
echo "package and installation checked"
