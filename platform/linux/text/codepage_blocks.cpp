// Blocks of 64 bytes through a single-byte code page's table, with the widest means the processor
// has.

#include "platform/linux/text/codepage_blocks.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Where a block holds few two-byte characters, they are found by masks of the whole block, and
// the ASCII between them is copied in pieces of CopyBytes, whatever lies past it. That needs the
// output to stand at least CopyBytes behind the input, and CopyBytes of input past the block.
constexpr std::size_t CopyBytes = BlockReadAhead;

std::uint64_t LoadLittleEndian(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The high bit of each byte of `word` as eight bits, its first byte's lowest: the multiplication
// moves the eight bits, which no carry can reach, into the top byte.
std::uint64_t HighBits(std::uint64_t word) {
  return ((word & AsciiWordMask) >> 7) * 0x0102040810204080u >> 56;
}

// Copies `count` ASCII bytes (fewer than BlockBytes) from `from` to `to`, CopyBytes behind it at
// least, writing up to twice CopyBytes past `to`: what lands past the copied bytes lands where
// no output and no input still needed stands.
void CopyAscii(unsigned char* to, const unsigned char* from, std::size_t count) {
  std::memcpy(to, from, CopyBytes);
  if (count > CopyBytes) std::memcpy(to + CopyBytes, from + CopyBytes, CopyBytes);
}

// The three top bits of each byte of a block, a bit per byte, its first byte's lowest.
struct BlockBits {
  std::uint64_t high;
  std::uint64_t second;
  std::uint64_t third;
};

BlockBits TopBitsOfWords(const unsigned char* block) {
  BlockBits bits{0, 0, 0};
  for (std::size_t i = 0; i < BlockBytes / 8; ++i) {
    const std::uint64_t word = LoadLittleEndian(block + 8 * i);
    bits.high |= HighBits(word) << (8 * i);
    bits.second |= HighBits(word << 1) << (8 * i);
    bits.third |= HighBits(word << 2) << (8 * i);
  }
  return bits;
}

#if defined(__x86_64__)
// The same from SSE2's masks, which every x86-64 processor has.
BlockBits TopBitsOfVectors(const unsigned char* block) {
  BlockBits bits{0, 0, 0};
  for (std::size_t i = 0; i < BlockBytes / 16; ++i) {
    __m128i bytes;
    std::memcpy(&bytes, block + 16 * i, 16);
    const __m128i doubled = _mm_add_epi8(bytes, bytes);
    const auto shift = static_cast<unsigned>(16 * i);
    bits.high |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes)))
                 << shift;
    bits.second |=
        static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(doubled))) << shift;
    bits.third |= static_cast<std::uint64_t>(
                      static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_add_epi8(doubled, doubled))))
                  << shift;
  }
  return bits;
}

// Up to this many characters of two bytes in a block, the ASCII between them is copied in
// pieces; past it (words of Cyrillic, Greek, Hebrew), the whole block goes through the byte
// shuffles.
constexpr int SparseLeads = 8;

// For each set of bits of a byte, the places of its set bits, lowest first: the shuffle that
// packs eight bytes to those places.
struct PackShuffles {
  std::uint64_t of[256];
};

constexpr PackShuffles MakePackShuffles() {
  PackShuffles shuffles{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    std::uint64_t order = 0;
    unsigned count = 0;
    for (unsigned place = 0; place < 8; ++place) {
      if (bits >> place & 1) order |= std::uint64_t{place} << (8 * count++);
    }
    shuffles.of[bits] = order;
  }
  return shuffles;
}

constexpr PackShuffles Packing = MakePackShuffles();

// Converts a block of ASCII and well-formed two-byte characters, more than SparseLeads of them,
// whose leads (`leads`) all share the first one's pair of the table's rows (Cyrillic's D0 and D1,
// Latin-1's C2 and C3), 16 bytes at a time. Each character's byte takes the place of its last
// byte: ASCII stays, a continuation becomes the table's answer for it and the lead before it,
// found among the two rows' 128 entries with byte shuffles, and the leads are packed out. The
// bytes count only when every lead was of the pair and the table knew every character: false,
// with nothing converted, otherwise. The byte before the block must be readable.
__attribute__((target("ssse3,popcnt"))) bool ConvertPairBlock(
    const CodePageTable* table, unsigned char* data, std::uint64_t leads, std::size_t blockEnd,
    std::size_t* read, std::size_t* written, bool* substituted) {
  if (std::popcount(leads) <= SparseLeads) return false;
  const unsigned char* const block = data + *read;
  const unsigned pairLead = block[std::countr_zero(leads)];
  // The places that give a byte: all but the leads (one the block ends with goes with the next).
  const std::uint64_t keep = ~leads;
  // Blocks that mix scripts are left before any lookup.
  const __m128i pair = _mm_set1_epi8(static_cast<char>(pairLead & 0xFEu));
  const __m128i allButLast = _mm_set1_epi8(static_cast<char>(0xFE));
  std::uint64_t inPair = 0;
  for (std::size_t part = 0; part < BlockBytes / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    inPair |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, allButLast), pair))))
              << (16 * part);
  }
  if ((leads & ~inPair) != 0) return false;
  const unsigned char* const rows = table->byteOf + ((pairLead & 0x1Eu) << 6);
  __m128i row[8];
  for (int k = 0; k < 8; ++k) row[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows) + k);
  const __m128i topTwo = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i low6 = _mm_set1_epi8(0x3F);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i outOfRow = _mm_set1_epi8(0x70);
  const __m128i question = _mm_set1_epi8('?');
  // Each part's bytes are stored eight at a time, up to 8 bytes past them: straight into the
  // text where that is behind the block's first byte, else aside.
  unsigned char gathered[BlockBytes + 8];
  const bool direct = *read - *written >= BlockBytes + 8;
  unsigned char* const into = direct ? data + *written : gathered;
  std::size_t count = 0;
  unsigned refused = 0;
  unsigned questions = 0;
  for (std::size_t part = 0; part < BlockBytes / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part - 1));
    const __m128i isContinuation = _mm_cmpeq_epi8(_mm_and_si128(bytes, topTwo), continuation);
    // Which of the 128 entries: the lead's last bit, then the continuation's six.
    const __m128i entry =
        _mm_or_si128(_mm_and_si128(bytes, low6), _mm_slli_epi16(_mm_and_si128(before, one), 6));
    // Each shuffle answers the lanes whose entry lies in its 16; a saturated index past 0x7F
    // gives 0 in the others.
    __m128i answer = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
      const __m128i index =
          _mm_adds_epu8(_mm_xor_si128(entry, _mm_set1_epi8(static_cast<char>(16 * k))), outOfRow);
      answer = _mm_or_si128(answer, _mm_shuffle_epi8(row[k], index));
    }
    refused |= static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(isContinuation, _mm_cmpeq_epi8(answer, _mm_setzero_si128()))));
    questions |= static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(isContinuation, _mm_cmpeq_epi8(answer, question))));
    const __m128i converted = _mm_or_si128(_mm_and_si128(isContinuation, answer),
                                           _mm_andnot_si128(isContinuation, bytes));
    const auto low = static_cast<unsigned>(keep >> (16 * part)) & 0xFFu;
    const auto high = static_cast<unsigned>(keep >> (16 * part + 8)) & 0xFFu;
    const __m128i shuffle =
        _mm_set_epi64x(static_cast<long long>(Packing.of[high] + 0x0808080808080808u),
                       static_cast<long long>(Packing.of[low]));
    const __m128i packed = _mm_shuffle_epi8(converted, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(into + count), packed);
    count += static_cast<std::size_t>(std::popcount(low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(into + count), _mm_srli_si128(packed, 8));
    count += static_cast<std::size_t>(std::popcount(high));
  }
  if (refused) return false;
  if (!direct) std::memcpy(data + *written, gathered, count);
  *read += blockEnd;
  *written += count;
  *substituted |= questions != 0;
  return true;
}

// The whole of ConvertBlock in one vector, where the block holds only ASCII, or ASCII and
// two-byte characters whose leads share the first one's pair of rows and which the table knows:
// the checks are three masks, the 128 entries one lookup, the packing one instruction, and only
// the block's own bytes are written. False, with nothing converted, for any other block. The byte
// before the block must be readable.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) bool ConvertBlockWide(
    const CodePageTable* table, unsigned char* data, std::size_t* read, std::size_t* written,
    bool* substituted) {
  const unsigned char* const block = data + *read;
  const __m512i bytes = _mm512_loadu_si512(block);
  const std::uint64_t high = _mm512_movepi8_mask(bytes);
  if (high == 0) {
    _mm512_storeu_si512(data + *written, bytes);
    *read += BlockBytes;
    *written += BlockBytes;
    return true;
  }
  const std::uint64_t second = _mm512_movepi8_mask(_mm512_add_epi8(bytes, bytes));
  const std::uint64_t third = _mm512_movepi8_mask(_mm512_slli_epi16(bytes, 2));
  const std::uint64_t leads = high & second & ~third;
  // Well-formed: no lead of three or four bytes, each lead's continuation right after it.
  const std::uint64_t continuations = leads << 1;
  if ((high & second & third) != 0 || (high & ~second) != continuations) return false;
  const std::size_t blockEnd = leads >> 63 ? BlockBytes - 1 : BlockBytes;
  const unsigned pairLead = block[std::countr_zero(leads)];
  const unsigned char* const rows = table->byteOf + ((pairLead & 0x1Eu) << 6);
  const __m512i before = _mm512_loadu_si512(block - 1);
  const __m512i entry =
      _mm512_or_si512(_mm512_and_si512(bytes, _mm512_set1_epi8(0x3F)),
                      _mm512_slli_epi16(_mm512_and_si512(before, _mm512_set1_epi8(1)), 6));
  const __m512i answer =
      _mm512_permutex2var_epi8(_mm512_loadu_si512(rows), entry, _mm512_loadu_si512(rows + 64));
  const std::uint64_t inPair = _mm512_mask_cmpeq_epi8_mask(
      leads, _mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xFE))),
      _mm512_set1_epi8(static_cast<char>(pairLead & 0xFEu)));
  if (inPair != leads ||
      _mm512_mask_cmpeq_epi8_mask(continuations, answer, _mm512_setzero_si512()) != 0) {
    return false;
  }
  const std::uint64_t keep = ~leads;
  const __m512i packed =
      _mm512_maskz_compress_epi8(keep, _mm512_mask_blend_epi8(continuations, bytes, answer));
  const auto count = static_cast<std::size_t>(std::popcount(keep));
  _mm512_mask_storeu_epi8(data + *written, count == BlockBytes ? ~0ull : (1ull << count) - 1,
                          packed);
  *read += blockEnd;
  *written += count;
  *substituted |= _mm512_mask_cmpeq_epi8_mask(continuations, answer, _mm512_set1_epi8('?')) != 0;
  return true;
}
#endif

// Asked while the program's constants are made, which may be before the compiler's own look at
// the processor: hence the explicit look first.
const BlockPath ProcessorPath = [] {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // 64-byte vectors that pick bytes from two others by index and pack bytes by mask (AVX-512
  // VBMI and VBMI2): Intel since 2019, AMD since 2022.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt")) {
    return BlockPath::WideVectors;
  }
  // Byte shuffles and a count of bits (SSSE3, POPCNT): every x86-64 since 2008 or so.
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) {
    return BlockPath::ByteShuffles;
  }
#endif
  return BlockPath::Words;
}();

// The widest way ConvertBlock takes: the processor's, unless the tests or benchmarks narrow it.
BlockPath PathTaken = ProcessorPath;

}  // namespace

BlockPath WidestBlockPath() { return ProcessorPath; }

void LimitBlockPath(BlockPath widest) { PathTaken = std::min(widest, ProcessorPath); }

bool ConvertBlock(const CodePageTable* table, unsigned char* data, std::size_t* read,
                  std::size_t* written, bool* substituted) {
#if defined(__x86_64__)
  if (PathTaken == BlockPath::WideVectors && *read > 0 &&
      ConvertBlockWide(table, data, read, written, substituted)) {
    return true;
  }
#endif
  const unsigned char* const block = data + *read;
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < BlockBytes / 8; ++i) any |= LoadLittleEndian(block + 8 * i);
  if ((any & AsciiWordMask) == 0) {
    if (*written != *read) std::memmove(data + *written, block, BlockBytes);
    *read += BlockBytes;
    *written += BlockBytes;
    return true;
  }
#if defined(__x86_64__)
  const BlockBits bits =
      PathTaken == BlockPath::Words ? TopBitsOfWords(block) : TopBitsOfVectors(block);
#else
  const BlockBits bits = TopBitsOfWords(block);
#endif
  const std::uint64_t leads = bits.high & bits.second & ~bits.third;
  if ((bits.high & bits.second & bits.third) != 0 || (bits.high & ~bits.second) != leads << 1) {
    return false;
  }
  const std::size_t blockEnd = leads >> 63 ? BlockBytes - 1 : BlockBytes;
#if defined(__x86_64__)
  // A block the wide vectors could not convert is no pair block either.
  if (PathTaken == BlockPath::ByteShuffles && *read > 0 &&
      ConvertPairBlock(table, data, leads, blockEnd, read, written, substituted)) {
    return true;
  }
#endif
  if (*read - *written < CopyBytes) return false;
  std::size_t w = *written;
  std::size_t ascii = 0;
  bool question = false;
  for (std::uint64_t left = leads & (blockEnd == BlockBytes ? ~0ull : ~0ull >> 1); left != 0;
       left &= left - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(left));
    const std::uint8_t byte = table->byteOf[TwoByteCodePoint(block + at)];
    if (byte == 0) {
      std::memmove(data + w, block + ascii, at - ascii);
      *read += at;
      *written = w + at - ascii;
      *substituted |= question;
      return false;
    }
    CopyAscii(data + w, block + ascii, at - ascii);
    w += at - ascii;
    data[w++] = byte;
    question |= byte == '?';
    ascii = at + 2;
  }
  CopyAscii(data + w, block + ascii, blockEnd - ascii);
  *read += blockEnd;
  *written = w + blockEnd - ascii;
  *substituted |= question;
  return true;
}
