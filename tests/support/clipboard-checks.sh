# Checks shared by the shell test groups that drive the program against real clipboards, to be
# sourced by bash after setting GROUP (the group's name, for messages), TAVCLIP (the program),
# PROBE (clipboard_probe), WORK (a scratch folder) and STORE (the store folder in it).
#
# FAILURES counts what failed; a group exits non-zero when it is not 0.

# shellcheck source=process-state.sh
source "$(dirname "${BASH_SOURCE[0]}")/process-state.sh"

FAILURES=0

Fail() {
  echo "FAIL [$GROUP] $*"
  FAILURES=$((FAILURES + 1))
}

Pass() {
  echo "ok   [$GROUP] $*"
}

IsRunning() {
  local state
  state=$(ProcessState "$1")
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits up to ten seconds for a process to end: it returns as soon as it has, so only a loaded
# machine ever waits long.
AwaitEnd() {
  local i
  for i in $(seq 100); do
    IsRunning "$1" || return 0
    sleep 0.1
  done
  return 1
}

EndProcess() {
  IsRunning "$1" || return 0
  kill -CONT "$1" 2>/dev/null
  kill "$1" 2>/dev/null
  AwaitEnd "$1" || kill -KILL "$1" 2>/dev/null
}

# Milliseconds since the epoch.
Now() {
  echo $(($(date +%s%N) / 1000000))
}

# Runs the tool; it must print nothing and end with 0 whatever happens.
RunTavclip() {
  local output rc
  output=$(timeout 10 "$TAVCLIP" "$@" 2>&1)
  rc=$?
  [ "$rc" = 0 ] || Fail "tavclip $* ended with $rc"
  [ -z "$output" ] || Fail "tavclip $* printed: $output"
}

# A store file as the profile writer creates it, with one value.
WriteStore() {
  printf '[Usuari]\r\nPortaretalls=%s\r\n' "$1" >"$STORE/TAVCLIP.INI"
}

# Checks that the store file holds exactly one value (compared byte for byte).
ExpectStored() {
  local name=$1 value=$2
  printf '[Usuari]\r\nPortaretalls=%s\r\n' "$value" >"$WORK/expected.ini"
  if cmp -s "$WORK/expected.ini" "$STORE/TAVCLIP.INI"; then
    Pass "$name"
  else
    Fail "$name: store holds $(od -c "$STORE/TAVCLIP.INI" 2>&1 | head -5), expected $(od -c "$WORK/expected.ini" | head -5)"
  fi
}

# Compares a file's bytes with expected bytes given as a printf format.
ExpectBytes() {
  local name=$1 file=$2 format=$3
  # shellcheck disable=SC2059
  printf "$format" >"$WORK/expected.bytes"
  if cmp -s "$WORK/expected.bytes" "$file"; then
    Pass "$name"
  else
    Fail "$name: got $(od -c "$file" | head -3), expected $(od -c "$WORK/expected.bytes" | head -3)"
  fi
}

# Starts an Xvfb of the group's own, found through -displayfd, and exports DISPLAY; sets XVFB_PID.
XVFB_PID=
StartXvfb() {
  local started
  started=$("$(dirname "${BASH_SOURCE[0]}")/start-xvfb") || {
    echo "Xvfb did not start"
    exit 1
  }
  XVFB_PID=${started#* }
  export DISPLAY=${started% *}
}

# Runs the tool as RunTavclip does and shows how long it took. RunTavclip's own ten seconds are the
# bound: a run that hangs fails there, while a loaded machine cannot fail a case that merely ran
# slow (the expected costs are shown in the names, and measured in the benchmarks).
#   RunTavclipTimed WHAT ARGS...   (WHAT names the case, e.g. "an owner that never writes")
RunTavclipTimed() {
  local what=$1 started
  shift
  started=$(Now)
  RunTavclip "$@"
  Pass "$what: tavclip $1 returned after $(($(Now) - started)) ms"
}

# `o=$(tavclip SET STORE 2>&1)`, by a caller holding one more descriptor open, must return at once:
# the process left serving the clipboard holds neither the caller's pipe nor its descriptors.
ExpectCapturedSetReturns() {
  local started rc
  started=$(Now)
  timeout 5 bash -c 'o=$("$1" SET "$2" 2>&1); [ -z "$o" ]' _ "$TAVCLIP" "$STORE" 9>"$WORK/held"
  rc=$?
  [ "$rc" = 0 ] && Pass "o=\$(tavclip SET dir 2>&1) returns ($(($(Now) - started)) ms)" ||
    Fail "o=\$(tavclip SET dir 2>&1) ended with $rc"
}

# The process serving the clipboard is cut loose from its caller: only /dev/null and its one
# socket open, in /, leading its own session.
#   ExpectDetached PID NAME   (NAME: how messages call it)
ExpectDetached() {
  local pid=$1 name=$2 fds
  if ! IsRunning "$pid"; then
    Fail "no $name after SET"
    return
  fi
  fds=$(for fd in /proc/"$pid"/fd/*; do readlink "$fd"; done | sed 's/socket:.*/socket/' | sort | tr '\n' ' ')
  [ "$fds" = "/dev/null /dev/null /dev/null socket " ] &&
    Pass "the $name holds only /dev/null and its socket" || Fail "the $name holds: $fds"
  [ "$(readlink /proc/"$pid"/cwd)" = / ] && Pass "the $name sits in /" ||
    Fail "the $name sits in $(readlink /proc/"$pid"/cwd)"
  local session
  session=$(ProcessStatField "$pid" 6)
  [ "$session" = "$pid" ] && Pass "the $name leads its own session" ||
    Fail "the $name is in session $session"
}

# Texts of 16 MiB with their accents, each read in the locale of its users, whose code page holds
# every character of it, so that iconv's conversion is what the program must make of it:
# "locale|code page|words".
ACCENTED_TEXTS=(
  "ca_ES.UTF-8|CP850|Order 17 lorem ipsum café naïve Plaça l·l àèò això també què però cançó força dóna més així"
  "ru_RU.UTF-8|CP866|Order 17 lorem ipsum Привет мир заказ кофе наивный площадь песня сила дает так"
)

# Each accented text, put on the clipboard by COMMAND (called with the text's file), is read by
# PROBE converted into its code page byte for byte, whichever characters the parts in which it
# arrives cut.
#   ExpectAccentedReads NAME COMMAND...
ExpectAccentedReads() {
  local name=$1 entry locale charset words
  shift
  for entry in "${ACCENTED_TEXTS[@]}"; do
    IFS='|' read -r locale charset words <<<"$entry"
    "$(dirname "${BASH_SOURCE[0]}")/write-words" 16777216 "$words" >"$WORK/accented"
    iconv -f UTF-8 -t "$charset" "$WORK/accented" >"$WORK/accented.stored"
    "$@" "$WORK/accented"
    LC_ALL=$locale ExpectProbeReads "$name: 16 MiB of text for $charset read converted" \
      "$WORK/accented.stored"
  done
}

# What PROBE (clipboard_probe) reads from the clipboard must be exactly FILE's bytes.
#   ExpectProbeReads NAME FILE
ExpectProbeReads() {
  local rc
  "$PROBE" get >"$WORK/probe.read"
  rc=$?
  if [ "$rc" = 0 ] && cmp -s "$2" "$WORK/probe.read"; then
    Pass "$1"
  else
    Fail "$1: the read gave rc $rc and $(stat -c %s "$WORK/probe.read") bytes"
  fi
}

# Processes running TAVCLIP or PROBE whose environment holds ENTRY (say "DISPLAY=:5"): those left
# serving the clipboard, which live in sessions of their own and are nobody's child to wait for.
ServingProcesses() {
  local entry=$1 dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    # -ef compares the files themselves, without a process per candidate: machines running many
    # processes make a readlink each too slow.
    [ "$dir/exe" -ef "$TAVCLIP" ] || [ "$dir/exe" -ef "$PROBE" ] || continue
    [ "$(ProcessState "$pid")" = Z ] && continue
    tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "$entry" || continue
    echo "$pid"
  done
}

# Ends every process ServingProcesses finds for ENTRY.
EndServingProcesses() {
  local pid
  for pid in $(ServingProcesses "$1"); do EndProcess "$pid"; done
}

# The peers a group started (their ids in STARTED), ended.
STARTED=()
EndPeers() {
  local pid
  for pid in "${STARTED[@]}"; do EndProcess "$pid"; done
  STARTED=()
}

# The serving process whose environment holds ENTRY, waited for briefly.
AwaitServingProcess() {
  local i found
  for i in $(seq 20); do
    found=$(ServingProcesses "$1")
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
    sleep 0.1
  done
}
