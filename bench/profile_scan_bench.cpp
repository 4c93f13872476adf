// Time of a read of the largest store a run reads, MaxStoreBytes of it written out in full in a
// temporary folder, through the scan GET and SET use: ordinary key lines, and the shapes a user of
// a shared folder could plant to make every other user's run slow (one line without "=" in the
// wanted section, one header that never closes, one line of blanks). Each store ends with the
// wanted key, so that the whole file is crossed and what is found can be checked.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/linux/store/file/descriptor.h"
#include "platform/linux/store/file/file_bytes.h"
#include "platform/linux/store/store_bounds.h"
#include "platform/linux/store/store_read.h"
#include "tests/support/files.h"

namespace {

const std::string KeyLine = "\r\nPortaretalls=Order 17\r\n";

// Writes `head`, then `filler` over and over, cut so that `tail` ends the file at MaxStoreBytes.
bool WriteStore(const std::string& path, const std::string& head, const std::string& filler,
                const std::string& tail) {
  const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  std::string block;
  while (block.size() < (1u << 20)) block += filler;
  std::uint64_t left = MaxStoreBytes - head.size() - tail.size();
  bool written = file.fd >= 0 && WriteAll(file.fd, head.data(), head.size());
  while (written && left > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    written = WriteAll(file.fd, block.data(), count);
    left -= count;
  }
  return written && WriteAll(file.fd, tail.data(), tail.size());
}

void ScanStore(benchmark::State& state, const std::string& head, const std::string& filler,
               const std::string& tail = KeyLine) {
  const ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  if (!WriteStore(path, head, filler, tail)) {
    state.SkipWithError("the store could not be written");
    return;
  }
  const Descriptor store(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state) {
    ProfileFindings found;
    bool startsWide = false;
    if (!ScanProfileFile(store.fd, "Usuari", "Portaretalls", 1170, found, startsWide) ||
        found.value != "Order 17" || found.size != MaxStoreBytes) {
      state.SkipWithError("the key at the store's end was not found");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(MaxStoreBytes));
}

// Short key lines, all in the wanted section: every line's name is compared.
void BM_KeyLines(benchmark::State& state) {
  ScanStore(state, "[Usuari]\r\n", "Clau=un valor qualsevol\r\n");
}
BENCHMARK(BM_KeyLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// A key line cut to the whole store with NUL bytes: the planted shape.
void BM_LineWithoutEquals(benchmark::State& state) {
  ScanStore(state, "[Usuari]\r\nPortaretalls", std::string(1, '\0'));
}
BENCHMARK(BM_LineWithoutEquals)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnclosedHeader(benchmark::State& state) {
  ScanStore(state, "[Usuari", "x", "\r\n[Usuari]" + KeyLine);
}
BENCHMARK(BM_UnclosedHeader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlankLine(benchmark::State& state) { ScanStore(state, "[Usuari]\r\n", " \t"); }
BENCHMARK(BM_BlankLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
