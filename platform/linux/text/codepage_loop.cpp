// UTF-8 through a single-byte code page's table: blocks at once where they hold only ASCII and
// two-byte characters, words of ASCII, runs of two-byte characters, then one character at a time.

#include "platform/linux/text/codepage_loop.h"

#include <bit>
#include <cstring>

#include "platform/linux/text/codepage_blocks.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether a lead of two bytes and its continuation start `left` bytes at `at` (an overlong pair
// included: it names a character below 0x80, which the table leaves to iconv).
bool StartsTwoByteSequence(const unsigned char* at, std::size_t left) {
  return left >= 2 && (at[0] & 0xE0) == 0xC0 && IsContinuation(at[1]);
}

// Whether the four bytes at `at` are two leads of two bytes, each with its continuation.
bool StartTwoTwoByteSequences(const unsigned char* at) {
  constexpr bool little = std::endian::native == std::endian::little;
  std::uint32_t four;
  std::memcpy(&four, at, 4);
  return (four & (little ? 0xC0E0C0E0u : 0xE0C0E0C0u)) == (little ? 0x80C080C0u : 0xC080C080u);
}

// Which byte of a word, in memory order, is the first whose high bit `high` holds.
int FirstHighByte(std::uint64_t high) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(high) / 8;
  return std::countl_zero(high) / 8;
}

}  // namespace

bool ConvertThroughTable(CodePageTable* table, char* data, std::size_t* read, std::size_t end,
                         std::size_t* written, std::size_t limit) {
  auto* const bytes = reinterpret_cast<unsigned char*>(data);
  std::size_t r = *read;
  std::size_t w = *written;
  bool substituted = false;
  bool decided = true;
  // Where a block is tried next: after one that held anything else (characters of three bytes,
  // malformed sequences), the bytes it held go one character at a time.
  std::size_t nextBlock = r;
  while (decided && r < end && w < limit) {
    // Each character read gives at most one byte, so reading up to `stop` cannot write past the
    // limit: no check per character.
    const std::size_t stop = end - r <= limit - w ? end : r + (limit - w);
    while (r < stop) {
      if (r >= nextBlock && stop - r >= BlockBytes && end - r >= BlockBytes + BlockReadAhead) {
        const std::size_t blockStart = r;
        if (ConvertBlock(table, bytes, &r, &w, &substituted)) continue;
        if (r == blockStart) nextBlock = r + BlockBytes;
      }
      // ASCII a word at a time: most clipboard text is mostly ASCII.
      if (stop - r >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + r, 8);
        const std::uint64_t high = word & AsciiWordMask;
        if (high == 0) {
          if (w != r) std::memcpy(bytes + w, &word, 8);
          r += 8;
          w += 8;
          continue;
        }
        // The ASCII before the first byte that is not, at once. The word is loaded whole before
        // it is stored; what it puts past those bytes lands where no output stands yet.
        const auto ascii = static_cast<std::size_t>(FirstHighByte(high));
        if (r - w >= 8) {
          std::memcpy(bytes + w, &word, 8);
        } else if (w != r) {
          std::memmove(bytes + w, bytes + r, ascii);
        }
        r += ascii;
        w += ascii;
      }
      const unsigned lead = bytes[r];
      if (lead < 0x80) {
        bytes[w++] = static_cast<unsigned char>(lead);
        ++r;
        continue;
      }
      // Two-byte characters come in runs (words of Cyrillic, Greek, Hebrew; accented letters
      // side by side): two at a time, then the last one, those the table knows.
      const std::size_t runStart = r;
      while (r + 2 <= stop && end - r >= 4 && StartTwoTwoByteSequences(bytes + r)) {
        const std::uint8_t first = table->byteOf[TwoByteCodePoint(bytes + r)];
        const std::uint8_t second = table->byteOf[TwoByteCodePoint(bytes + r + 2)];
        if (first == 0 || second == 0) break;
        bytes[w] = first;
        bytes[w + 1] = second;
        w += 2;
        r += 4;
        substituted |= first == '?' || second == '?';
      }
      if (StartsTwoByteSequence(bytes + r, end - r) && r < stop) {
        const std::uint8_t last = table->byteOf[TwoByteCodePoint(bytes + r)];
        if (last != 0) {
          bytes[w++] = last;
          r += 2;
          substituted |= last == '?';
        }
      }
      if (r != runStart) continue;
      // One character of two or three bytes, well-formed; iconv judges everything else, so that
      // a malformed text gives what iconv gives. A surrogate's three bytes are asked of iconv as
      // any character's, and it refuses them as it does within a text: one "?" for the three.
      unsigned codePoint;
      std::size_t length;
      if (StartsTwoByteSequence(bytes + r, end - r)) {
        codePoint = TwoByteCodePoint(bytes + r);
        length = 2;
      } else if ((lead & 0xF0) == 0xE0 && end - r >= 3 && IsContinuation(bytes[r + 1]) &&
                 IsContinuation(bytes[r + 2]) && (lead != 0xE0 || bytes[r + 1] >= 0xA0)) {
        codePoint = (lead & 0x0Fu) << 12 | (bytes[r + 1] & 0x3Fu) << 6 | (bytes[r + 2] & 0x3Fu);
        length = 3;
      } else {
        decided = false;
        break;
      }
      std::uint8_t byte = table->byteOf[codePoint];
      if (byte == 0) {
        byte = AskedByte(table, codePoint);
        if (byte == 0) {
          decided = false;
          break;
        }
      }
      bytes[w++] = byte;
      r += length;
      substituted |= byte == '?';
    }
  }
  *read = r;
  *written = w;
  return substituted;
}
