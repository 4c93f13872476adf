// Time of the clipboard's 16 MiB into the store's OEM code page, as GET converts it: text the code
// page holds, text it holds in part (a "?" every few characters), and text it holds none of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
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
    const ConvertedText converted =
        ConvertText(text.data(), text.size(), "UTF-8", codePage, ClipboardBytes);
    if (!converted.data) state.SkipWithError("no converter");
    questionMarks = 0;
    for (std::size_t i = 0; i < converted.length; ++i) questionMarks += converted.data[i] == '?';
    std::free(converted.data);
  }
  state.counters["question_marks"] = static_cast<double>(questionMarks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// Cyrillic into code page 866: every character has its byte.
void BM_RussianInto866(benchmark::State& state) {
  ConvertToCodePage(
      state, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80 ", "CP866");
}
BENCHMARK(BM_RussianInto866)->Unit(benchmark::kMillisecond);

// Catalan and Russian into code page 850: the Cyrillic letters become "?".
void BM_MixedInto850(benchmark::State& state) {
  ConvertToCodePage(state,
                    "Pla\xc3\xa7"
                    "a l\xc2\xb7l \xc3\xa0\xc3\xa8\xc3\xb2 "
                    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80 ",
                    "CP850");
}
BENCHMARK(BM_MixedInto850)->Unit(benchmark::kMillisecond);

// Japanese into code page 437: every character becomes "?".
void BM_JapaneseInto437(benchmark::State& state) {
  ConvertToCodePage(state,
                    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad"
                    "\xe3\x82\xb9\xe3\x83\x88",
                    "CP437");
}
BENCHMARK(BM_JapaneseInto437)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
