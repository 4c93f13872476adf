#!/usr/bin/env bash
# The native clipboard against a real X server and real peers. Each group runs on an Xvfb of its
# own, found through -displayfd, so groups may run side by side and no display number is assumed.
#
#   x11_test.sh GROUP TAVCLIP PROBE PEER HAND_OVER STALL_PROXY
#
# GROUP is one of: read, large, serve, lifecycle, stuck, stalled. HAND_OVER is the code's
# X11HandOverMilliseconds: how long the serving child waits for a clipboard manager to answer.
# STALL_PROXY is x11_stall_proxy: a display that stops in the middle of a message.
# Every process started here is ended by its process id when the group ends, the serving children
# the tool leaves behind included.
set -u

GROUP=$1
TAVCLIP=$2
PROBE=$3
PEER=$4
HAND_OVER=$5
STALL_PROXY=$6

WORK=$(mktemp -d)
STORE=$WORK/store
mkdir -p "$STORE"

export LC_ALL=C.UTF-8
unset TAVTRM WAYLAND_DISPLAY

# shellcheck source=../support/clipboard-checks.sh
source "$(dirname "$0")/../support/clipboard-checks.sh"

# The serving children on this group's display.
ServingChildren() {
  ServingProcesses "DISPLAY=$DISPLAY"
}

Cleanup() {
  EndPeers
  [ -n "$XVFB_PID" ] && EndServingProcesses "DISPLAY=$DISPLAY"
  [ -n "$XVFB_PID" ] && EndProcess "$XVFB_PID"
  rm -rf "$WORK"
}
trap Cleanup EXIT
# A group stopped from outside (ctest's timeout) still ends what it started.
trap 'exit 1' TERM INT HUP

# Puts bytes on CLIPBOARD through a peer: xclip or xsel, optionally with xclip's target. The
# peers fork into the background themselves; their process is found as the selection's owner by
# scanning for it, so it can be ended by id.
CopyWithPeer() {
  local peer=$1 file=$2 target=${3:-}
  case $peer in
    xclip)
      if [ -n "$target" ]; then
        setsid xclip -selection clipboard -t "$target" -i -quiet <"$file" >/dev/null 2>&1 &
      else
        setsid xclip -selection clipboard -i -quiet <"$file" >/dev/null 2>&1 &
      fi
      STARTED+=($!)
      ;;
    xsel)
      setsid xsel --nodetach -b -i <"$file" >/dev/null 2>&1 &
      STARTED+=($!)
      ;;
  esac
  AwaitOwner
}

# CopyWithPeer on a clipboard left with no owner first.
CopyAnew() {
  ClearClipboard
  CopyWithPeer "$@"
}

# Waits until CLIPBOARD has an owner, asking the way a careful reader does.
AwaitOwner() {
  local i
  for i in $(seq 100); do
    timeout 5 xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  Fail "no owner appeared on CLIPBOARD"
}

StartXvfb

# Leaves CLIPBOARD with no owner: every peer and serving child of this group ended.
ClearClipboard() {
  EndPeers
  EndServingProcesses "DISPLAY=$DISPLAY"
  local i
  for i in $(seq 40); do
    timeout 5 xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  Fail "CLIPBOARD kept an owner"
}

# The one serving child of this group, waited for briefly.
ServingChild() {
  AwaitServingProcess "DISPLAY=$DISPLAY"
}

# Text put by each peer reaches the store, cleaned; the table gives the peer, what it puts (a
# printf format), the target it offers (empty for its default), the locale the tool runs in, and
# the stored value (a printf format).
GroupRead() {
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "a clipboard with no owner stores an empty value" ""

  local peer name payload target locale expected
  while IFS='|' read -r peer name payload target locale expected; do
    [ -z "$peer" ] && continue
    ClearClipboard
    # shellcheck disable=SC2059
    printf "$payload" >"$WORK/payload"
    CopyWithPeer "$peer" "$WORK/payload" "$target"
    WriteStore "old"
    LC_ALL=$locale RunTavclip GET "$STORE"
    # shellcheck disable=SC2059
    ExpectStored "$peer: $name" "$(printf "$expected")"
  done <<'TABLE'
xclip|ascii|Order 17||C.UTF-8|Order 17
xsel|ascii|Order 17||C.UTF-8|Order 17
xclip|spaces around and CRLF lines|  one\r\ntwo\r\n  ||C.UTF-8|onetwo
xsel|spaces around and CRLF lines|  one\r\ntwo\r\nthree\r\n||C.UTF-8|onetwothree
xclip|tabs and a run of spaces|a\tb   c||C.UTF-8|ab   c
xclip|utf-8 into code page 437, unmappable as ?|  caf\303\251 \342\202\254 \360\237\231\202 ||C.UTF-8|caf\202 ? ?
xsel|utf-8 into code page 437|caf\303\251 \342\202\254||C.UTF-8|caf\202 ?
xclip|latin-1 offered only as STRING|caf\351 na\357ve \327|STRING|C.UTF-8|caf\202 na\213ve ?
xclip|utf-8 in the C locale, code page 437|caf\303\251 \342\202\254 ok||C|caf\202 ? ok
xclip|latin-1 in the C locale|caf\351|STRING|C|caf\202
xclip|offered only as text/plain;charset=utf-8|caf\303\251|text/plain;charset=utf-8|C.UTF-8|caf\202
xsel|catalan in a Latin-1 locale, code page 850|Pla\303\247a l\302\267l \303\240\303\250\303\262||ca_ES.ISO-8859-1|Pla\207a l\372l \205\212\225
xclip|russian in a KOI8-R locale, code page 866|\320\237\321\200\320\270\320\262\320\265\321\202||ru_RU.KOI8-R|\217\340\250\242\245\342
xclip|an image only|\211PNG\r\n\032\n\000\000\000\rIHDR|image/png|C.UTF-8|
xclip|a NUL inside the text ends it|ab\000cd||C.UTF-8|ab
TABLE

  # The store is untouched by a read: the clipboard holds the same afterwards.
  ClearClipboard
  printf '  keep me \r\n' >"$WORK/payload"
  CopyWithPeer xclip "$WORK/payload"
  RunTavclip GET "$STORE"
  RunTavclip GET "$STORE"
  ExpectStored "two reads in a row store the same" "keep me"
  timeout 5 xclip -o -selection clipboard >"$WORK/after" 2>/dev/null
  ExpectBytes "the clipboard holds the same after GET" "$WORK/after" '  keep me \r\n'
}

# Large texts through INCR from both peers. 16 MiB comes whole, byte for byte through the
# clipboard's block, and is cleaned into the store's first 1170 characters. Of a longer text the
# first 16 MiB are kept, as the Windows program keeps them, and the rest is let go without
# breaking the owner: a paste after GET still gives the whole text.
GroupLarge() {
  local limit=16777216 size peer
  head -c 50400000 /dev/urandom | base64 -w 76 | sed 's/$/\r/' | head -c $((64 << 20)) >"$WORK/source"
  for size in $limit $((limit + 1)) $((64 << 20)); do
    head -c "$size" "$WORK/source" >"$WORK/large"
    head -c $limit "$WORK/large" >"$WORK/large.kept"
    tr -d '\r\n' <"$WORK/large" | head -c 1170 >"$WORK/large.prefix"
    for peer in xclip xsel; do
      ClearClipboard
      CopyWithPeer "$peer" "$WORK/large"
      ExpectProbeReads "$peer, $size bytes: the first 16 MiB read byte for byte" "$WORK/large.kept"
      WriteStore "old"
      RunTavclip GET "$STORE"
      ExpectStored "$peer, $size bytes: stores the cleaned first 1170 characters" \
        "$(cat "$WORK/large.prefix")"
      if timeout 30 xclip -o -selection clipboard | cmp -s - "$WORK/large"; then
        Pass "$peer, $size bytes: a paste after GET gives the whole text"
      else
        Fail "$peer, $size bytes: a paste after GET does not give the whole text"
      fi
    done
  done

  # Accented text through INCR: each chunk is converted as it arrives, whatever character its
  # end cuts (xsel's chunks of 4000 bytes cut thousands).
  for peer in xclip xsel; do
    ExpectAccentedReads "$peer" CopyAnew "$peer"
  done

  # An owner whose transfer never ends: GET keeps the first 16 MiB, gives up on the rest within
  # its bound, and leaves the owner nothing to trip over (it would print "error" on writing to a
  # window that has gone). The peer answers in order, so once it has answered TARGETS it has
  # handled everything GET left behind.
  ClearClipboard
  StartPeerHelper endless
  WriteStore "old"
  local begun
  begun=$(Now)
  RunTavclip GET "$STORE"
  ExpectStored "an endless transfer stores the first 1170 characters ($(($(Now) - begun)) ms)" \
    "$(head -c 1170 /dev/zero | tr '\0' x)"
  timeout 5 xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1 ||
    Fail "the owner of an endless transfer no longer answers after GET"
  grep -q error "$WORK/peer.out" && Fail "GET left the owner of an endless transfer writing to a window that had gone" ||
    Pass "GET leaves the owner of an endless transfer serving, without errors"

  # An image large enough to come incrementally is no text either.
  ClearClipboard
  head -c 4194304 /dev/urandom >"$WORK/image"
  CopyWithPeer xclip "$WORK/image" image/png
  WriteStore "old"
  RunTavclip GET "$STORE"
  ExpectStored "a 4 MiB image sent incrementally stores an empty value" ""
}

# "SET" puts the stored line on CLIPBOARD for every peer, in every form it offers, and keeps it
# there after the tool has ended.
GroupServe() {
  WriteStore "  Order 17  "
  RunTavclip SET "$STORE"
  IsRunning "$(ServingChild)" || Fail "no serving child after SET"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "xclip pastes the cleaned line after the tool ended" "$WORK/out" 'Order 17'
  timeout 5 xsel -b -o >"$WORK/out" 2>&1
  ExpectBytes "xsel pastes the cleaned line after the tool ended" "$WORK/out" 'Order 17'
  timeout 5 xclip -o -selection clipboard -t TARGETS | sort >"$WORK/out"
  ExpectBytes "TARGETS lists every form of a Latin-1 text" "$WORK/out" \
    'MULTIPLE\nSAVE_TARGETS\nSTRING\nTARGETS\nTEXT\nTIMESTAMP\nUTF8_STRING\ntext/plain;charset=utf-8\n'

  local target format expected locale stored
  while IFS='|' read -r locale stored target expected; do
    [ -z "$locale" ] && continue
    # shellcheck disable=SC2059
    WriteStore "$(printf "$stored")"
    LC_ALL=$locale RunTavclip SET "$STORE"
    timeout 5 xclip -o -selection clipboard -t "$target" >"$WORK/out" 2>/dev/null
    ExpectBytes "$locale store \"$stored\" pasted as $target" "$WORK/out" "$expected"
  done <<'TABLE'
C.UTF-8|caf\202|UTF8_STRING|caf\303\251
C.UTF-8|caf\202|text/plain;charset=utf-8|caf\303\251
C.UTF-8|caf\202|STRING|caf\351
C.UTF-8|caf\202|TEXT|caf\351
C.UTF-8|\343 5|UTF8_STRING|\317\200 5
C.UTF-8|\343 5|STRING|
ru_RU.KOI8-R|\217\340\250\242\245\342|UTF8_STRING|\320\237\321\200\320\270\320\262\320\265\321\202
C|a\tb\377c|UTF8_STRING|abc
TABLE
  WriteStore "$(printf '\343 5')"
  RunTavclip SET "$STORE"
  timeout 5 xclip -o -selection clipboard -t TARGETS | sort >"$WORK/out"
  ExpectBytes "a text beyond Latin-1 is not offered as STRING or TEXT" "$WORK/out" \
    'MULTIPLE\nSAVE_TARGETS\nTARGETS\nTIMESTAMP\nUTF8_STRING\ntext/plain;charset=utf-8\n'

  rm -f "$STORE/TAVCLIP.INI"
  RunTavclip SET "$STORE"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  local rc=$?
  [ "$rc" = 0 ] || Fail "an empty store: xclip -o ended with $rc"
  ExpectBytes "an empty store puts an empty text on the clipboard" "$WORK/out" ''
  timeout 5 xsel -b -o >"$WORK/out" 2>&1
  ExpectBytes "an empty store: xsel pastes an empty text" "$WORK/out" ''

  local long
  long=$(head -c 1999 /dev/zero | tr '\0' 'a')
  WriteStore "$long"
  RunTavclip SET "$STORE"
  timeout 5 xsel -b -o >"$WORK/out" 2>&1
  ExpectBytes "a stored line of 1999 characters is served whole" "$WORK/out" "$long"

  # The tool reads its own served text back.
  WriteStore "  Order 17 "
  RunTavclip SET "$STORE"
  mkdir -p "$WORK/other"
  RunTavclip GET "$WORK/other"
  STORE=$WORK/other ExpectStored "GET reads back what SET served" "Order 17"

  # A writer that holds the store for longer than a run waits: SET gives up and leaves the
  # clipboard as it was, rather than restore an empty line nobody stored.
  WriteStore "Order 18"
  local held
  exec {held}>>"$STORE/TAVCLIP.INI"
  flock -x "$held"
  RunTavclip SET "$STORE"
  exec {held}>&-
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "a store held by a writer leaves the clipboard as it was" "$WORK/out" 'Order 17'
  RunTavclip SET "$STORE"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "the store let go, SET restores it" "$WORK/out" 'Order 18'
}

# Starts x11_peer in a long-running mode and waits for it to own its selection.
StartPeerHelper() {
  "$PEER" "$@" >"$WORK/peer.out" 2>&1 &
  STARTED+=($!)
  local i
  for i in $(seq 100); do
    grep -q ready "$WORK/peer.out" 2>/dev/null && return 0
    sleep 0.05
  done
  Fail "x11_peer $* did not start"
}

# The serving child: detached from the caller, alive until another client takes the selection,
# and not killed by requestors that vanish.
GroupLifecycle() {
  WriteStore "first line"
  local child
  ExpectCapturedSetReturns
  child=$(ServingChild)
  ExpectDetached "$child" "serving child"

  "$PEER" vanish 5
  "$PEER" vanish 20
  # The child answers in order, so a paste answered now was asked after every vanished request
  # had been handled.
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "the text survives requestors that vanish" "$WORK/out" 'first line'
  IsRunning "$child" && Pass "requestors that ask and vanish leave the child serving" ||
    Fail "the serving child died after requestors vanished"

  WriteStore "second line"
  RunTavclip SET "$STORE"
  local second
  second=$(ServingChild)
  AwaitEnd "$child" && Pass "a second SET ends the first serving child" ||
    Fail "the first serving child still runs after a second SET"
  [ -n "$second" ] && [ "$second" != "$child" ] && IsRunning "$second" ||
    Fail "no new serving child after the second SET"
  timeout 5 xsel -b -o >"$WORK/out" 2>&1
  ExpectBytes "the second SET's line is pasted" "$WORK/out" 'second line'

  printf 'from xclip' >"$WORK/payload"
  setsid xclip -selection clipboard -i -quiet <"$WORK/payload" >/dev/null 2>&1 &
  STARTED+=($!)
  AwaitEnd "$second" && Pass "a peer's copy ends the serving child" ||
    Fail "the serving child still runs after a peer's copy"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "the peer's copy is pasted" "$WORK/out" 'from xclip'

  # A clipboard manager takes the text over, and the child is no longer needed.
  ClearClipboard
  StartPeerHelper manager
  WriteStore "kept by the manager"
  RunTavclip SET "$STORE"
  child=$(ServingChild)
  local i
  for i in $(seq 40); do
    [ -z "$(ServingChildren)" ] && break
    sleep 0.1
  done
  [ -z "$(ServingChildren)" ] && Pass "the serving child ends once a clipboard manager has the text" ||
    Fail "the serving child still runs beside a clipboard manager"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "the clipboard manager pastes the line" "$WORK/out" 'kept by the manager'

  # A manager that refuses the text, answers that it saved it without ever asking for it (as one
  # desktop's window manager does), or never answers, leaves the child to keep serving it. The
  # manager says when it has been asked; a refusal or an answer reaches the child before any later
  # paste. A silent manager shows only once the child's wait for it (HAND_OVER) is over, and half a
  # second more: two pastes after that, the first of which may come before the child has noticed,
  # prove the child outlived it.
  local mode asked
  for mode in refuse unasked silent; do
    ClearClipboard
    StartPeerHelper manager "$mode"
    WriteStore "kept by the child"
    RunTavclip SET "$STORE"
    child=$(ServingChild)
    for i in $(seq 300); do
      grep -q asked "$WORK/peer.out" && break
      sleep 0.1
    done
    grep -q asked "$WORK/peer.out" || Fail "the serving child never asked the manager ($mode)"
    asked=$(Now)
    if [ "$mode" = silent ]; then
      while [ $(($(Now) - asked)) -lt $((HAND_OVER + 500)) ]; do sleep 0.1; done
      timeout 5 xsel -b -o >/dev/null 2>&1
    fi
    timeout 5 xsel -b -o >"$WORK/out" 2>&1
    ExpectBytes "the line is pasted beside a manager that did not take it ($mode)" "$WORK/out" \
      'kept by the child'
    IsRunning "$child" && Pass "a manager that does not take the text ($mode) leaves the child serving" ||
      Fail "the serving child ended beside a manager that did not take the text ($mode)"
  done
}

# Owners that never answer, transfers that stop, servers that never answer, and no display at
# all. Each costs GET an empty value in a bounded time: RunTavclip fails a run that outlasts its
# generous bound, and the time taken is shown, not judged, since a loaded machine stretches it.
GroupStuck() {
  local started pid
  setsid xclip -selection clipboard -i -quiet <<<"never served" >/dev/null 2>&1 &
  pid=$!
  STARTED+=($pid)
  AwaitOwner
  kill -STOP "$pid"
  WriteStore "old"
  started=$(Now)
  RunTavclip GET "$STORE"
  ExpectStored "an owner that never answers stores an empty value ($(($(Now) - started)) ms)" ""
  ClearClipboard

  StartPeerHelper stall
  WriteStore "old"
  started=$(Now)
  RunTavclip GET "$STORE"
  ExpectStored "a transfer that stops stores an empty value ($(($(Now) - started)) ms)" ""
  ClearClipboard

  # A server that accepts connections and never answers them: stopped, as a stalled forward
  # would leave it.
  printf 'kept while stopped' >"$WORK/payload"
  CopyWithPeer xclip "$WORK/payload"
  kill -STOP "$XVFB_PID"
  WriteStore "old"
  started=$(Now)
  RunTavclip GET "$STORE"
  ExpectStored "a stopped X server stores an empty value ($(($(Now) - started)) ms)" ""
  WriteStore "new"
  started=$(Now)
  RunTavclip SET "$STORE"
  Pass "a stopped X server: SET returned ($(($(Now) - started)) ms)"
  kill -CONT "$XVFB_PID"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "a stopped X server: SET leaves the clipboard as it was" "$WORK/out" 'kept while stopped'
  [ -z "$(ServingChildren)" ] && Pass "a stopped X server: SET left no serving child" ||
    Fail "a stopped X server: SET left a serving child"
  ClearClipboard

  printf 'keep' >"$WORK/payload"
  CopyWithPeer xclip "$WORK/payload"
  local display
  for display in unset "" "127.0.0.1:77"; do
    WriteStore "old"
    if [ "$display" = unset ]; then
      env -u DISPLAY "$TAVCLIP" GET "$STORE" >"$WORK/out" 2>&1
    else
      DISPLAY=$display "$TAVCLIP" GET "$STORE" >"$WORK/out" 2>&1
    fi
    [ $? = 0 ] && [ ! -s "$WORK/out" ] || Fail "GET with DISPLAY $display did not end quietly with 0"
    ExpectStored "GET with DISPLAY $display stores an empty value" ""
    WriteStore "new"
    if [ "$display" = unset ]; then
      env -u DISPLAY "$TAVCLIP" SET "$STORE" >"$WORK/out" 2>&1
    else
      DISPLAY=$display "$TAVCLIP" SET "$STORE" >"$WORK/out" 2>&1
    fi
    [ $? = 0 ] && [ ! -s "$WORK/out" ] || Fail "SET with DISPLAY $display did not end quietly with 0"
    timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
    ExpectBytes "SET with DISPLAY $display leaves the clipboard as it was" "$WORK/out" 'keep'
  done
}

# A display that stalls in the middle of a reply, as a frozen ssh -X forward or proxy does: the
# proxy forwards both ways up to a cut inside one of the server's replies, then nothing more, and
# keeps the connection open. libxcb would wait for the rest of that reply for ever. Each row gives
# the text copied (its size), the connection of the run that is cut (1: GET's; 2: the serving
# process's, the run's own being the first), which of that connection's replies longer than 32
# bytes is cut, how many of its bytes get through, and the bound the run must meet: a property
# read ends within the whole read's five seconds, a stalled incremental transfer one second after
# its last whole chunk, and the serving process within the server-reply bound of a request it was
# answering. Each bound has a second or more to spare for a loaded machine, and each is shorter
# than the next longer bound the code has, so a row fails when a cut costs the wrong bound.
GroupStalled() {
  local size connection nth keep bound what display started elapsed child
  while IFS='|' read -r size connection nth keep bound what; do
    [ -z "$size" ] && continue
    ClearClipboard
    head -c "$size" /dev/zero | tr '\0' s >"$WORK/payload"
    CopyWithPeer xclip "$WORK/payload"
    "$STALL_PROXY" "/tmp/.X11-unix/X${DISPLAY#:}" "$connection" "$nth" "$keep" \
      >"$WORK/proxy.out" 2>&1 &
    STARTED+=($!)
    for _ in $(seq 100); do
      display=$(sed -n 's/^display //p' "$WORK/proxy.out")
      [ -n "$display" ] && break
      sleep 0.05
    done
    [ -n "$display" ] || Fail "$what: the proxy did not start"
    if [ "$connection" = 1 ]; then
      WriteStore "old"
      started=$(Now)
      DISPLAY=$display RunTavclip GET "$STORE"
      elapsed=$(($(Now) - started))
      ExpectStored "$what: GET stores an empty value" ""
    else
      WriteStore "served"
      DISPLAY=$display RunTavclip SET "$STORE"
      child=$(AwaitServingProcess "DISPLAY=$display")
      IsRunning "$child" || Fail "$what: no serving process"
      # A request inside MULTIPLE makes the serving process read the requestor's property.
      started=$(Now)
      timeout 15 "$PEER" multiple >"$WORK/multiple.out" 2>&1 &
      STARTED+=($!)
      while IsRunning "$child" && [ $(($(Now) - started)) -lt 15000 ]; do sleep 0.02; done
      elapsed=$(($(Now) - started))
      IsRunning "$child" && Fail "$what: the serving process still waits after $elapsed ms"
    fi
    grep -qx cut "$WORK/proxy.out" || Fail "$what: the proxy never reached its cut"
    [ "$elapsed" -le "$bound" ] && Pass "$what: ended after $elapsed ms (bound $bound ms)" ||
      Fail "$what: ended after $elapsed ms, past its bound of $bound ms"
    EndPeers
  done <<'TABLE'
100000|1|1|20000|7000|cut in the property's first piece
600000|1|2|1000|7000|cut in a later piece of the property
3000000|1|5|50000|2500|cut in an incremental chunk
10|2|1|36|4000|cut in the property of a MULTIPLE request to the serving process
TABLE
}

case $GROUP in
  read) GroupRead ;;
  large) GroupLarge ;;
  serve) GroupServe ;;
  lifecycle) GroupLifecycle ;;
  stuck) GroupStuck ;;
  stalled) GroupStalled ;;
  *)
    echo "unknown group $GROUP"
    exit 2
    ;;
esac
[ "$FAILURES" = 0 ] || exit 1
