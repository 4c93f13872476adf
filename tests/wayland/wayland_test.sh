#!/usr/bin/env bash
# The native clipboard against a real compositor and real peers. Each group runs on a headless
# sway of its own (see headless-sway.sh), with an Xvfb of its own where X11 is part of the check.
#
#   wayland_test.sh GROUP TAVCLIP PROBE PEER FAKE_COMPOSITOR
#
# GROUP is one of: read, large, serve, lifecycle, stuck, fallback. Every process started here is
# ended by its process id when the group ends, the serving processes the tool leaves behind
# included.
set -u

GROUP=$1
TAVCLIP=$2
PROBE=$3
PEER=$4
FAKE_COMPOSITOR=$5

# sway runs as a user of its own, which only root can create and become.
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the Wayland groups run as root"
  exit 77
fi

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
STORE=$WORK/store
mkdir -p "$STORE"
WESTON_PID=

export LC_ALL=C.UTF-8
unset TAVTRM DISPLAY WAYLAND_DISPLAY

# shellcheck source=../support/clipboard-checks.sh
source "$HERE/../support/clipboard-checks.sh"
# shellcheck source=headless-sway.sh
source "$HERE/headless-sway.sh"

# The serving processes on this group's compositor, and the one of them, waited for briefly.
ServingProcessesHere() {
  [ -n "${WAYLAND_DISPLAY:-}" ] && ServingProcesses "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
}

ServingProcess() {
  AwaitServingProcess "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
}

EndServingProcessesHere() {
  [ -n "${WAYLAND_DISPLAY:-}" ] && EndServingProcesses "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
}

Cleanup() {
  EndPeers
  EndServingProcessesHere
  StopHeadlessSway
  [ -n "$WESTON_PID" ] && EndProcess "$WESTON_PID"
  [ -n "$XVFB_PID" ] && EndProcess "$XVFB_PID"
  rm -rf "$WORK"
}
trap Cleanup EXIT
# A group stopped from outside (ctest's timeout) still ends what it started.
trap 'exit 1' TERM INT HUP

# wl-paste on the group's compositor, bounded: it has no timeout of its own.
Paste() {
  timeout 5 wl-paste "$@"
}

# Whether the selection (or, with -p, the primary selection) has an owner.
HasOwner() {
  Paste "$@" -l >/dev/null 2>&1
}

# Waits until the selection has an owner (or none, with "none").
AwaitSelection() {
  local want=$1 i
  shift
  for i in $(seq 100); do
    if HasOwner "$@"; then [ "$want" = owner ] && return 0; else [ "$want" = none ] && return 0; fi
    sleep 0.05
  done
  Fail "the selection did not come to have $want"
}

# Leaves the selection and the primary selection with no owner.
ClearClipboard() {
  EndPeers
  EndServingProcessesHere
  AwaitSelection none
  AwaitSelection none -p
}

# Puts a file's bytes on the selection with wl-copy, kept in the foreground so that the owner is
# the process started; further arguments go to wl-copy (--primary, --type...).
CopyWithWlCopy() {
  local file=$1
  shift
  setsid wl-copy --foreground "$@" <"$file" >/dev/null 2>&1 &
  STARTED+=($!)
  local primary=
  [[ " $* " == *" --primary "* ]] && primary=-p
  AwaitSelection owner $primary
}

# CopyWithWlCopy on a selection left with no owner first.
CopyAnew() {
  ClearClipboard
  CopyWithWlCopy "$@"
}

# Puts the selection through wayland_peer, which offers exactly the types given.
CopyWithPeer() {
  # Removed first: the shell may look before the new peer's output replaces the last one's.
  rm -f "$WORK/peer.out"
  "$PEER" "$@" >"$WORK/peer.out" 2>&1 &
  STARTED+=($!)
  local i
  for i in $(seq 100); do
    grep -q ready "$WORK/peer.out" 2>/dev/null && return 0
    sleep 0.05
  done
  Fail "wayland_peer $* did not start: $(cat "$WORK/peer.out")"
}

# Starts fake_compositor in MODE at PATH (its output in PATH.out) and waits until it listens; sets
# FAKE_PID.
FAKE_PID=
StartFakeCompositor() {
  local mode=$1 path=$2 i
  "$FAKE_COMPOSITOR" "$mode" "$path" >"$path.out" 2>&1 &
  FAKE_PID=$!
  STARTED+=("$FAKE_PID")
  for i in $(seq 100); do
    grep -q ready "$path.out" 2>/dev/null && return 0
    sleep 0.05
  done
  Fail "fake_compositor $mode did not start: $(cat "$path.out")"
}

# How often the fake compositor at PATH has reported WHAT ("cut", "accepted", "closed"...).
FakeReports() {
  grep -c "^$2\b" "$1.out"
}

# RunTavclipTimed with a bound: a run that takes more than BOUND milliseconds and a second and a
# half more (a loaded machine's margin, still short of the next longer bound the code has) has
# waited on something it should not have.
#   RunTavclipBounded WHAT BOUND ARGS...
RunTavclipBounded() {
  local what=$1 bound=$2 started took
  shift 2
  started=$(Now)
  RunTavclip "$@"
  took=$(($(Now) - started))
  if [ "$took" -le $((bound + 1500)) ]; then
    Pass "$what: tavclip $1 returned after $took ms (bound $bound ms)"
  else
    Fail "$what: tavclip $1 returned after $took ms, past its bound of $bound ms"
  fi
}

# What the program stores for `payload` read through X11 from xclip offering `target`: the rule
# between the clipboard's character sets and the store's is one for both backends, so this is
# what a Wayland read of the same text must store too.
StoreThroughX11() {
  local payload=$1 target=$2 into=$3
  [ -n "$XVFB_PID" ] || StartXvfb
  mkdir -p "$into"
  STORE=$into WriteStore "old"
  local args=(-selection clipboard -i -quiet)
  [ -n "$target" ] && args+=(-t "$target")
  setsid xclip "${args[@]}" <"$payload" >/dev/null 2>&1 &
  local xclip=$! i
  for i in $(seq 100); do
    timeout 5 xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1 && break
    sleep 0.05
  done
  env -u WAYLAND_DISPLAY timeout 10 "$TAVCLIP" GET "$into"
  EndProcess "$xclip"
}

# Text put by wl-copy, and by a peer offering one type at a time, reaches the store cleaned. The
# table gives the peer (wl-copy, or "peer" for wayland_peer with the type named), the payload (a
# printf format), the type, and what is stored: "=VALUE" (a printf format) or "x11:TARGET", the
# store the X11 path makes of the same bytes offered as TARGET (for text beyond ASCII, whose
# stored bytes follow the store's character-set rule).
GroupRead() {
  StartHeadlessSway || exit 1
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "a selection with no owner stores an empty value" ""

  local peer name payload type reference
  while IFS='|' read -r peer name payload type reference; do
    [ -z "$peer" ] && continue
    ClearClipboard
    # shellcheck disable=SC2059
    printf "$payload" >"$WORK/payload"
    if [ "$peer" = wl-copy ]; then
      if [ -n "$type" ]; then CopyWithWlCopy "$WORK/payload" --type "$type"; else CopyWithWlCopy "$WORK/payload"; fi
    else
      CopyWithPeer --bytes "$WORK/payload" "$type"
    fi
    WriteStore "old"
    RunTavclip GET "$STORE"
    case $reference in
      =*)
        # shellcheck disable=SC2059
        ExpectStored "$peer: $name" "$(printf "${reference#=}")"
        ;;
      x11:*)
        StoreThroughX11 "$WORK/payload" "${reference#x11:}" "$WORK/x11store"
        if cmp -s "$STORE/TAVCLIP.INI" "$WORK/x11store/TAVCLIP.INI" &&
          ! grep -q 'Portaretalls=old' "$STORE/TAVCLIP.INI"; then
          Pass "$peer: $name (stored as the X11 path stores it)"
        else
          Fail "$peer: $name: store holds $(od -c "$STORE/TAVCLIP.INI" | head -4), the X11 path stores $(od -c "$WORK/x11store/TAVCLIP.INI" | head -4)"
        fi
        ;;
    esac
  done <<'TABLE'
wl-copy|ascii|Order 17||=Order 17
wl-copy|spaces around and CRLF lines|  one\r\ntwo\r\nthree\r\n  ||=onetwothree
wl-copy|tabs and a run of spaces|a\tb   c||=ab   c
wl-copy|a NUL inside the text ends it|ab\000cd||=ab
wl-copy|utf-8|  caf\303\251 \342\202\254 \360\237\231\202 ||x11:
wl-copy|an image only|\211PNG\r\n\032\n\000\000\000\rIHDR|image/png|=
peer|utf-8 offered only as text/plain;charset=utf-8|caf\303\251 \342\202\254|text/plain;charset=utf-8|x11:
peer|utf-8 offered only as UTF8_STRING|caf\303\251 \342\202\254|UTF8_STRING|x11:
peer|offered only as text/plain, taken as UTF-8|caf\303\251 \342\202\254|text/plain|x11:
peer|latin-1 offered only as STRING|caf\351 na\357ve \327|STRING|x11:STRING
peer|latin-1 offered only as TEXT|caf\351 na\357ve|TEXT|x11:STRING
peer|a type that is not text|caf\303\251|application/octet-stream|=
TABLE

  # Which type is taken when several are offered: the peer answers with the type's own name.
  local offered expected
  while IFS='|' read -r offered expected; do
    [ -z "$offered" ] && continue
    ClearClipboard
    # shellcheck disable=SC2086
    CopyWithPeer $offered
    WriteStore "old"
    RunTavclip GET "$STORE"
    ExpectStored "of \"$offered\", $expected is taken" "$expected"
  done <<'TABLE'
STRING TEXT text/plain UTF8_STRING text/plain;charset=utf-8 image/png|text/plain;charset=utf-8
image/png STRING TEXT text/plain UTF8_STRING|UTF8_STRING
TEXT STRING text/plain|text/plain
TEXT STRING|STRING
image/png TEXT|TEXT
TABLE

  # The primary selection is never read, neither when the selection is empty nor beside it.
  ClearClipboard
  printf 'primary text' >"$WORK/primary"
  CopyWithWlCopy "$WORK/primary" --primary
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "the primary selection alone stores an empty value" ""
  printf 'the selection' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  RunTavclip GET "$STORE"
  ExpectStored "beside the primary selection, the selection is read" "the selection"

  # An empty text, and a read that changes nothing.
  ClearClipboard
  : >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload" --type text/plain
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "an empty text stores an empty value" ""
  ClearClipboard
  printf '  keep me \r\n' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  RunTavclip GET "$STORE"
  RunTavclip GET "$STORE"
  ExpectStored "two reads in a row store the same" "keep me"
  Paste -n >"$WORK/after" 2>/dev/null
  ExpectBytes "the selection holds the same after GET" "$WORK/after" '  keep me \r\n'
}

# 16 MiB from wl-copy, byte for byte through the clipboard's block and cleaned into the store's
# first 1170 characters; a longer text keeps its first 16 MiB.
GroupLarge() {
  StartHeadlessSway || exit 1
  local size=16777216
  head -c 12600000 /dev/urandom | base64 -w 76 | sed 's/$/\r/' | head -c $size >"$WORK/large"
  tr -d '\r\n' <"$WORK/large" | head -c 1170 >"$WORK/large.prefix"
  CopyWithWlCopy "$WORK/large"
  ExpectProbeReads "16 MiB read whole, byte for byte" "$WORK/large"
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "16 MiB stores its cleaned first 1170 characters" "$(cat "$WORK/large.prefix")"

  # Accented text: each part the pipe gives is converted as it arrives, whatever character it
  # cuts.
  ExpectAccentedReads "wl-copy" CopyAnew

  ClearClipboard
  cp "$WORK/large" "$WORK/larger"
  head -c 1000000 /dev/zero | tr '\0' 'x' >>"$WORK/larger"
  CopyWithWlCopy "$WORK/larger"
  ExpectProbeReads "a text over 16 MiB gives its first 16 MiB" "$WORK/large"
  IsRunning "${STARTED[-1]}" && Pass "the owner of a text over 16 MiB lives on" ||
    Fail "the owner of a text over 16 MiB died"
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "a text over 16 MiB stores the line of its first 16 MiB" "$(cat "$WORK/large.prefix")"

  ClearClipboard
  head -c 4194304 /dev/urandom >"$WORK/image"
  CopyWithWlCopy "$WORK/image" --type image/png
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "a 4 MiB image stores an empty value" ""
}

# "SET" puts the stored line on the selection, in every form it offers, and keeps it there after
# the tool has ended.
GroupServe() {
  StartHeadlessSway || exit 1
  WriteStore "  Order 17  "
  RunTavclip SET "$STORE"
  IsRunning "$(ServingProcess)" || Fail "no serving process after SET"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "wl-paste -n pastes the cleaned line after the tool ended" "$WORK/out" 'Order 17'
  Paste -l | sort >"$WORK/out"
  ExpectBytes "every type of a Latin-1 text is offered" "$WORK/out" \
    'STRING\nTEXT\nUTF8_STRING\ntext/plain\ntext/plain;charset=utf-8\n'
  Paste -p -l >/dev/null 2>&1 && Fail "SET set the primary selection too" ||
    Pass "SET leaves the primary selection alone"

  # The line crosses from the store's character set to UTF-8; the same text read back by GET,
  # sent out again by SET, must come out as it went in (é is in every store character set).
  local type
  ClearClipboard
  printf 'caf\303\251 ok' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  RunTavclip GET "$STORE"
  EndPeers
  RunTavclip SET "$STORE"
  for type in text/plain\;charset=utf-8 UTF8_STRING text/plain; do
    Paste -n -t "$type" >"$WORK/out" 2>&1
    ExpectBytes "a text read by GET comes back whole from SET as $type" "$WORK/out" 'caf\303\251 ok'
  done
  for type in STRING TEXT; do
    Paste -n -t "$type" >"$WORK/out" 2>&1
    ExpectBytes "a text read by GET comes back from SET as $type in Latin-1" "$WORK/out" 'caf\351 ok'
  done

  # A text beyond Latin-1 is offered in UTF-8 only: pi, byte 0xE3 of the store's code page 437.
  ClearClipboard
  WriteStore "$(printf '\343 5')"
  RunTavclip SET "$STORE"
  Paste -l | sort >"$WORK/out"
  ExpectBytes "a text beyond Latin-1 is not offered as STRING or TEXT" "$WORK/out" \
    'UTF8_STRING\ntext/plain\ntext/plain;charset=utf-8\n'
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "a text beyond Latin-1 comes back in UTF-8" "$WORK/out" '\317\200 5'

  rm -f "$STORE/TAVCLIP.INI"
  RunTavclip SET "$STORE"
  Paste -n >"$WORK/out" 2>&1
  local rc=$?
  [ "$rc" = 0 ] || Fail "an empty store: wl-paste ended with $rc"
  ExpectBytes "an empty store puts an empty text on the selection" "$WORK/out" ''

  local long
  long=$(head -c 1999 /dev/zero | tr '\0' 'a')
  WriteStore "$long"
  RunTavclip SET "$STORE"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "a stored line of 1999 characters is served whole" "$WORK/out" "$long"

  WriteStore "  Order 17 "
  RunTavclip SET "$STORE"
  mkdir -p "$WORK/other"
  RunTavclip GET "$WORK/other"
  STORE=$WORK/other ExpectStored "GET reads back what SET served" "Order 17"
}

# The serving process: detached from the caller, alive until another client takes the selection.
GroupLifecycle() {
  StartHeadlessSway || exit 1
  WriteStore "first line"
  local child
  ExpectCapturedSetReturns
  child=$(ServingProcess)
  ExpectDetached "$child" "serving process"

  # Requestors that ask and go away at once, many at a time, leave it serving.
  local i requestors=()
  for i in $(seq 10); do
    (timeout 5 wl-paste -n | head -c 0) >/dev/null 2>&1 &
    requestors+=($!)
  done
  wait "${requestors[@]}"
  IsRunning "$child" && Pass "requestors that go away leave the process serving" ||
    Fail "the serving process died after requestors went away"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "the text survives requestors that go away" "$WORK/out" 'first line'

  WriteStore "second line"
  RunTavclip SET "$STORE"
  local second
  AwaitEnd "$child" && Pass "a second SET ends the first serving process" ||
    Fail "the first serving process still runs after a second SET"
  second=$(ServingProcess)
  [ -n "$second" ] && [ "$second" != "$child" ] && IsRunning "$second" ||
    Fail "no new serving process after the second SET"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "the second SET's line is pasted" "$WORK/out" 'second line'

  printf 'from wl-copy' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  AwaitEnd "$second" && Pass "a copy by wl-copy ends the serving process" ||
    Fail "the serving process still runs after a copy by wl-copy"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "wl-copy's text is pasted" "$WORK/out" 'from wl-copy'

  # The compositor going ends the serving process too.
  EndPeers
  RunTavclip SET "$STORE"
  child=$(ServingProcess)
  StopHeadlessSway
  AwaitEnd "$child" && Pass "the serving process ends with the compositor" ||
    Fail "the serving process outlives the compositor"
}

# Owners that never write, a stopped compositor, one whose queue of connections is full, and one
# that stalls in the middle of a message.
GroupStuck() {
  StartHeadlessSway || exit 1
  printf 'never served' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  kill -STOP "${STARTED[-1]}"
  WriteStore "old"
  RunTavclipTimed "an owner that never writes" GET "$STORE"
  ExpectStored "an owner that never writes stores an empty value" ""
  ClearClipboard

  # A transfer that stops after a few bytes costs about a second; one that trickles without end
  # is cut at five seconds (both well inside RunTavclip's bound). Each stores an empty value.
  local mode
  for mode in stall trickle; do
    CopyWithPeer --"$mode" UTF8_STRING
    WriteStore "old"
    RunTavclipTimed "a transfer that does not end ($mode)" GET "$STORE"
    ExpectStored "a transfer that does not end ($mode) stores an empty value" ""
    ClearClipboard
  done

  # A compositor that accepts connections and never answers: GET stores an empty value and SET
  # leaves the selection as it was, each in a bounded time. No X display to fall back to here.
  printf 'keep' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  kill -STOP "$SWAY_PID"
  WriteStore "old"
  RunTavclipTimed "a stopped compositor" GET "$STORE"
  ExpectStored "a stopped compositor: GET stores an empty value" ""
  WriteStore "new"
  RunTavclipTimed "a stopped compositor" SET "$STORE"
  kill -CONT "$SWAY_PID"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "a stopped compositor: SET leaves the selection as it was" "$WORK/out" 'keep'
  [ -z "$(ServingProcessesHere)" ] && Pass "a stopped compositor: SET leaves no process behind" ||
    Fail "a stopped compositor: SET left a process behind"

  # A compositor that stopped while clients kept connecting fills its queue of connections: the
  # connect itself then waits, and must be bounded too.
  StartFakeCompositor full "$WORK/full"
  WriteStore "old"
  WAYLAND_DISPLAY=$WORK/full RunTavclipTimed "a full queue of connections" GET "$STORE"
  ExpectStored "a full queue of connections: GET stores an empty value" ""
  WAYLAND_DISPLAY=$WORK/full RunTavclipTimed "a full queue of connections" SET "$STORE"
  Paste -n >"$WORK/out" 2>&1
  ExpectBytes "a full queue of connections: SET leaves the selection as it was" "$WORK/out" 'keep'

  # A compositor that stalls in the middle of a message: a whole header, then never the body, at
  # each point where the program waits on it. Uncut, the fake compositor is taken for a real one:
  # GET reads its selection and SET serves on it.
  local fake=$WORK/fake-none
  StartFakeCompositor none "$fake"
  WriteStore "old"
  WAYLAND_DISPLAY=$fake RunTavclip GET "$STORE"
  ExpectStored "the fake compositor uncut: GET reads its selection" "from the fake compositor"
  WAYLAND_DISPLAY=$fake RunTavclip SET "$STORE"
  IsRunning "$(AwaitServingProcess "WAYLAND_DISPLAY=$fake")" &&
    [ "$(FakeReports "$fake" set_selection)" = 1 ] &&
    Pass "the fake compositor uncut: SET serves on it" ||
    Fail "the fake compositor uncut: SET does not serve on it: $(cat "$fake.out")"
  EndServingProcesses "WAYLAND_DISPLAY=$fake"
  EndProcess "$FAKE_PID"

  # A cut costs GET, which then stores an empty value, no more than the second of the connect or
  # of the data device's first events; it costs SET, which then leaves nothing serving and the
  # group's selection as it was, no more than the second of the connect or of the set. Where the
  # cut is for SET alone, GET reads the selection. The fake's count of cuts shows that each run
  # met its cut.
  local cut what getCuts stored shown
  while IFS='|' read -r cut what getCuts stored; do
    [ -z "$cut" ] && continue
    fake=$WORK/fake-$cut
    StartFakeCompositor "$cut" "$fake"
    WriteStore "old"
    WAYLAND_DISPLAY=$fake RunTavclipBounded "cut at $what" 1000 GET "$STORE"
    shown="an empty value"
    [ -n "$stored" ] && shown="the selection"
    ExpectStored "cut at $what: GET stores $shown" "$stored"
    [ "$(FakeReports "$fake" cut)" = "$getCuts" ] ||
      Fail "cut at $what: GET met $(FakeReports "$fake" cut) cuts, not $getCuts"
    WriteStore "new"
    WAYLAND_DISPLAY=$fake RunTavclipBounded "cut at $what" 1000 SET "$STORE"
    [ "$(FakeReports "$fake" cut)" = $((getCuts + 1)) ] ||
      Fail "cut at $what: SET did not meet the cut"
    [ -z "$(ServingProcesses "WAYLAND_DISPLAY=$fake")" ] &&
      Pass "cut at $what: SET leaves no process behind" ||
      Fail "cut at $what: SET left a process behind"
    local i
    for i in $(seq 20); do
      [ "$(FakeReports "$fake" accepted)" = "$(FakeReports "$fake" closed)" ] && break
      sleep 0.05
    done
    [ "$(FakeReports "$fake" accepted)" = "$(FakeReports "$fake" closed)" ] &&
      Pass "cut at $what: every connection to the compositor is closed" ||
      Fail "cut at $what: connections left open: $(cat "$fake.out")"
    Paste -n >"$WORK/out" 2>&1
    ExpectBytes "cut at $what: SET leaves the group's selection as it was" "$WORK/out" 'keep'
    EndServingProcesses "WAYLAND_DISPLAY=$fake"
    EndProcess "$FAKE_PID"
  done <<'TABLE'
global|the connect's first registry global|1|
connect-done|the done of the connect's sync|1|
data-offer|the data device's data_offer|1|
offer|the data device's offer(mime)|1|
selection|the data device's selection|1|
set-done|the done of SET's set_selection round trip|0|from the fake compositor
TABLE
}

# Where Wayland cannot serve, the X11 clipboard of DISPLAY does; neither means no clipboard.
GroupFallback() {
  StartXvfb
  printf 'from X11' >"$WORK/payload"
  setsid xclip -selection clipboard -i -quiet <"$WORK/payload" >/dev/null 2>&1 &
  STARTED+=($!)
  local i
  for i in $(seq 100); do
    timeout 5 xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1 && break
    sleep 0.05
  done

  export XDG_RUNTIME_DIR=$WORK/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
  weston --backend=headless-backend.so --socket="tavclip-weston-$$" --idle-time=0 \
    >"$WORK/weston.log" 2>&1 &
  WESTON_PID=$!
  for i in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/tavclip-weston-$$" ] && break
    sleep 0.05
  done
  [ -S "$XDG_RUNTIME_DIR/tavclip-weston-$$" ] || Fail "weston did not start: $(cat "$WORK/weston.log")"

  # Each SET leaves its line on the X11 clipboard for the next row's GET to find.
  local display name onX11="from X11"
  while IFS='|' read -r display name; do
    [ -z "$name" ] && continue
    display=${display//@WORK@/$WORK}
    display=${display//@WESTON@/tavclip-weston-$$}
    WriteStore "old"
    WAYLAND_DISPLAY=$display RunTavclip GET "$STORE"
    ExpectStored "$name: GET reads the X11 clipboard" "$onX11"
    onX11="to X11 ($name)"
    WriteStore "$onX11"
    WAYLAND_DISPLAY=$display RunTavclip SET "$STORE"
    timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
    ExpectBytes "$name: SET puts the line on the X11 clipboard" "$WORK/out" "$onX11"
  done <<'TABLE'
@WORK@/no-such-socket|WAYLAND_DISPLAY naming a missing socket
no-such-socket|WAYLAND_DISPLAY naming a missing socket in XDG_RUNTIME_DIR
|WAYLAND_DISPLAY empty
@WESTON@|a compositor without data-control (weston)
TABLE

  # No Wayland and no X11: no clipboard at all, quietly.
  StartHeadlessSway || exit 1
  printf 'keep' >"$WORK/payload"
  CopyWithWlCopy "$WORK/payload"
  local sway=$WAYLAND_DISPLAY
  WriteStore "old"
  env -u DISPLAY WAYLAND_DISPLAY="$WORK/no-such-socket" "$TAVCLIP" GET "$STORE" >"$WORK/out" 2>&1
  [ $? = 0 ] && [ ! -s "$WORK/out" ] || Fail "GET with neither did not end quietly with 0"
  ExpectStored "neither Wayland nor X11: GET stores an empty value" ""
  WriteStore "new"
  env -u DISPLAY WAYLAND_DISPLAY="$WORK/no-such-socket" "$TAVCLIP" SET "$STORE" >"$WORK/out" 2>&1
  [ $? = 0 ] && [ ! -s "$WORK/out" ] || Fail "SET with neither did not end quietly with 0"
  WAYLAND_DISPLAY=$sway Paste -n >"$WORK/out" 2>&1
  ExpectBytes "neither Wayland nor X11: SET leaves the clipboards as they were" "$WORK/out" 'keep'

  # WAYLAND_DISPLAY unset means no Wayland, even where the library's default name (wayland-0)
  # would find a compositor.
  mkdir -p "$WORK/default-runtime"
  ln -s "$sway" "$WORK/default-runtime/wayland-0"
  WriteStore "old"
  (
    unset WAYLAND_DISPLAY
    XDG_RUNTIME_DIR=$WORK/default-runtime timeout 10 "$TAVCLIP" GET "$STORE"
  ) >"$WORK/out" 2>&1
  [ $? = 0 ] && [ ! -s "$WORK/out" ] || Fail "GET beside a wayland-0 did not end quietly with 0"
  ExpectStored "WAYLAND_DISPLAY unset beside a wayland-0: GET reads the X11 clipboard" "$onX11"

  # Both there: Wayland is chosen.
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "with both, GET reads the Wayland selection" "keep"
}

case $GROUP in
  read) GroupRead ;;
  large) GroupLarge ;;
  serve) GroupServe ;;
  lifecycle) GroupLifecycle ;;
  stuck) GroupStuck ;;
  fallback) GroupFallback ;;
  *)
    echo "unknown group $GROUP"
    exit 2
    ;;
esac
[ "$FAILURES" = 0 ] || exit 1
