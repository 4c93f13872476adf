// The table of a single-byte code page, filled only from iconv's answers, and UTF-8 through it.

#include "platform/linux/text/codepage_table.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

CodePageTable Table;
// The character set the table holds, and whether it could be built for it.
std::string TableCharset;
bool TableUsable = false;
bool EncoderOpen = false;

constexpr std::uint64_t AsciiWordMask = 0x8080808080808080u;

std::size_t EncodeUtf8(unsigned codePoint, char* into) {
  if (codePoint < 0x80) {
    into[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    into[0] = static_cast<char>(0xC0 | codePoint >> 6);
    into[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  into[0] = static_cast<char>(0xE0 | codePoint >> 12);
  into[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  into[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 3;
}

void MarkIconvDecides(CodePageTable* table, unsigned codePoint) {
  table->iconvDecides[codePoint / 64] |= std::uint64_t{1} << (codePoint % 64);
}

bool IconvDecides(const CodePageTable* table, unsigned codePoint) {
  return (table->iconvDecides[codePoint / 64] >> (codePoint % 64)) & 1;
}

// Asks iconv for the byte of one character and notes its answer: the byte, "?" when it has none,
// 0 (and the character marked as iconv's to convert) when it gives more or other than one byte.
// The code pages' converters keep no state from one character to the next on the way in, so the
// answer holds wherever the character stands.
std::uint8_t AskIconv(CodePageTable* table, unsigned codePoint) {
  char input[3];
  char* in = input;
  std::size_t inLeft = EncodeUtf8(codePoint, input);
  char output[8];
  char* out = output;
  std::size_t outLeft = sizeof output;
  iconv(table->encoder, nullptr, nullptr, nullptr, nullptr);
  std::uint8_t byte = 0;
  if (iconv(table->encoder, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    if (errno == EILSEQ) byte = '?';
  } else if (iconv(table->encoder, nullptr, nullptr, &out, &outLeft) !=
                 static_cast<std::size_t>(-1) &&
             out - output == 1) {
    byte = static_cast<std::uint8_t>(output[0]);
  }
  if (byte == 0) {
    MarkIconvDecides(table, codePoint);
  } else {
    table->byteOf[codePoint] = byte;
  }
  return byte;
}

// What iconv decodes one byte of the code page into, alone: a character, or one of these.
constexpr long UndefinedByte = -1;
constexpr long LeadByte = -2;

long DecodeByte(iconv_t decoder, unsigned char byte) {
  char input = static_cast<char>(byte);
  char* in = &input;
  std::size_t inLeft = 1;
  unsigned char output[8];
  char* out = reinterpret_cast<char*>(output);
  std::size_t outLeft = sizeof output;
  iconv(decoder, nullptr, nullptr, nullptr, nullptr);
  if (iconv(decoder, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    return errno == EINVAL ? LeadByte : UndefinedByte;
  }
  // Code page 1258 keeps a letter back until it knows whether an accent follows.
  if (iconv(decoder, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1) ||
      outLeft != sizeof output - 4) {
    return UndefinedByte;
  }
  return static_cast<long>(output[0]) << 24 | output[1] << 16 | output[2] << 8 | output[3];
}

// Fills the table from iconv's decoding of every byte of `charset`, each character checked on the
// way back; false when the character set is not single-byte, or spells ASCII otherwise.
bool BuildTable(const char* charset) {
  std::memset(Table.byteOf, 0, sizeof Table.byteOf);
  std::memset(Table.iconvDecides, 0, sizeof Table.iconvDecides);
  const iconv_t decoder = iconv_open("UTF-32BE", charset);
  if (decoder == reinterpret_cast<iconv_t>(-1)) return false;
  Table.encoder = iconv_open(charset, "UTF-8");
  EncoderOpen = Table.encoder != reinterpret_cast<iconv_t>(-1);
  bool usable = EncoderOpen;
  for (unsigned byte = 0; byte < 256 && usable; ++byte) {
    const long decoded = DecodeByte(decoder, static_cast<unsigned char>(byte));
    if (decoded == LeadByte) usable = false;
    if (decoded < 0 || decoded > 0xFFFF) continue;
    const auto codePoint = static_cast<unsigned>(decoded);
    if (byte < 0x80 || codePoint < 0x80) {
      // ASCII is copied as it is, never looked up: it must be itself both ways (NUL, which the
      // table cannot hold as an answer, at least on the way out).
      usable = codePoint == byte && (byte == 0 || AskIconv(&Table, codePoint) == byte);
    } else {
      AskIconv(&Table, codePoint);
    }
  }
  iconv_close(decoder);
  // ASCII is never looked up: an entry below 0x80 could only be met through an overlong pair,
  // which iconv refuses.
  std::memset(Table.byteOf, 0, 0x80);
  Table.iconvDecides[0] |= ~std::uint64_t{0};
  Table.iconvDecides[1] |= ~std::uint64_t{0};
  return usable;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether a lead of two bytes and its continuation start `left` bytes at `at` (an overlong pair
// included: it names a character below 0x80, which the table leaves to iconv).
bool StartsTwoByteSequence(const unsigned char* at, std::size_t left) {
  return left >= 2 && (at[0] & 0xE0) == 0xC0 && IsContinuation(at[1]);
}

unsigned TwoByteCodePoint(const unsigned char* at) {
  return (at[0] & 0x1Fu) << 6 | (at[1] & 0x3Fu);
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

// A block of text converted at once, where it holds only ASCII and characters of two bytes: the
// two-byte characters are found by masks of the whole block, and the ASCII between them is
// copied in pieces of CopyBytes, whatever lies past it. That needs the output to stand at least
// CopyBytes behind the input, and CopyBytes of input past the block.
constexpr std::size_t BlockBytes = 64;
constexpr std::size_t CopyBytes = 32;

std::uint64_t LoadLittleEndian(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

#if !defined(__SSE2__)
// The high bit of each byte of `word` as eight bits, its first byte's lowest: the multiplication
// moves the eight bits, which no carry can reach, into the top byte.
std::uint64_t HighBits(std::uint64_t word) {
  return ((word & AsciiWordMask) >> 7) * 0x0102040810204080u >> 56;
}
#endif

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

BlockBits TopBitsOfBlock(const unsigned char* block) {
  BlockBits bits{0, 0, 0};
#if defined(__SSE2__)
  for (std::size_t i = 0; i < BlockBytes / 16; ++i) {
    __m128i bytes;
    std::memcpy(&bytes, block + 16 * i, 16);
    const __m128i doubled = _mm_add_epi8(bytes, bytes);
    const auto shift = static_cast<unsigned>(16 * i);
    bits.high |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes)))
                 << shift;
    bits.second |=
        static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(doubled)))
        << shift;
    bits.third |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                      _mm_movemask_epi8(_mm_add_epi8(doubled, doubled))))
                  << shift;
  }
#else
  for (std::size_t i = 0; i < BlockBytes / 8; ++i) {
    const std::uint64_t word = LoadLittleEndian(block + 8 * i);
    bits.high |= HighBits(word) << (8 * i);
    bits.second |= HighBits(word << 1) << (8 * i);
    bits.third |= HighBits(word << 2) << (8 * i);
  }
#endif
  return bits;
}

// Up to this many characters of two bytes in a block, the ASCII between them is copied in
// pieces; past it (words of Cyrillic, Greek, Hebrew), the whole block goes through the
// processor's byte shuffles where it has them.
constexpr int SparseLeads = 8;

#if defined(__x86_64__)
#define TAVCLIP_SHUFFLED_BLOCKS 1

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

// Whether this processor shuffles bytes and counts bits (SSSE3, POPCNT): every x86-64 since
// 2008 or so.
const bool ShufflesBytes = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");

// Converts a block of ASCII and well-formed two-byte characters, more than SparseLeads of them,
// whose leads (`leads`) all share the first one's pair of the table's rows (Cyrillic's D0 and D1,
// Latin-1's C2 and C3), 16 bytes at a time. Each character's byte takes the place of its last
// byte: ASCII stays, a continuation becomes the table's answer for it and the lead before it,
// found among the two rows' 128 entries with byte shuffles, and the leads are packed out. The
// bytes count only when every lead was of the pair and the table knew every character: false,
// with nothing converted, otherwise. The byte before the block must be readable.
__attribute__((target("ssse3,popcnt"))) bool ConvertPairBlock(const CodePageTable* table,
                                                              unsigned char* data,
                                                              std::uint64_t leads,
                                                              std::size_t blockEnd,
                                                              std::size_t* read,
                                                              std::size_t* written,
                                                              bool* substituted) {
  if (std::popcount(leads) <= SparseLeads) return false;
  const unsigned char* const block = data + *read;
  const unsigned pairLead = block[std::countr_zero(leads)];
  // The places that give a byte: all but the leads, and a lead the block ends with.
  const std::uint64_t keep = ~leads & (blockEnd == BlockBytes ? ~0ull : ~0ull >> 1);
  const unsigned char* const rows = table->byteOf + ((pairLead & 0x1Eu) << 6);
  __m128i row[8];
  for (int k = 0; k < 8; ++k) row[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows) + k);
  const __m128i topTwo = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i topThree = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i pair = _mm_set1_epi8(static_cast<char>(pairLead & 0xFEu));
  const __m128i allButLast = _mm_set1_epi8(static_cast<char>(0xFE));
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
    const __m128i before =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part - 1));
    const __m128i isContinuation = _mm_cmpeq_epi8(_mm_and_si128(bytes, topTwo), continuation);
    const __m128i isLead = _mm_cmpeq_epi8(_mm_and_si128(bytes, topThree), topTwo);
    const __m128i inPair = _mm_cmpeq_epi8(_mm_and_si128(bytes, allButLast), pair);
    // Which of the 128 entries: the lead's last bit, then the continuation's six.
    const __m128i entry = _mm_or_si128(_mm_and_si128(bytes, low6),
                                       _mm_slli_epi16(_mm_and_si128(before, one), 6));
    // Each shuffle answers the lanes whose entry lies in its 16; a saturated index past 0x7F
    // gives 0 in the others.
    __m128i answer = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
      const __m128i index = _mm_adds_epu8(
          _mm_xor_si128(entry, _mm_set1_epi8(static_cast<char>(16 * k))), outOfRow);
      answer = _mm_or_si128(answer, _mm_shuffle_epi8(row[k], index));
    }
    refused |= static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(inPair, isLead)));
    refused |= static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(isContinuation, _mm_cmpeq_epi8(answer, _mm_setzero_si128()))));
    questions |= static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(isContinuation, _mm_cmpeq_epi8(answer, question))));
    const __m128i converted =
        _mm_or_si128(_mm_and_si128(isContinuation, answer), _mm_andnot_si128(isContinuation, bytes));
    const auto low = static_cast<unsigned>(keep >> (16 * part)) & 0xFFu;
    const auto high = static_cast<unsigned>(keep >> (16 * part + 8)) & 0xFFu;
    const __m128i shuffle = _mm_set_epi64x(
        static_cast<long long>(Packing.of[high] + 0x0808080808080808u),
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

// Whether this processor has 64-byte vectors that pick bytes from two others by index and pack
// bytes by mask (AVX-512 VBMI and VBMI2: Intel since 2019, AMD since 2022).
const bool PacksWideVectors =
    __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
    __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
    __builtin_cpu_supports("popcnt");

// The whole of ConvertBlock in one vector, where the block holds only ASCII, or ASCII and
// two-byte characters whose leads share the first one's pair of rows and which the table knows:
// the checks are three masks, the 128 entries one lookup, the packing one instruction, and only
// the block's own bytes are written. False, with nothing converted, for any other block. The byte
// before the block must be readable.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) bool
ConvertBlockWide(const CodePageTable* table, unsigned char* data, std::size_t* read,
                 std::size_t* written, bool* substituted) {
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
  const __m512i answer = _mm512_permutex2var_epi8(_mm512_loadu_si512(rows), entry,
                                                  _mm512_loadu_si512(rows + 64));
  const std::uint64_t inPair = _mm512_mask_cmpeq_epi8_mask(
      leads, _mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xFE))),
      _mm512_set1_epi8(static_cast<char>(pairLead & 0xFEu)));
  if (inPair != leads ||
      _mm512_mask_cmpeq_epi8_mask(continuations, answer, _mm512_setzero_si512()) != 0) {
    return false;
  }
  const std::uint64_t keep = ~leads & (blockEnd == BlockBytes ? ~0ull : ~0ull >> 1);
  const __m512i packed =
      _mm512_maskz_compress_epi8(keep, _mm512_mask_blend_epi8(continuations, bytes, answer));
  const auto count = static_cast<std::size_t>(std::popcount(keep));
  _mm512_mask_storeu_epi8(data + *written, count == BlockBytes ? ~0ull : (1ull << count) - 1,
                          packed);
  *read += blockEnd;
  *written += count;
  *substituted |=
      _mm512_mask_cmpeq_epi8_mask(continuations, answer, _mm512_set1_epi8('?')) != 0;
  return true;
}
#endif

// Converts the block at data[*read] when it holds only ASCII (moved as it is), or only ASCII and
// well-formed two-byte characters (a lead as its last byte waits for the next block) with the
// output CopyBytes behind: true when the whole block is converted. False when it holds anything
// else, or at the first character the table does not know yet, with what came before it
// converted.
bool ConvertBlock(CodePageTable* table, unsigned char* data, std::size_t* read,
                  std::size_t* written, bool* substituted) {
#if defined(TAVCLIP_SHUFFLED_BLOCKS)
  if (PacksWideVectors && *read > 0 && ConvertBlockWide(table, data, read, written, substituted)) {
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
  const BlockBits bits = TopBitsOfBlock(block);
  const std::uint64_t leads = bits.high & bits.second & ~bits.third;
  if ((bits.high & bits.second & bits.third) != 0 || (bits.high & ~bits.second) != leads << 1) {
    return false;
  }
  const std::size_t blockEnd = leads >> 63 ? BlockBytes - 1 : BlockBytes;
#if defined(TAVCLIP_SHUFFLED_BLOCKS)
  if (ShufflesBytes && !PacksWideVectors && *read > 0 &&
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

}  // namespace

CodePageTable* SingleByteTable(const char* charset) {
  if (TableCharset != charset) {
    if (EncoderOpen) iconv_close(Table.encoder);
    EncoderOpen = false;
    TableCharset = charset;
    TableUsable = BuildTable(charset);
  }
  return TableUsable ? &Table : nullptr;
}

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
      if (r >= nextBlock && stop - r >= BlockBytes && end - r >= BlockBytes + CopyBytes) {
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
      // One character of two or three bytes, well-formed; iconv judges everything else, as it
      // always has. A surrogate's three bytes are asked of iconv as any character's, and it
      // refuses them as it does within a text: one "?" for the three.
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
        byte = IconvDecides(table, codePoint) ? 0 : AskIconv(table, codePoint);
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
