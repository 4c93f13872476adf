#!/usr/bin/env bash
# The zip made from the Windows build: one folder holding tavclip.exe, a console program that needs
# no DLL beyond Windows' own, and README.txt, a plain text with CRLF line ends.
# Usage: CPACK=cpack check-windows-zip.sh WINDOWS_BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ -f $build/CPackConfig.cmake && -f $build/tavclip.exe ]] ||
  fail "no Windows build in $build: build it first (cmake --workflow --preset windows)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"${CPACK:-cpack}" -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || fail "cpack -G ZIP failed:"$'\n'"$(cat "$scratch/cpack.log")"
shopt -s nullglob
zips=("$scratch"/out/*.zip)
[[ ${#zips[@]} -eq 1 ]] || fail "cpack made ${#zips[@]} zip files"
zip=${zips[0]}
top=tavclip-${version}-win64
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

kind=$(file -b "$exe")
[[ $kind == "PE32+ executable (console) x86-64"* ]] || fail "tavclip.exe is: $kind"
# The readme promises a program that runs alone: only system DLLs may be imported.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
[[ -n $dlls ]] || fail "objdump lists no imported DLL"
for dll in $dlls; do
  case $dll in
    kernel32.dll | user32.dll | msvcrt.dll | api-ms-win-*) ;;
    *) fail "tavclip.exe needs $dll, which Windows does not bring" ;;
  esac
done

lines=$(grep -c '' "$readme")
crlf=$(grep -c $'\r$' "$readme")
[[ $lines -gt 10 && $crlf -eq $lines ]] || fail "README.txt: $crlf of $lines lines end in CRLF"
[[ $(tail -c 2 "$readme" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "README.txt's last line is open"
[[ $(head -n1 "$readme") == "tavclip $version for Windows"$'\r' ]] ||
  fail "README.txt begins: $(head -n1 "$readme")"
! grep -q '@[A-Z_]*@' "$readme" || fail "README.txt holds an unreplaced @VARIABLE@"
! LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme" || fail "README.txt is not plain ASCII text"

echo "windows zip: tavclip.exe and README.txt as expected"
