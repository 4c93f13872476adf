#!/usr/bin/env bash
# The manual page: groff finds nothing to warn about, man renders it quietly with the sections a
# reader looks for, whatis gets its one-line summary, and every topic a user needs is on the page.
# Usage: check-manual-page.sh PAGE VERSION
set -uo pipefail
page=$1
version=$2
source "$(dirname "$0")/failures.sh"

warnings=$(groff -ww -z -man "$page" 2>&1)
status=$?
[[ $status -eq 0 ]] || fail "groff -ww -z -man exited with $status"
[[ -z $warnings ]] || fail "groff -ww -z -man warns:"$'\n'"$warnings"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# At a terminal's width, as a reader sees it; very wide, so no phrase is broken across lines.
MANWIDTH=80 man --warnings=all -l "$page" >"$scratch/page80" 2>"$scratch/errors80"
status=$?
[[ $status -eq 0 ]] || fail "man -l exited with $status"
[[ ! -s $scratch/errors80 ]] || fail "man -l warns:"$'\n'"$(cat "$scratch/errors80")"
MANWIDTH=1000 man -l "$page" >"$scratch/wide" 2>/dev/null || fail "man -l at width 1000 failed"

for heading in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$heading" "$scratch/page80" || fail "no section $heading in the rendered page"
done

# The footer names the version the build was made from.
tail -n 1 "$scratch/page80" | grep -qF "tavclip $version" ||
  fail "the page's footer does not name tavclip $version: $(tail -n 1 "$scratch/page80")"

summary=$(lexgrog "$page" 2>&1)
[[ $summary == *'"tavclip - '* ]] || fail "whatis would not index the page: $summary"

# What a user must be able to learn from the page, as the rendered text says it.
topics=(
  "tavclip GET [folder]" "tavclip SET [folder]"
  "TAVTRM" "TERM" "TAVCLIP.INI" "[Usuari]" "Portaretalls=" "1170"
  "code 0 to 31" "127 or 255" "spaces at the start and at the end"
  "one pair of quotes" "single or double" "A NUL byte in the text ends it"
  "between double quotes when it is empty, starts with a quote or holds a space, a tab"
  'all store in the folder /srv/share/t 07'
  '$XDG_CONFIG_HOME/tavclip/' "~/.config/tavclip/"
  "A backslash separates folders"
  "renamed over it" "rewritten in place" "protected-symlinks" "advisory lock"
  "A link leads only to what its owner owns" "second hard link" "at most 40 links"
  "No link rule can stop this" "A file-size limit"
  "A store larger than 256 MiB is neither read nor written"
  "a write that would take it past 256 MiB is refused"
  "until another program copies something" "clipboard manager"
  "Without a display" "OEM code page"
  "tavclip-$version-win32.zip" "tavclip-$version-win64.zip" "from Windows XP on"
  "Always 0."
)
for topic in "${topics[@]}"; do
  grep -qF -- "$topic" "$scratch/wide" || fail "the rendered page never says: $topic"
done

[[ $failures -eq 0 ]] || exit 1
echo "manual page: clean, rendered $(wc -l <"$scratch/page80") lines at 80 columns"
