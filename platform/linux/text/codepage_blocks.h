// Blocks of UTF-8 through a single-byte code page's table, 64 bytes at once: the way most text
// crosses, since it is ASCII with, here and there or word after word, characters of two bytes.
// Where the processor has them, byte shuffles (SSSE3) or wide vectors (AVX-512 VBMI2) convert a
// block of two-byte characters in a few instructions; elsewhere masks of whole words find them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/text/codepage_table.h"

// The high bit of each byte of a word: a word of text with any of them set holds a byte that is
// not ASCII.
constexpr std::uint64_t AsciiWordMask = 0x8080808080808080u;

// The bytes of a block, and how far past a block its input must go on (the byte after the last
// character is read, and ASCII is copied in pieces of 32 bytes whatever follows).
constexpr std::size_t BlockBytes = 64;
constexpr std::size_t BlockReadAhead = 32;

// Converts the block at data[*read], in place, writing from data[*written] on (never ahead of
// *read): when it holds only ASCII, or only ASCII and well-formed two-byte characters (a lead as
// its last byte waits for the next block), true when the whole block is converted; *substituted
// is set when a character became "?". False when it holds anything else, or at the first
// character the table does not know yet, with what came before it converted. Needs BlockBytes
// and BlockReadAhead bytes from *read on.
bool ConvertBlock(const CodePageTable* table, unsigned char* data, std::size_t* read,
                  std::size_t* written, bool* substituted);

// The ways a block crosses, narrowest first: masks of whole words (any processor), byte shuffles
// (SSSE3 and POPCNT), wide vectors (AVX-512 VBMI2).
enum class BlockPath { Words, ByteShuffles, WideVectors };

// The widest way this processor has.
BlockPath WidestBlockPath();

// Makes ConvertBlock take no way wider than `widest`, nor than this processor's, so that the tests
// and benchmarks prove and time here each way another processor takes; with WidestBlockPath(),
// the processor's own again. The program never calls it. Not to be called while a conversion runs.
void LimitBlockPath(BlockPath widest);
