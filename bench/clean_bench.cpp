// Throughput of CleanText on 16 MiB of clipboard-like text: lines ending in CRLF, tabs, runs of
// spaces and bytes 128-254.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "exchange/clean.h"

namespace {

constexpr std::size_t ClipboardBytes = 16u << 20;

std::string MakeClipboardText() {
  std::string text;
  text.reserve(ClipboardBytes);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  while (text.size() < ClipboardBytes) {
    const unsigned kind = next() % 100;
    if (kind < 3) {
      text += "\r\n";
    } else if (kind < 5) {
      text += '\t';
    } else if (kind < 7) {
      text.append(1 + next() % 6, ' ');
    } else if (kind < 10) {
      text += static_cast<char>(128 + next() % 127);
    } else {
      const unsigned length = 1 + next() % 10;
      for (unsigned i = 0; i < length; ++i) text += static_cast<char>('a' + next() % 26);
      text += ' ';
    }
  }
  text.resize(ClipboardBytes);
  return text;
}

void BM_CleanText16MiB(benchmark::State& state) {
  const std::string original = MakeClipboardText();
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    text = original;
    state.ResumeTiming();
    CleanText(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ClipboardBytes));
}
BENCHMARK(BM_CleanText16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

// With --dump-sample FILE, writes the benchmark's text to FILE and exits, so that another cleaner
// can be timed on the very same bytes.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump-sample") {
    const std::string text = MakeClipboardText();
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) return 1;
    return std::fclose(file) == 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
