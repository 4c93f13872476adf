// Time of the clipboard's 16 MiB into the store's OEM code page, as GET converts it (within the
// buffer it was received in): text the code page holds, text it holds in part (a "?" every few
// characters), and text it holds none of. The single-byte code pages go through their tables,
// code page 932 through iconv. Throughput is per byte of UTF-8 read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/text/text_convert.h"

namespace {

constexpr std::size_t ClipboardBytes = 16u << 20;

// `phrase` (UTF-8) repeated to 16 MiB, cut at a character's start.
std::string Repeat(const std::string& phrase) {
  std::string text;
  text.reserve(ClipboardBytes + phrase.size());
  while (text.size() < ClipboardBytes) text += phrase;
  std::size_t end = ClipboardBytes;
  while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

void ConvertToCodePage(benchmark::State& state, const std::string& phrase, const char* codePage) {
  const std::string text = Repeat(phrase);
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
    "a l\xc2\xb7l \xc3\xa0\xc3\xa8\xc3\xb2\r\n\t";
const std::string Cyrillic =
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80, "
    "\xd0\xb7\xd0\xb0\xd0\xba\xd0\xb0\xd0\xb7 17\r\n";

const std::string Japanese =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83"
    "\x88";

// Each text, into the code page it is measured in.
struct TextCase {
  const char* name;
  std::string phrase;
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
      {"MixedInto850", Catalan + Cyrillic, "CP850"},
      // Every character becomes "?".
      {"JapaneseInto437", Japanese, "CP437"},
      // Japanese users' code page: double-byte, through iconv alone.
      {"JapaneseInto932", Japanese, "CP932"},
  };
  for (const TextCase& c : cases) {
    benchmark::RegisterBenchmark(c.name, ConvertToCodePage, c.phrase, c.codePage)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
