// Time of the clipboard's 16 MiB into the store's OEM code page, as GET converts it (within the
// buffer it was received in): text the code page holds, text it holds in part (a "?" every few
// characters), and text it holds none of, words with and without accents drawn at random. The
// single-byte code pages go through their tables, code page 932 through iconv. Each text is timed
// once for each way a block crosses the table (platform/linux/text/codepage_blocks.h), side by
// side, as each processor would convert it: the widest way this one has, and the narrower ones
// others take. Throughput is per byte of UTF-8 read, in wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/text/text_convert.h"
#include "tests/support/block_paths.h"

namespace {

constexpr std::size_t ClipboardBytes = 16u << 20;

// 16 MiB of clipboard text drawn from `words` (UTF-8, separated by spaces), as
// bench/compare-runs.sh writes it for the benchmarks of whole runs: lines of about 76 bytes
// ending in CRLF, a tab now and then between words, the same draw every time. Text drawn at
// random, not one phrase repeated, so that the processor cannot learn where the next character
// of two bytes stands.
std::string DrawText(const std::string& words) {
  std::vector<std::string> list;
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t space = std::min(words.find(' ', at), words.size());
    list.push_back(words.substr(at, space - at));
    at = space + 1;
  }
  std::mt19937 draw(17);
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  std::uniform_int_distribution<int> tab(0, 9);
  std::string text;
  text.reserve(ClipboardBytes + 128);
  while (text.size() < ClipboardBytes) {
    std::string line = list[pick(draw)];
    while (line.size() < 74) line += (tab(draw) == 0 ? "\t" : " ") + list[pick(draw)];
    text += line + "\r\n";
  }
  // Cut at a character's start.
  std::size_t end = ClipboardBytes;
  while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

void ConvertToCodePage(benchmark::State& state, const std::string& words, const char* codePage,
                       BlockPath path) {
  const std::string missing = MissingBlockPath(path);
  if (!missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  LimitBlockPath(path);
  const std::string text = DrawText(words);
  std::size_t questionMarks = 0;
  for (auto _ : state) {
    // A fresh buffer each time, filled (and its pages brought in) outside the time, as the
    // clipboard's reader hands it over.
    state.PauseTiming();
    char* data = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(data, text.c_str(), text.size() + 1);
    state.ResumeTiming();
    const ConvertedText converted =
        ConvertTextInPlace(data, text.size(), "UTF-8", codePage, ClipboardBytes);
    state.PauseTiming();
    if (!converted.data) state.SkipWithError("no converter");
    questionMarks = 0;
    for (std::size_t i = 0; i < converted.length; ++i) questionMarks += converted.data[i] == '?';
    std::free(converted.data);
    state.ResumeTiming();
  }
  state.counters["question_marks"] = static_cast<double>(questionMarks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

const std::string Catalan =
    "Order 17 lorem ipsum caf\xc3\xa9 na\xc3\xafve Pla\xc3\xa7"
    "a l\xc2\xb7l \xc3\xa0\xc3\xa8\xc3\xb2 aix\xc3\xb2 tamb\xc3\xa9 qu\xc3\xa8 per\xc3\xb2 "
    "can\xc3\xa7\xc3\xb3 for\xc3\xa7"
    "a d\xc3\xb3na m\xc3\xa9s aix\xc3\xad";
const std::string Cyrillic =
    "Order 17 lorem ipsum \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
    "\xd0\xbc\xd0\xb8\xd1\x80 "
    "\xd0\xb7\xd0\xb0\xd0\xba\xd0\xb0\xd0\xb7 \xd0\xba\xd0\xbe\xd1\x84\xd0\xb5 "
    "\xd0\xbd\xd0\xb0\xd0\xb8\xd0\xb2\xd0\xbd\xd1\x8b\xd0\xb9 "
    "\xd0\xbf\xd0\xbb\xd0\xbe\xd1\x89\xd0\xb0\xd0\xb4\xd1\x8c "
    "\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f "
    "\xd1\x81\xd0\xb8\xd0\xbb\xd0\xb0 \xd0\xb4\xd0\xb0\xd0\xb5\xd1\x82 \xd1\x82\xd0\xb0\xd0\xba";
const std::string Japanese =
    "Order 17 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
    "\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 "
    "\xe6\x9d\xb1\xe4\xba\xac \xe3\x82\xaf\xe3\x83\xaa\xe3\x83\x83\xe3\x83\x97";

// Each text, into the code page it is measured in.
struct TextCase {
  const char* name;
  std::string words;
  const char* codePage;
};

}  // namespace

int main(int argc, char** argv) {
  const TextCase cases[] = {
      // Catalan users' code page (ca_ES): every character has its byte.
      {"CatalanInto850", Catalan, "CP850"},
      // Russian users' (ru_RU): every character has its byte.
      {"CyrillicInto866", Cyrillic, "CP866"},
      // A locale with no language (C.UTF-8): every letter becomes "?".
      {"CyrillicInto437", Cyrillic, "CP437"},
      // Catalan and Russian into Catalan users' code page: the Cyrillic letters become "?".
      {"MixedInto850", Catalan + " " + Cyrillic, "CP850"},
      // Every character becomes "?".
      {"JapaneseInto437", Japanese, "CP437"},
      // Japanese users' code page: double-byte, through iconv alone.
      {"JapaneseInto932", Japanese, "CP932"},
  };
  for (const TextCase& c : cases) {
    for (const BlockPath path : EveryBlockPath) {
      const std::string name = std::string(c.name) + "/" + BlockPathName(path);
      benchmark::RegisterBenchmark(name.c_str(), ConvertToCodePage, c.words, c.codePage, path)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
