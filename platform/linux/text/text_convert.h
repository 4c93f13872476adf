// Converting text between character sets through glibc's iconv, a character that cannot be
// converted becoming "?". Into a single-byte code page, UTF-8 goes through the code page's table
// (codepage_table.h), which gives what iconv gives, byte for byte.
#pragma once

#include <cstddef>
#include <string>

bool IsUtf8Charset(const std::string& charset);

// A converted text: a std::malloc'ed buffer holding `length` bytes and a NUL after them.
// `substituted` tells whether a character `to` cannot hold, or a malformed one, became "?".
struct ConvertedText {
  char* data;
  std::size_t length;
  bool substituted;
};

// `length` bytes of text in charset `from` converted to `to` in a new buffer, at most `limit` bytes
// of it. Null `data` when there is no converter between the two or no memory.
ConvertedText ConvertText(const char* text, std::size_t length, const char* from, const char* to,
                          std::size_t limit);

// How far a conversion within the text's own buffer has come: the text's first `read` bytes are
// converted, into its first `written` (no more than `read`).
struct ConvertedPart {
  std::size_t read;
  std::size_t written;
  bool substituted;
};

// The same within the text's own buffer: `data` (std::malloc'ed or std::realloc'ed, `length` bytes
// and room for one more) holds the converted text when done, so a text that does not grow costs
// no second buffer; one that would grow past what has been read moves to a larger buffer. Goes on
// from `done`, what ConvertArrivingUtf8 converted of it. Takes ownership of `data`: the result's
// data is that buffer, or null (and the buffer freed) when there is no converter or no memory.
ConvertedText ConvertTextInPlace(char* data, std::size_t length, const char* from, const char* to,
                                 std::size_t limit,
                                 ConvertedPart done = ConvertedPart{0, 0, false});

// Converts UTF-8 into `to` while it still arrives in `data`: of its first `arrived` bytes, from
// `done` on, as much as the single-byte code page's table decides (codepage_table.h), and never a
// character the end of what has arrived could cut; `done` then tells how far it came.
// ConvertTextInPlace goes on from there once the text is whole, as if it had done this itself.
// Nothing for a character set without a table.
void ConvertArrivingUtf8(char* data, std::size_t arrived, const char* to, ConvertedPart* done);
