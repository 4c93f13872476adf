#!/usr/bin/env bash
# The native clipboard on real desktops, with a GTK 3 window (gtk_peer.py) on the other side:
# GNOME's compositor (mutter, nested on an Xvfb), KDE's (kwin_wayland on a virtual output) and
# weston (nested on an Xvfb), each run as an unprivileged user; and plain X11 beside a clipboard
# manager that speaks the clipboard-manager protocol (xfsettingsd) and one that does not
# (parcellite).
#
#   desktop_test.sh GROUP TAVCLIP
#
# GROUP is one of: gnome, kde, weston, xfsettingsd, parcellite. Every process started here is
# ended by its process id when the group ends: the compositor with what it started, the managers
# with their buses, and the serving processes the tool leaves behind.
set -u

GROUP=$1
TAVCLIP=$2
# The serving processes are the tool's alone here: no probe.
PROBE=

# The compositors run as a user of their own, which only root can create and become.
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the desktop groups run as root"
  exit 77
fi

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
STORE=$WORK/store
mkdir -p "$STORE" "$WORK/home" "$WORK/runtime"
chmod 0700 "$WORK/runtime"

export LC_ALL=C.UTF-8
unset TAVTRM DISPLAY WAYLAND_DISPLAY

# shellcheck source=../support/clipboard-checks.sh
source "$HERE/../support/clipboard-checks.sh"

DESKTOP_USER=tavclip-desktop
DESKTOP_RUN=
DESKTOP_PID=
# The ready script's process (see MakeDesktopFolder).
HOLDER_PID=
# Each desktop or manager: its session bus's process (dbus-run-session) and the program in it.
SESSIONS=()
# The Xvfb a compositor is nested on, and the compositor's window there.
HOST_DISPLAY=
HOST_WINDOW=
# How this group's GTK window is reached and when it acts (see gtk_peer.py), how the clipboard is
# read to see that a copy has arrived, and the environment entry that marks the serving processes.
PEER_ON=()
COPY_WHEN=
PASTE_WHEN=
READ=()
SERVING_ENTRY=

ServingProcessesHere() {
  [ -n "$SERVING_ENTRY" ] && ServingProcesses "$SERVING_ENTRY"
}

EndServingProcessesHere() {
  [ -n "$SERVING_ENTRY" ] && EndServingProcesses "$SERVING_ENTRY"
}

# Every process below PID, parents before their children.
Descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    Descendants "$child"
  done
}

# Ends the program of each session, then whatever it or the bus started that outlived it, then
# the session itself.
EndSessions() {
  local entry session program pid left
  for entry in "${SESSIONS[@]}"; do
    session=${entry% *}
    program=${entry#* }
    left=$(Descendants "$session")
    EndProcess "$program"
    for pid in $left; do EndProcess "$pid"; done
    EndProcess "$session"
    wait "$session" 2>/dev/null
  done
  SESSIONS=()
}

Cleanup() {
  EndPeers
  EndServingProcessesHere
  EndSessions
  [ -n "$HOLDER_PID" ] && EndProcess "$HOLDER_PID"
  [ -n "$XVFB_PID" ] && EndProcess "$XVFB_PID"
  rm -rf "$WORK"
  [ -n "$DESKTOP_RUN" ] && rm -rf "$DESKTOP_RUN"
}
trap Cleanup EXIT
# A group stopped from outside (ctest's timeout) still ends what it started.
trap 'exit 1' TERM INT HUP

EnsureDesktopUser() {
  id "$DESKTOP_USER" >/dev/null 2>&1 && return 0
  # Groups running side by side may both find the user missing: one creates it, under a lock.
  flock /run/tavclip-desktop-user.lock sh -c "id '$DESKTOP_USER' >/dev/null 2>&1 ||
    useradd -M -r -d /nonexistent -s /usr/sbin/nologin '$DESKTOP_USER'"
}

# The desktop user's runtime folder, with a HOME in it and the script the compositor starts once
# it takes clients: it leaves the environment the compositor gives its clients in a file, and
# stays, since mutter ends when the command it was given ends. KWin starts it detached from
# itself, so it leaves its id too.
MakeDesktopFolder() {
  EnsureDesktopUser || exit 1
  DESKTOP_RUN=$(mktemp -d /tmp/tavclip-desktop.XXXXXX)
  mkdir "$DESKTOP_RUN/home"
  cat >"$DESKTOP_RUN/ready" <<'READY'
#!/bin/sh
echo $$ >"$XDG_RUNTIME_DIR/holder"
env >"$XDG_RUNTIME_DIR/env.new" && mv "$XDG_RUNTIME_DIR/env.new" "$XDG_RUNTIME_DIR/env"
exec sleep 600
READY
  chmod 0755 "$DESKTOP_RUN/ready"
  chmod 0700 "$DESKTOP_RUN"
}

# Runs COMMAND as the desktop user in a session bus of its own, nested on HOST_DISPLAY when there
# is one, and waits for it to start the ready script. Sets DESKTOP_WAYLAND (the socket's full path,
# for root's clients) and DESKTOP_X11 (its Xwayland's display).
#   StartDesktop NAME COMMAND...
StartDesktop() {
  local name=$1
  shift
  chown -R "$DESKTOP_USER:$DESKTOP_USER" "$DESKTOP_RUN"
  local nested=()
  [ -n "$HOST_DISPLAY" ] && nested=(DISPLAY="$HOST_DISPLAY")
  # setpriv and env each execute the next, so $! is the session's; the shell the session starts
  # leaves its id and executes the compositor, so that id is the compositor's.
  setpriv --reuid="$DESKTOP_USER" --regid="$DESKTOP_USER" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$DESKTOP_RUN/home" XDG_RUNTIME_DIR="$DESKTOP_RUN" \
    NO_AT_BRIDGE=1 "${nested[@]}" \
    dbus-run-session -- sh -c 'echo $$ >"$XDG_RUNTIME_DIR/program"; exec "$@"' sh "$@" \
    </dev/null >"$DESKTOP_RUN/log" 2>&1 &
  local session=$! i
  for i in $(seq 300); do
    [ -s "$DESKTOP_RUN/env" ] && break
    IsRunning "$session" || break
    sleep 0.1
  done
  DESKTOP_PID=$(cat "$DESKTOP_RUN/program" 2>/dev/null)
  SESSIONS+=("$session $DESKTOP_PID")
  HOLDER_PID=$(cat "$DESKTOP_RUN/holder" 2>/dev/null)
  if [ ! -s "$DESKTOP_RUN/env" ]; then
    echo "$name did not start: $(tail -20 "$DESKTOP_RUN/log")"
    exit 1
  fi
  DESKTOP_WAYLAND=$DESKTOP_RUN/$(sed -n 's/^WAYLAND_DISPLAY=//p' "$DESKTOP_RUN/env")
  DESKTOP_X11=$(sed -n 's/^DISPLAY=//p' "$DESKTOP_RUN/env")
  echo "$name started"
}

# A compositor's Xwayland lets in only its own user (weston's) or holders of its cookie (mutter's):
# the desktop user lets root in, as a user would let in a tool run as root.
LetRootIntoXwayland() {
  setpriv --reuid="$DESKTOP_USER" --regid="$DESKTOP_USER" --clear-groups \
    env -i PATH=/usr/bin:/bin DISPLAY="$DESKTOP_X11" \
    XAUTHORITY="$(sed -n 's/^XAUTHORITY=//p' "$DESKTOP_RUN/env")" \
    timeout 10 xhost +si:localuser:root >/dev/null || {
    echo "xhost on $DESKTOP_X11 failed"
    exit 1
  }
}

# A compositor nested on an Xvfb takes that server's keyboard while its window has the focus.
StartHostXvfb() {
  StartXvfb
  HOST_DISPLAY=$DISPLAY
  unset DISPLAY
}

AwaitHostWindow() {
  local i
  for i in $(seq 100); do
    HOST_WINDOW=$(DISPLAY=$HOST_DISPLAY xwininfo -root -children | awk '/^ +0x/ {print $1; exit}')
    [ -n "$HOST_WINDOW" ] && return 0
    sleep 0.1
  done
  echo "the compositor's window never appeared on $HOST_DISPLAY"
  exit 1
}

PressKey() {
  DISPLAY=$HOST_DISPLAY timeout 5 xdotool windowfocus --sync "$HOST_WINDOW" key c
}

# Starts gtk_peer.py with ARGS on this group's desktop; its lines go to peer.out.
StartGtkPeer() {
  # Removed first: the shell may look before the new peer's output replaces the last one's.
  rm -f "$WORK/peer.out"
  env "${PEER_ON[@]}" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" NO_AT_BRIDGE=1 \
    GSETTINGS_BACKEND=memory /usr/bin/python3 "$HERE/gtk_peer.py" "$@" >"$WORK/peer.out" 2>&1 &
  STARTED+=($!)
}

# Waits up to ten seconds for the peer to print LINE.
AwaitPeerSays() {
  local i
  for i in $(seq 100); do
    grep -qxF "$1" "$WORK/peer.out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The GTK window copies TEXT as a user would, and the clipboard shows it.
CopyInGtk() {
  local text=$1
  StartGtkPeer copy "$text" "$COPY_WHEN"
  if [ "$COPY_WHEN" = key ]; then
    AwaitPeerSays active || Fail "the GTK window never got the focus: $(cat "$WORK/peer.out")"
    PressKey
  fi
  AwaitPeerSays copied || Fail "the GTK window never copied: $(cat "$WORK/peer.out")"
  # The copy may reach the other side of the compositor a little later.
  local started
  started=$(Now)
  while [ $(($(Now) - started)) -lt 10000 ]; do
    [ "$("${READ[@]}" 2>/dev/null)" = "$text" ] && return 0
    sleep 0.1
  done
  echo "note: ${READ[*]} never read the GTK window's copy"
}

# A GTK window opened now pastes TEXT within ten seconds.
ExpectGtkPastes() {
  local name=$1 expected
  expected=$(printf %s "$2" | od -An -tx1 -v | tr -d ' \n')
  StartGtkPeer paste "$PASTE_WHEN"
  if AwaitPeerSays "pasted $expected"; then
    Pass "$name"
  else
    local serving=ended last
    [ -n "$(ServingProcessesHere)" ] && serving=runs
    last=$(sed -n 's/^pasted //p' "$WORK/peer.out" | tail -1)
    case $last in
      "") last="an empty text" ;;
      none) last="no text" ;;
    esac
    grep -q '^pasted' "$WORK/peer.out" || last="nothing: $(head -c 300 "$WORK/peer.out")"
    Fail "$name: the window pasted $last, not $expected (the serving process $serving)"
  fi
  EndProcess "${STARTED[-1]}"
}

# The two lines the checks carry: the locale the tool runs in, what the line is, its text (a printf
# format in LINE_FORMAT, the bytes in LINE_TEXT) and what is stored. In a Catalan locale the store
# holds code page 850.
#   UseLine catalan|plain
UseLine() {
  local stored
  case $1 in
    catalan)
      LINE_LOCALE=ca_ES.UTF-8
      LINE_NAME="Catalan, stored in code page 850"
      LINE_FORMAT='Pla\303\247a l\302\267l \303\240\303\250\303\262 can\303\247\303\263'
      stored='Pla\207a l\372l \205\212\225 can\207\242'
      ;;
    plain)
      LINE_LOCALE=C.UTF-8
      LINE_NAME=plain
      LINE_FORMAT='Order 17'
      stored='Order 17'
      ;;
  esac
  # shellcheck disable=SC2059
  LINE_TEXT=$(printf "$LINE_FORMAT")
  # shellcheck disable=SC2059
  LINE_STORED=$(printf "$stored")
}

# The GTK window copies the line, and GET stores it.
#   GetGtkCopy WHERE   (WHERE: how messages name the desktop)
GetGtkCopy() {
  # The windows of the last check own nothing by now: the last SET took the clipboard.
  EndPeers
  CopyInGtk "$LINE_TEXT"
  WriteStore "old"
  LC_ALL=$LINE_LOCALE RunTavclip GET "$STORE"
  ExpectStored "$1: GET stores the line a GTK window copied ($LINE_NAME)" "$LINE_STORED"
}

# SET serves the line from the store, in place of a text a GTK window copied just before (which
# neither line is): a SET that did nothing cannot pass. The windows that copied stay open, as
# applications do: when a Wayland selection goes with its window just as SET takes the X11 one,
# weston's Xwayland window manager takes the X11 one back and asks itself for the text until
# Xwayland and weston end; and parcellite asks the owner for the text again and again, and an owner
# that goes while asked can leave it waiting.
SetLine() {
  CopyInGtk "before SET"
  WriteStore "$LINE_STORED"
  LC_ALL=$LINE_LOCALE RunTavclip SET "$STORE"
}

# GET starts from a clipboard holding the other line, or nothing: a copy that did not reach the
# clipboard cannot pass.
ExchangeWithGtk() {
  local line
  for line in catalan plain; do
    UseLine "$line"
    GetGtkCopy "$1"
    SetLine
    ExpectGtkPastes "$1: after SET a GTK window pastes the line ($LINE_NAME)" "$LINE_TEXT"
  done
  IsRunning "$DESKTOP_PID" && Pass "$1: the compositor outlives the checks" ||
    Fail "$1: the compositor ended during the checks: $(tail -30 "$DESKTOP_RUN/log")"
}

# On a compositor nested on HOST_DISPLAY and offering no data-control, the tool goes through its
# Xwayland, with the environment the compositor gives its clients; the GTK window is a Wayland
# client, which copies on a key press from the host's keyboard.
ExchangeThroughXwayland() {
  AwaitHostWindow
  LetRootIntoXwayland
  export DISPLAY=$DESKTOP_X11 WAYLAND_DISPLAY=$DESKTOP_WAYLAND
  PEER_ON=(GDK_BACKEND=wayland WAYLAND_DISPLAY="$DESKTOP_WAYLAND")
  COPY_WHEN=key
  PASTE_WHEN=active
  READ=(timeout 5 xclip -o -selection clipboard)
  SERVING_ENTRY=DISPLAY=$DISPLAY
  ExchangeWithGtk "$1"
}

# GNOME: mutter offers no data-control.
GroupGnome() {
  StartHostXvfb
  MakeDesktopFolder
  StartDesktop mutter mutter --nested --wayland --wayland-display=tavclip -- "$DESKTOP_RUN/ready"
  ExchangeThroughXwayland GNOME
}

# KDE: KWin offers data-control. No DISPLAY, so that only data-control can pass. KWin's seat
# takes no keys from outside: the newest window has the focus, and copies with its serial.
GroupKde() {
  MakeDesktopFolder
  # The installed binary carries a file capability that cannot be taken up in a container; a copy
  # has none.
  cp /usr/bin/kwin_wayland "$DESKTOP_RUN/kwin_wayland"
  StartDesktop kwin_wayland "$DESKTOP_RUN/kwin_wayland" --virtual --xwayland --socket=tavclip \
    "$DESKTOP_RUN/ready"
  export WAYLAND_DISPLAY=$DESKTOP_WAYLAND
  PEER_ON=(GDK_BACKEND=wayland WAYLAND_DISPLAY="$DESKTOP_WAYLAND")
  COPY_WHEN=active
  PASTE_WHEN=active
  READ=(timeout 5 wl-paste -n)
  SERVING_ENTRY=WAYLAND_DISPLAY=$WAYLAND_DISPLAY
  ExchangeWithGtk KDE
}

# weston: no data-control either. Its Xwayland window manager owns CLIPBOARD_MANAGER and answers
# SAVE_TARGETS without fetching the text: the line must stay served all the same.
GroupWeston() {
  StartHostXvfb
  MakeDesktopFolder
  printf '[autolaunch]\npath=%s\n' "$DESKTOP_RUN/ready" >"$DESKTOP_RUN/weston.ini"
  StartDesktop weston weston --config="$DESKTOP_RUN/weston.ini" --backend=x11-backend.so \
    --xwayland --socket=tavclip --idle-time=0
  ExchangeThroughXwayland weston
}

# A clipboard manager on this group's Xvfb, as root, with a session bus and a HOME of its own.
StartManager() {
  mkdir -p "$WORK/manager-home"
  env HOME="$WORK/manager-home" NO_AT_BRIDGE=1 \
    dbus-run-session -- sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$WORK/manager.pid" "$@" \
    </dev/null >"$WORK/manager.log" 2>&1 &
  local session=$! i
  for i in $(seq 100); do
    [ -s "$WORK/manager.pid" ] && break
    sleep 0.05
  done
  SESSIONS+=("$session $(cat "$WORK/manager.pid")")
}

# The window that owns SELECTION, in hex; 0x0 for none.
SelectionOwner() {
  env "${PEER_ON[@]}" /usr/bin/python3 "$HERE/gtk_peer.py" owner "$1"
}

# Plain X11: a GTK window on the Xvfb, whose keyboard is not needed.
StartPlainX11() {
  StartXvfb
  PEER_ON=(GDK_BACKEND=x11 DISPLAY="$DISPLAY")
  COPY_WHEN=now
  PASTE_WHEN=now
  READ=(timeout 5 xclip -o -selection clipboard)
  SERVING_ENTRY=DISPLAY=$DISPLAY
}

# xfsettingsd owns CLIPBOARD_MANAGER and takes the text when asked: the serving process ends, and
# the line stays pasteable from the manager.
GroupXfsettingsd() {
  StartPlainX11
  StartManager xfsettingsd --disable-wm-check
  local i
  for i in $(seq 100); do
    [ "$(SelectionOwner CLIPBOARD_MANAGER)" != 0x0 ] && break
    sleep 0.1
  done
  [ "$(SelectionOwner CLIPBOARD_MANAGER)" != 0x0 ] || {
    echo "xfsettingsd never took CLIPBOARD_MANAGER: $(cat "$WORK/manager.log")"
    exit 1
  }
  UseLine plain
  GetGtkCopy "beside xfsettingsd"

  # Taken over: no serving process left, and the manager's window owns CLIPBOARD.
  UseLine catalan
  SetLine
  local manager
  manager=$(SelectionOwner CLIPBOARD_MANAGER)
  for i in $(seq 100); do
    [ -z "$(ServingProcessesHere)" ] && [ "$(SelectionOwner CLIPBOARD)" = "$manager" ] && break
    sleep 0.1
  done
  if [ -z "$(ServingProcessesHere)" ] && [ "$(SelectionOwner CLIPBOARD)" = "$manager" ]; then
    Pass "xfsettingsd takes the line over: it owns CLIPBOARD, and the serving process has ended"
  else
    Fail "xfsettingsd did not take the line over: serving processes '$(ServingProcessesHere)'," \
      "CLIPBOARD owned by $(SelectionOwner CLIPBOARD), the manager's window $manager"
  fi
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "xfsettingsd holds the line: xclip pastes it" "$WORK/out" "$LINE_FORMAT"
  ExpectGtkPastes "xfsettingsd holds the line: a GTK window pastes it" "$LINE_TEXT"
}

# parcellite keeps a history of the clipboard but does not speak the protocol: the serving process
# stays, and the line is pasted from it.
GroupParcellite() {
  StartPlainX11
  StartManager parcellite --no-icon
  local history=$WORK/manager-home/.local/share/parcellite/history i
  for i in $(seq 100); do
    DISPLAY=$DISPLAY xwininfo -root -children | grep -q '"parcellite"' && break
    sleep 0.1
  done
  DISPLAY=$DISPLAY xwininfo -root -children | grep -q '"parcellite"' || {
    echo "parcellite never opened its window: $(cat "$WORK/manager.log")"
    exit 1
  }
  [ "$(SelectionOwner CLIPBOARD_MANAGER)" = 0x0 ] &&
    Pass "parcellite does not own CLIPBOARD_MANAGER" || Fail "parcellite owns CLIPBOARD_MANAGER"
  UseLine plain
  GetGtkCopy "beside parcellite"

  # The line is looked for in parcellite's history after SET: once parcellite has it, parcellite
  # has done what it does with a new text.
  UseLine catalan
  SetLine
  local child
  child=$(AwaitServingProcess "$SERVING_ENTRY")
  for i in $(seq 100); do
    grep -aqF "$LINE_TEXT" "$history" 2>/dev/null && break
    sleep 0.1
  done
  grep -aqF "$LINE_TEXT" "$history" 2>/dev/null && Pass "parcellite records the line SET served" ||
    Fail "parcellite never recorded the line SET served"
  IsRunning "$child" && Pass "parcellite leaves the serving process serving" ||
    Fail "the serving process ended beside parcellite"
  ExpectGtkPastes "beside parcellite, a GTK window pastes the line" "$LINE_TEXT"
  timeout 5 xclip -o -selection clipboard >"$WORK/out" 2>&1
  ExpectBytes "beside parcellite, xclip pastes the line" "$WORK/out" "$LINE_FORMAT"
  IsRunning "$child" && Pass "the serving process still serves after the pastes" ||
    Fail "the serving process ended after the pastes"
}

case $GROUP in
  gnome) GroupGnome ;;
  kde) GroupKde ;;
  weston) GroupWeston ;;
  xfsettingsd) GroupXfsettingsd ;;
  parcellite) GroupParcellite ;;
  *)
    echo "unknown group $GROUP"
    exit 2
    ;;
esac
[ "$FAILURES" = 0 ] || exit 1
