#!/usr/bin/env bash
# Both Windows programs as Windows' loader sees them: the PE headers (processor, console subsystem,
# and the subsystem and system versions, which name the oldest Windows that loads them: 5.1 for
# Windows XP, 5.2 for Windows XP x64 / Server 2003 x64), and every function they import, each of
# which must stand in the hand-checked allow-list for that program's processor. The 32-bit program
# must also run on processors without SSE2: none of its instructions names an MMX or SSE register.
# Usage: check-windows-programs.sh X64_BUILD_DIR X86_BUILD_DIR ALLOW_LIST
set -uo pipefail
x64_build=$1
x86_build=$2
allowed=$3
source "$(dirname "$0")/failures.sh"

# The unsigned little-endian number of SIZE bytes at OFFSET of FILE.
number() { od -An -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

# Each row: the program's processor as the allow-list names it, the program, the PE machine
# (0x14c i386, 0x8664 AMD64), the optional header's magic (0x10b PE32, 0x20b PE32+) and the version
# of the oldest Windows it must load on.
while IFS='|' read -r processor exe machine magic version; do
  if [[ ! -f $exe ]]; then
    fail "no $exe: build both Windows programs first (cmake --workflow --preset full)"
    continue
  fi
  pe=$(number "$exe" 60 4)
  [[ $(od -An -c -j "$pe" -N 4 "$exe" | tr -d ' ') == 'PE\0\0' ]] || {
    fail "$exe has no PE signature"
    continue
  }
  optional=$((pe + 24))
  seen_machine=$(printf '0x%x' "$(number "$exe" $((pe + 4)) 2)")
  seen_magic=$(printf '0x%x' "$(number "$exe" "$optional" 2)")
  system=$(printf '%d.%02d' "$(number "$exe" $((optional + 40)) 2)" "$(number "$exe" $((optional + 42)) 2)")
  subsystem_version=$(printf '%d.%02d' "$(number "$exe" $((optional + 48)) 2)" \
    "$(number "$exe" $((optional + 50)) 2)")
  subsystem=$(number "$exe" $((optional + 68)) 2)
  [[ $seen_machine == "$machine" ]] || fail "$exe: machine $seen_machine, expected $machine"
  [[ $seen_magic == "$magic" ]] || fail "$exe: optional header magic $seen_magic, expected $magic"
  [[ $subsystem == 3 ]] || fail "$exe: subsystem $subsystem, expected 3 (console)"
  [[ $subsystem_version == "$version" ]] ||
    fail "$exe: subsystem version $subsystem_version, expected $version"
  [[ $system == "$version" ]] || fail "$exe: operating system version $system, expected $version"

  # objdump lists each imported DLL, then its functions as "address hint name" (an import by
  # ordinal has no name and so matches nothing allowed).
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '
    /DLL Name:/ { dll = $3; next }
    /^$/ { dll = "" }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, ($3 == "" ? "<ordinal>" : $3) }')
  dlls=$(cut -d' ' -f1 <<<"$imports" | sort -u | tr '\n' ' ')
  [[ $dlls == "KERNEL32.dll USER32.dll msvcrt.dll " ]] ||
    fail "$exe imports from: $dlls(expected KERNEL32.dll, USER32.dll and msvcrt.dll)"
  outside=$(awk -v processor="$processor" '
    NR == FNR {
      if (!/^#/) for (i = 3; i <= NF; i++) if ($i == processor) allowed[tolower($1) " " $2] = 1
      next
    }
    !((tolower($1) " " $2) in allowed) { print "  " $0 }' "$allowed" - <<<"$imports")
  [[ -z $outside ]] ||
    fail "$exe imports what $(basename "$allowed") does not allow for $processor:"$'\n'"$outside"
  echo "$exe: machine $seen_machine, magic $seen_magic, subsystem $subsystem_version," \
    "$(wc -l <<<"$imports") functions imported; $(stat -c %s "$exe") bytes"
done <<ROWS
x64|$x64_build/tavclip.exe|0x8664|0x20b|5.02
x86|$x86_build/tavclip.exe|0x14c|0x10b|5.01
ROWS

# The i686 baseline has no SSE or SSE2: an MMX or XMM register in the code means a flag, a library
# or hand-written code asked for more than processors without SSE2 can run.
x86=$x86_build/tavclip.exe
if [[ -f $x86 ]]; then
  code=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$x86")
  [[ $(grep -c '^ *[0-9a-f]*:' <<<"$code") -gt 1000 ]] || fail "objdump disassembled almost nothing"
  vector=$(grep -E '%x?mm[0-9]' <<<"$code" | head -n 5)
  [[ -z $vector ]] || fail "$x86 uses MMX or SSE registers:"$'\n'"$vector"
fi

[[ $failures -eq 0 ]] || exit 1
echo "windows programs: headers, imports and instruction set as allowed"
