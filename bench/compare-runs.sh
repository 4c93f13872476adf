# What the benchmarks that time whole runs of the program against a peer tool share, to be sourced
# by bash: the clipboard texts they read, each with the locale (and so the code page) it is read
# in; one timed run; the median and spread of a series.
#
#   TEXT_CASES                  "text locale charset" entries: the texts, each in the locale it is
#                               read in and that locale's code page (as glibc names it)
#   WriteText TEXT SIZE FILE    writes SIZE bytes of clipboard text TEXT to FILE (words drawn at
#                               random, tests/support/write-words)
#   StoredLine FILE CHARSET     prints the line GET stores from the clipboard text in FILE
#   Measure FILE COMMAND...     runs COMMAND once (standard input as the caller gives it) and appends
#                               "microseconds peak-KiB" to FILE
#   Summarize FILE              sets MEDIAN, LOW and HIGH (microseconds) and PEAK (the largest peak
#                               resident memory, KiB) of the runs in FILE
#
# Needs awk, iconv and GNU time (/usr/bin/time, Debian package "time").

# Plain ASCII, and the same words with their accents: Catalan in its users' code page, Cyrillic in
# Russian users' and in that of a locale with no language (every letter then a "?").
TEXT_CASES=(
  "ascii C.UTF-8 CP437"
  "catalan ca_ES.UTF-8 CP850"
  "cyrillic ru_RU.UTF-8 CP866"
  "cyrillic C.UTF-8 CP437"
)

# Words of each text. Every accented character is either in the code page or has no look-alike
# there, so that iconv's transliteration (StoredLine) gives what GET stores.
TextWords() {
  case $1 in
    ascii) echo "Order 17 lorem ipsum cafe naive Placa ll aeo aixo tambe que pero canco forca dona mes aixi" ;;
    catalan) echo "Order 17 lorem ipsum café naïve Plaça l·l àèò això també què però cançó força dóna més així" ;;
    cyrillic) echo "Order 17 lorem ipsum Привет мир заказ кофе наивный площадь песня сила дает так" ;;
  esac
}

WriteText() {
  "$(dirname "${BASH_SOURCE[0]}")/../tests/support/write-words" "$2" "$(TextWords "$1")" >"$3"
}

StoredLine() {
  iconv -f UTF-8 -t "$2//TRANSLIT" <"$1" | LC_ALL=C tr -d '\000-\037\177\377' | head -c 1170
}

Measure() {
  local into=$1
  shift
  local begun ended
  begun=$(date +%s%N)
  /usr/bin/time -f %M -o "$into.peak" "$@" >/dev/null 2>&1
  ended=$(date +%s%N)
  echo "$(((ended - begun) / 1000)) $(cat "$into.peak")" >>"$into"
}

MEDIAN=0
LOW=0
HIGH=0
PEAK=0
Summarize() {
  local times
  times=$(awk '{ print $1 }' "$1" | sort -n)
  MEDIAN=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }' <<<"$times")
  LOW=$(head -n 1 <<<"$times")
  HIGH=$(tail -n 1 <<<"$times")
  PEAK=$(awk '{ print $2 }' "$1" | sort -n | tail -n 1)
}
