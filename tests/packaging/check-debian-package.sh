#!/usr/bin/env bash
# The Debian package made from this build: its control fields, a dependency on the package of every
# library the program links, its files as Debian lays them out (manual page and changelog gzipped,
# the license in a machine-readable copyright file), no error from lintian, and the program,
# unpacked into a scratch root, running quietly with no display. The changelog names its versions
# literally, so a version with no entry of its own fails here.
# Usage: CPACK=cpack check-debian-package.sh BUILD_DIR PAGE VERSION LICENSE CHANGELOG
set -euo pipefail
build=$1
page=$2
version=$3
license=$4
changelog_source=$5
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || fail "cpack -G DEB failed:"$'\n'"$(cat "$scratch/cpack.log")"
shopt -s nullglob
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "cpack made ${#debs[@]} .deb files"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "tavclip_${version}-1_${arch}.deb" ]] || fail "package named $(basename "$deb")"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb -I "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tavclip ]] || fail "Package: $(field Package)"
[[ $(field Version) == "${version}-1" ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ $(head -n1 <<<"$description") == "carry one line of text between the clipboard"* ]] ||
  fail "Description's summary: $(head -n1 <<<"$description")"
[[ $(wc -l <<<"$description") -gt 2 ]] || fail "Description has no long text"

root=$scratch/root
dpkg -x "$deb" "$root"
files=$(cd "$root" && find . ! -type d | sort)
expected=$(printf '%s\n' ./usr/bin/tavclip ./usr/share/doc/tavclip/changelog.Debian.gz \
  ./usr/share/doc/tavclip/copyright ./usr/share/man/man1/tavclip.1.gz)
[[ $files == "$expected" ]] || fail "package files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
program=$root/usr/bin/tavclip
[[ -x $program ]] || fail "usr/bin/tavclip is not executable"
[[ $(stat -c %a "$root/usr/share/man/man1/tavclip.1.gz") == 644 ]] || fail "manual page mode"
gzip -t "$root/usr/share/man/man1/tavclip.1.gz" || fail "the manual page is not gzip data"
zcat "$root/usr/share/man/man1/tavclip.1.gz" | cmp -s - "$page" || fail "the packaged page is not $page"
MANWIDTH=80 man -l "$root/usr/share/man/man1/tavclip.1.gz" >"$scratch/rendered" 2>&1 ||
  fail "the packaged page does not render"
grep -qx NAME "$scratch/rendered" || fail "the packaged page renders without NAME"
! readelf -S "$program" | grep -q '\.debug_' || fail "the packaged program carries debugging data"

# The copyright file states the license of LICENSE, word for word, in Debian's machine-readable
# format; the changelog's latest entry is this version, signed by the package's maintainer.
doc=$root/usr/share/doc/tavclip
copyright=$doc/copyright
format=https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
[[ $(head -n1 "$copyright") == "Format: $format" ]] ||
  fail "copyright does not declare the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat (MIT) license"
# The license paragraph's text, unindented, with " ." lines back to blank ones.
stated=$(sed -n '/^License: Expat$/,/^$/{/^License:/d;s/^ \.$//;s/^ //;p}' "$copyright")
[[ $stated == "$(sed -n '/^Permission is hereby granted/,$p' "$license")" ]] ||
  fail "the license text in copyright differs from $license"
# Every entry of the changelog's source names its version as it is, never a variable the build
# fills in, so the version in project() must have the first entry of its own; the build fills in
# only the maintainer.
entries=$(grep '^[^[:space:]]' "$changelog_source") || fail "$changelog_source has no entry"
literal='^tavclip \([0-9]+(\.[0-9]+)*-[0-9]+\) [a-z]+; urgency=[a-z]+$'
unnamed=$(grep -Ev "$literal" <<<"$entries" || true)
[[ -z $unnamed ]] || fail "$changelog_source has entries that name no literal version:"$'\n'"$unnamed"
[[ $(head -n1 <<<"$entries") == "tavclip (${version}-1) "* ]] ||
  fail "$changelog_source has no entry for $version at its top: $(head -n1 <<<"$entries")"
zcat "$doc/changelog.Debian.gz" >"$scratch/changelog" || fail "changelog.Debian.gz is not gzip data"
! grep -q '@[A-Za-z_]*@' "$scratch/changelog" ||
  fail "the changelog holds an unreplaced variable: $(grep -m1 '@[A-Za-z_]*@' "$scratch/changelog")"
[[ $(head -n1 "$scratch/changelog") == "tavclip (${version}-1) "* ]] ||
  fail "the changelog's latest entry is: $(head -n1 "$scratch/changelog")"
signer=$(sed -n 's/^ -- \(.*\)  [A-Z][a-z][a-z], .*$/\1/p' "$scratch/changelog" | head -n1)
[[ $signer == "$(field Maintainer)" ]] || fail "the changelog's entry is signed by: $signer"
for file in "$doc/copyright" "$doc/changelog.Debian.gz"; do
  [[ $(stat -c %a "$file") == 644 ]] || fail "$file mode $(stat -c %a "$file")"
done

# Debian's own checker: an error fails; what it warns about is shown.
report=$(lintian --fail-on error "$deb" 2>"$scratch/lintian.err") ||
  fail "lintian reports errors:"$'\n'"$report"$'\n'"$(cat "$scratch/lintian.err")"
echo "lintian: ${report:-no tags}"

# Every library the program links must come with the package: the Depends field names, for each
# one, a package of this machine that ships it (libxcb1 for the X11 clipboard, once it links).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
depends=$(field Depends)
declared=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF { print $1 }' | sort -u)
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] || fail "readelf lists no library that the program needs"
patterns=()
for library in $needed; do patterns+=("*/$multiarch/$library"); done
# One search: dpkg reads every package's file list each time it is asked.
shipped=$(dpkg -S "${patterns[@]}" 2>/dev/null || true)
for library in $needed; do
  owners=$(grep -F "/$library" <<<"$shipped" | grep "/$library\$" | cut -d: -f1 | tr ', ' '\n\n' |
    awk 'NF' | sort -u)
  [[ -n $owners ]] || fail "no installed package ships $library"
  grep -qxFf <(echo "$owners") <<<"$declared" ||
    fail "$library (from $(echo $owners)) is not in Depends: $depends"
  echo "needs $library: Depends names $(grep -xFf <(echo "$owners") <<<"$declared" | head -n1)"
done

# The installed program with no display: the clipboard cannot be opened, so GET stores an empty
# line and SET changes nothing; every run ends with 0, prints nothing and leaves no serving process
# behind. The folder holds a space and is passed as one argument, as a shell user quotes it.
store="$scratch/t 07"
mkdir "$store"
before=$'; kept\r\n[Usuari]\r\nPortaretalls=old\r\n'
emptied=$'; kept\r\n[Usuari]\r\nPortaretalls=\r\n'
run_quietly() {
  local status=0 output
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" 2>&1 </dev/null) || status=$?
  [[ $status -eq 0 ]] || fail "tavclip $* exited with $status"
  [[ -z $output ]] || fail "tavclip $* printed: $output"
}
# Each row: the arguments before the folder, and the store after the run.
while IFS='|' read -r verb after; do
  printf '%s' "$before" >"$store/TAVCLIP.INI"
  run_quietly $verb "$store"
  [[ $(cat "$store/TAVCLIP.INI"; echo .) == "${!after}." ]] ||
    fail "after tavclip $verb the store holds:"$'\n'"$(od -c "$store/TAVCLIP.INI")"
done <<'ROWS'
GET|emptied
get|emptied
SET|before
|before
ROWS

# find stumbles on processes that end while it looks: its status says nothing here.
left=($( (find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$program" -printf '%h\n' 2>/dev/null ||
  true) | sed 's|^/proc/||'))
if [[ ${#left[@]} -gt 0 ]]; then
  kill "${left[@]}" 2>/dev/null || true
  fail "tavclip left processes running with no display: ${left[*]}"
fi

echo "debian package: fields, files, dependencies and the installed program as expected"
