// The clipboard's text crossing into and out of the store's character set (store_charset.h).
// Clipboard owners give UTF-8 (or Latin-1 when they offer only STRING); the store holds the text
// in the OEM code page of the user's language. Every clipboard backend goes through the two
// crossings below, so the rule between the two lives in one place.
#pragma once

#include <cstddef>
#include <string>

#include "platform/linux/text/text_convert.h"
#include "platform/services.h"

// Text as a clipboard owner gave it: std::malloc'ed, `length` bytes followed by a NUL, in UTF-8,
// or in Latin-1 when `latin1` (the owner offered only STRING). `converted` tells how much of it
// ConvertArrivedText has already converted into the store's code page.
struct ClipboardText {
  char* data;
  std::size_t length;
  bool latin1;
  ConvertedPart converted{0, 0, false};
};

// Converts into the store's code page what has arrived of a UTF-8 text, the first `arrived` bytes
// of the buffer `data` that a reader receives it into, going on from `text->converted` and
// noting there how far it came. A reader calls it after each part, while the part is still in
// the processor's cache and the owner prepares the next; StoreBlockFromClipboardText does the
// rest.
void ConvertArrivedText(char* data, std::size_t arrived, ClipboardText* text);

// The block GetClipboardData hands out for `received`: the text in the store's code page,
// NUL-terminated, a character the code page cannot hold as "?". Takes ownership of
// `received.data`, which becomes the block: UTF-8 and plain ASCII are converted within it, so a
// large text is never held twice; Latin-1 that a code page spells longer (1258, 932, 936, 949,
// 950) grows it. Null when there is nothing to hand out.
HGLOBAL StoreBlockFromClipboardText(ClipboardText received);

// `length` bytes of the store's text (in the store's code page) as UTF-8, for a clipboard owner
// to serve; a byte the code page leaves undefined becomes "?".
std::string ClipboardUtf8FromStoreText(const char* text, std::size_t length);

// A text in each form a clipboard owner serves it: UTF-8 always, and Latin-1 (for requestors that
// ask for STRING or TEXT) only when every character fits.
struct ServedText {
  std::string utf8;
  std::string latin1;
  bool fitsLatin1;
};
ServedText ServedFormsOfUtf8(const std::string& utf8);
