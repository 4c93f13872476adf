# Sourced by the checks that report every failure before they end: fail says what failed and counts
# it, and the check ends with `[[ $failures -eq 0 ]] || exit 1`.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
