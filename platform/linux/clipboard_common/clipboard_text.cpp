// The two crossings between the clipboard's text and the store's character set (store_charset.h).
// The locale's own character set plays no part: the clipboard speaks UTF-8 in every locale.

#include "platform/linux/clipboard_common/clipboard_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/clipboard_limit.h"
#include "platform/linux/clipboard_common/memory_blocks.h"
#include "platform/linux/text/store_charset.h"
#include "platform/linux/text/text_convert.h"

namespace {

// Whether every byte is 7-bit ASCII, which every code page of the table spells as ASCII does.
// Four words a step, and the first byte above 0x7F ends the look: a byte at a time, the look took
// most of a whole GET of 16 MiB of ASCII.
bool IsAscii(const char* text, std::size_t length) {
  std::size_t i = 0;
  for (; length - i >= 32; i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text + i, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) return false;
  }
  unsigned char high = 0;
  for (; i < length; ++i) high |= static_cast<unsigned char>(text[i]);
  return high < 0x80;
}

}  // namespace

void ConvertArrivedText(char* data, std::size_t arrived, ClipboardText* text) {
  if (!text->latin1) ConvertArrivingUtf8(data, arrived, StoreCharset().c_str(), &text->converted);
}

HGLOBAL StoreBlockFromClipboardText(ClipboardText received) {
  // The received buffer becomes the block, converted where it lies, so a large text is never
  // copied: no character's bytes in a code page of the table outnumber its UTF-8. A part
  // converted as it arrived without shrinking is ASCII.
  const ConvertedPart& done = received.converted;
  if (done.written == done.read &&
      IsAscii(received.data + done.read, received.length - done.read)) {
    return AdoptBlock(received.data, received.length + 1);
  }
  ConvertedText converted =
      ConvertTextInPlace(received.data, received.length, received.latin1 ? "ISO-8859-1" : "UTF-8",
                         StoreCharset().c_str(), ClipboardTextLimit, done);
  return AdoptBlock(converted.data, converted.length + 1);
}

std::string ClipboardUtf8FromStoreText(const char* text, std::size_t length) {
  if (IsAscii(text, length)) return std::string(text, length);
  // No code page of the table needs more than three UTF-8 bytes for one of its bytes.
  ConvertedText utf8 = ConvertText(text, length, StoreCharset().c_str(), "UTF-8", length * 4);
  std::string converted = utf8.data ? std::string(utf8.data, utf8.length) : std::string();
  std::free(utf8.data);
  return converted;
}

ServedText ServedFormsOfUtf8(const std::string& utf8) {
  ServedText served{utf8, std::string(), false};
  ConvertedText latin1 = ConvertText(utf8.data(), utf8.size(), "UTF-8", "ISO-8859-1", utf8.size());
  if (latin1.data && !latin1.substituted) {
    served.latin1.assign(latin1.data, latin1.length);
    served.fitsLatin1 = true;
  }
  std::free(latin1.data);
  return served;
}
