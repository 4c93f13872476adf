#!/usr/bin/env bash
# `cmake --install` under a fresh prefix puts the program in bin/ and the manual page, plain, in
# share/man/man1/, and nothing else.
# Usage: CMAKE=cmake check-install-rules.sh BUILD_DIR PAGE
set -euo pipefail
build=$1
page=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install failed:"$'\n'"$(cat "$scratch/install.log")"

installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$'./bin/tavclip\n./share/man/man1/tavclip.1'
[[ $installed == "$expected" ]] ||
  fail "installed files differ:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"

[[ -x $prefix/bin/tavclip ]] || fail "bin/tavclip is not executable"
cmp -s "$prefix/bin/tavclip" "$build/tavclip" || fail "bin/tavclip is not the program built"
cmp -s "$prefix/share/man/man1/tavclip.1" "$page" || fail "the installed page is not $page"
found=$(MANPATH=$prefix/share/man man -w tavclip 2>&1) || true
[[ $found == "$prefix/share/man/man1/tavclip.1" ]] || fail "man -w tavclip under the prefix gives: $found"

echo "install rules: bin/tavclip and share/man/man1/tavclip.1 under $prefix"
