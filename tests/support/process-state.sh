# shellcheck shell=bash
# What /proc tells of a process, for scripts that watch processes by their ids; to be sourced by
# bash. Safe under `set -euo pipefail`.

# Field N of the process's /proc/PID/stat, numbered as proc(5) numbers them: 3 the state, 4 the
# parent, 6 the session, 22 the start time. Empty for a process that is gone.
#   ProcessStatField PID N
ProcessStatField() {
  local stat='' fields
  # A builtin read, not a process: scans of every process on the machine call this.
  read -r -d '' stat 2>/dev/null <"/proc/$1/stat" || true
  # The command's name (field 2) stands between parentheses and may hold spaces and parentheses of
  # its own: the fields after the last ')' are plain.
  [[ $stat == *')'* ]] || return 0
  read -r -a fields <<<"${stat##*)}"
  echo "${fields[$2 - 3]:-}"
}

# One letter: R, S, T, Z...; empty for a process that is gone.
ProcessState() {
  ProcessStatField "$1" 3
}
