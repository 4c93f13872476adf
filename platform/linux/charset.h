// Character sets of the clipboard's text. Clipboard owners give UTF-8 (or Latin-1 when they offer
// only STRING); the store holds the tool's own bytes. Every clipboard backend goes through the
// two policy functions below, so the rule between the two lives in one place.
#pragma once

#include <cstddef>
#include <string>

#include "platform/services.h"

// Text as a clipboard owner gave it: std::malloc'ed, `length` bytes followed by a NUL, in UTF-8,
// or in Latin-1 when `latin1` (the owner offered only STRING).
struct ClipboardText {
  char* data;
  std::size_t length;
  bool latin1;
};

// The block GetClipboardData hands out for `received`: the text in the store's character set,
// NUL-terminated. Takes ownership of `received.data` (it may become the block as it is, so a large
// text is not copied). Null when there is nothing to hand out.
HGLOBAL StoreBlockFromClipboardText(ClipboardText received);

// `length` bytes of the store's text as UTF-8, for a clipboard owner to serve.
std::string ClipboardUtf8FromStoreText(const char* text, std::size_t length);

// The character set of the user's locale (LC_CTYPE as the environment sets it), read without
// changing the process's own locale.
std::string LocaleCharset();

bool IsUtf8Charset(const std::string& charset);

// `length` bytes of text in charset `from` converted to `to`: a new std::malloc'ed buffer holding
// at most `limit` bytes and a NUL after them. A character `to` cannot hold, or a malformed one,
// becomes "?", and `substituted` tells whether that happened. Null `data` when there is no
// converter between the two or no memory.
struct ConvertedText {
  char* data;
  std::size_t length;
  bool substituted;
};
ConvertedText ConvertText(const char* text, std::size_t length, const char* from, const char* to,
                          std::size_t limit);
