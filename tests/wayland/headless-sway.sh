# A headless sway for tests and benchmarks, to be sourced by bash. sway refuses to run as root, so
# it runs as an unprivileged user made for the purpose (created once, the same for every run),
# with a runtime folder of its own; clients running as root reach it through WAYLAND_DISPLAY set
# to the socket's absolute path.
#
#   StartHeadlessSway     starts one; sets SWAY_PID, SWAY_RUN and exports WAYLAND_DISPLAY
#   StopHeadlessSway      ends it by its id and removes its folder
#
# Needs sway; must run as root.

SWAY_USER=tavclip-sway
SWAY_PID=
SWAY_RUN=

EnsureSwayUser() {
  id "$SWAY_USER" >/dev/null 2>&1 && return 0
  # Groups running side by side may both find the user missing: one creates it, under a lock.
  flock /run/tavclip-sway-user.lock sh -c \
    "id '$SWAY_USER' >/dev/null 2>&1 || useradd -M -d /nonexistent -s /usr/sbin/nologin '$SWAY_USER'"
}

StartHeadlessSway() {
  EnsureSwayUser || return 1
  SWAY_RUN=$(mktemp -d /tmp/tavclip-sway.XXXXXX)
  chown "$SWAY_USER:$SWAY_USER" "$SWAY_RUN"
  chmod 0700 "$SWAY_RUN"
  # The exec line runs once sway listens: it names the socket, written whole by a rename.
  cat >"$SWAY_RUN/config" <<'CONFIG'
xwayland disable
exec sh -c 'printf %s "$WAYLAND_DISPLAY" >"$XDG_RUNTIME_DIR/display.new" && mv "$XDG_RUNTIME_DIR/display.new" "$XDG_RUNTIME_DIR/display"'
CONFIG
  chown "$SWAY_USER:$SWAY_USER" "$SWAY_RUN/config"
  # setpriv changes the user and executes sway itself, so $! is sway's id.
  setpriv --reuid="$SWAY_USER" --regid="$SWAY_USER" --clear-groups \
    env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$SWAY_RUN" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$SWAY_RUN/config" \
    </dev/null >"$SWAY_RUN/log" 2>&1 &
  SWAY_PID=$!
  local i
  for i in $(seq 200); do
    if [ -s "$SWAY_RUN/display" ]; then
      export WAYLAND_DISPLAY="$SWAY_RUN/$(cat "$SWAY_RUN/display")"
      return 0
    fi
    kill -0 "$SWAY_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "sway did not start: $(cat "$SWAY_RUN/log" 2>/dev/null)"
  return 1
}

StopHeadlessSway() {
  if [ -n "$SWAY_PID" ] && kill -0 "$SWAY_PID" 2>/dev/null; then
    kill -CONT "$SWAY_PID" 2>/dev/null
    kill "$SWAY_PID" 2>/dev/null
    local i
    for i in $(seq 40); do
      kill -0 "$SWAY_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$SWAY_PID" 2>/dev/null
    wait "$SWAY_PID" 2>/dev/null
  fi
  SWAY_PID=
  [ -n "$SWAY_RUN" ] && rm -rf "$SWAY_RUN"
  SWAY_RUN=
}
