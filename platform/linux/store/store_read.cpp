#include "platform/linux/store/store_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/linux/store/file/file_bytes.h"
#include "platform/linux/store/store_bounds.h"

namespace {

void FeedScan(ProfileScan& scan, bool narrow, WideNarrowing& narrowing, const char* bytes,
              std::size_t count) {
  if (!narrow) {
    ScanProfileBytes(scan, bytes, count);
    return;
  }
  std::string narrowed;
  NarrowWideBytes(narrowing, bytes, count, narrowed);
  ScanProfileBytes(scan, narrowed.data(), narrowed.size());
}

// A file past the bound, said as a failed call would say it.
bool PastTheBound() {
  errno = EFBIG;
  return false;
}

// Reads the next bytes at `offset` and moves past them. False on a read error, and once the file
// has gone past the bound: it may grow after its size was looked at.
bool ReadWithinBound(int fd, char* into, std::size_t room, std::uint64_t& offset,
                     std::size_t& got) {
  if (!ReadSomeAt(fd, into, room, offset, got)) return false;
  offset += got;
  return offset <= MaxStoreBytes || PastTheBound();
}

}  // namespace

bool ScanProfileFile(int fd, const std::string& section, const std::string& key,
                     std::size_t valueCap, ProfileFindings& found, bool& startsWide) {
  // The size first, so that a file too large costs nothing to turn down.
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (static_cast<std::uint64_t>(status.st_size) > MaxStoreBytes) return PastTheBound();
  ProfileScanHandle scan = StartProfileScan(section, key, valueCap);
  std::vector<char> buffer(FileChunkSize);
  std::uint64_t offset = 0;
  std::size_t filled = 0;
  while (filled < 2) {
    std::size_t got = 0;
    if (!ReadWithinBound(fd, buffer.data() + filled, FileChunkSize - filled, offset, got)) {
      return false;
    }
    if (got == 0) break;
    filled += got;
  }
  const auto first = static_cast<unsigned char>(buffer[0]);
  const auto second = static_cast<unsigned char>(buffer[1]);
  const bool narrow = filled >= 2 && first == 0xFF && second == 0xFE;
  startsWide = narrow || (filled >= 2 && first == 0xFE && second == 0xFF);
  WideNarrowing narrowing;
  const std::size_t skip = narrow ? 2 : 0;
  FeedScan(*scan, narrow, narrowing, buffer.data() + skip, filled - skip);
  for (;;) {
    std::size_t got = 0;
    if (!ReadWithinBound(fd, buffer.data(), FileChunkSize, offset, got)) return false;
    if (got == 0) break;
    FeedScan(*scan, narrow, narrowing, buffer.data(), got);
  }
  found = FinishProfileScan(*scan);
  return true;
}

void NarrowWideBytes(WideNarrowing& state, const char* bytes, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!state.haveLowByte) {
      state.lowByte = static_cast<unsigned char>(bytes[i]);
      state.haveLowByte = true;
      continue;
    }
    state.haveLowByte = false;
    const unsigned unit = state.lowByte | (static_cast<unsigned char>(bytes[i]) << 8);
    const bool lowSurrogate = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lowSurrogate && state.afterHighSurrogate) {
      state.afterHighSurrogate = false;
      continue;
    }
    state.afterHighSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
    // Characters outside ASCII have no fixed byte here: there is no system code page to map them
    // to, so they read as the "?" Windows gives for a character its code page lacks.
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
}
