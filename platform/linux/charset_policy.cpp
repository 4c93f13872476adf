// Which character set the store's text is in, and the two crossings between it and the clipboard.

#include <strings.h>

#include <cstdlib>

#include "exchange/capture.h"
#include "platform/linux/charset.h"
#include "platform/linux/memory.h"

namespace {

// Whether every byte is 7-bit ASCII, which every locale's character set spells the same way.
bool IsAscii(const char* text, std::size_t length) {
  unsigned char high = 0;
  for (std::size_t i = 0; i < length; ++i) high |= static_cast<unsigned char>(text[i]);
  return high < 0x80;
}

}  // namespace

HGLOBAL StoreBlockFromClipboardText(ClipboardText received) {
  const std::string charset = LocaleCharset();
  const char* from = received.latin1 ? "ISO-8859-1" : "UTF-8";
  const bool same =
      (received.latin1 ? strcasecmp(charset.c_str(), "ISO-8859-1") == 0 : IsUtf8Charset(charset)) ||
      IsAscii(received.data, received.length);
  // The received buffer becomes the block as it is, so a large text is never copied.
  if (same) return AdoptBlock(received.data, received.length + 1);
  ConvertedText converted =
      ConvertText(received.data, received.length, from, charset.c_str(), ClipboardTextLimit);
  std::free(received.data);
  return AdoptBlock(converted.data, converted.length + 1);
}

std::string ClipboardUtf8FromStoreText(const char* text, std::size_t length) {
  const std::string charset = LocaleCharset();
  if (IsUtf8Charset(charset) || IsAscii(text, length)) return std::string(text, length);
  ConvertedText utf8 = ConvertText(text, length, charset.c_str(), "UTF-8", length * 4);
  std::string converted = utf8.data ? std::string(utf8.data, utf8.length) : std::string();
  std::free(utf8.data);
  return converted;
}
