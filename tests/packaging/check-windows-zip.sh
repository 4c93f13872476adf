#!/usr/bin/env bash
# The zip made from a Windows build: one folder holding tavclip.exe, a console program for the
# package's processor that needs no DLL beyond Windows' own, and README.txt, a plain text with CRLF
# line ends that says which package it is and which to take.
# Usage: CPACK=cpack check-windows-zip.sh WINDOWS_BUILD_DIR VERSION PACKAGE   (PACKAGE: win32, win64)
set -euo pipefail
build=$1
version=$2
package=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ -f $build/CPackConfig.cmake && -f $build/tavclip.exe ]] ||
  fail "no Windows build in $build: build it first (cmake --workflow --preset full)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"${CPACK:-cpack}" -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || fail "cpack -G ZIP failed:"$'\n'"$(cat "$scratch/cpack.log")"
shopt -s nullglob
zips=("$scratch"/out/*.zip)
[[ ${#zips[@]} -eq 1 ]] || fail "cpack made ${#zips[@]} zip files"
zip=${zips[0]}
top=tavclip-${version}-${package}
[[ $(basename "$zip") == "$top.zip" ]] || fail "zip named $(basename "$zip")"
echo "$(basename "$zip"): $(stat -c %s "$zip") bytes"
unzip -l "$zip"

entries=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected="$top/README.txt"$'\n'"$top/tavclip.exe"
[[ $entries == "$expected" ]] || fail "zip entries:"$'\n'"$entries"$'\n'"expected:"$'\n'"$expected"
unzip -tq "$zip" >/dev/null || fail "the zip does not test whole"

unzip -q "$zip" -d "$scratch/unpacked"
exe=$scratch/unpacked/$top/tavclip.exe
readme=$scratch/unpacked/$top/README.txt

case $package in
  win32) expected_kind="PE32 executable (console) Intel 80386" ;;
  win64) expected_kind="PE32+ executable (console) x86-64" ;;
  *) fail "unknown package $package" ;;
esac
kind=$(file -b "$exe")
[[ $kind == "$expected_kind"* ]] || fail "tavclip.exe is: $kind"
# The readme promises a program that runs alone: only the system DLLs that every Windows since XP
# has may be imported (the API sets api-ms-win-* came with Windows 7).
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
[[ -n $dlls ]] || fail "objdump lists no imported DLL"
for dll in $dlls; do
  case $dll in
    kernel32.dll | user32.dll | msvcrt.dll) ;;
    *) fail "tavclip.exe needs $dll, which Windows XP does not bring" ;;
  esac
done

lines=$(grep -c '' "$readme")
crlf=$(grep -c $'\r$' "$readme")
[[ $lines -gt 10 && $crlf -eq $lines ]] || fail "README.txt: $crlf of $lines lines end in CRLF"
[[ $(tail -c 2 "$readme" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "README.txt's last line is open"
[[ $(head -n1 "$readme") == "tavclip $version for Windows"$'\r' ]] ||
  fail "README.txt begins: $(head -n1 "$readme")"
! grep -q '@[A-Z_]*@' "$readme" || fail "README.txt holds an unreplaced @VARIABLE@"
grep -q "^This is the $package package" "$readme" || fail "README.txt does not say it is $package"
for other in win32 win64; do
  grep -qF "tavclip-$version-$other.zip" "$readme" || fail "README.txt does not name the $other zip"
done
! LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme" || fail "README.txt is not plain ASCII text"

echo "windows zip ($package): tavclip.exe and README.txt as expected"
