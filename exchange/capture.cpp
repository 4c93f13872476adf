#include "exchange/capture.h"

#include <cstring>
#include <string>

#include "app/invocation.h"
#include "exchange/clean.h"
#include "platform/services.h"

namespace {

// The block's bytes up to its first NUL. A block without one is bounded by its own size, so a
// malformed block from another program is never read past its end.
std::string CopyClipboardText(HANDLE data, const char* address) {
  std::size_t limit = GlobalSize(data);
  if (limit > ClipboardTextLimit) limit = ClipboardTextLimit;
  const void* nul = std::memchr(address, '\0', limit);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - address) : limit;
  return std::string(address, length);
}

}  // namespace

void CaptureToStore() {
  char storePath[PathFieldSize];
  char section[PathFieldSize];
  char key[PathFieldSize];
  const bool storeFits = BuildStoreFields(storePath, section, key);

  // The open is not tested: a clipboard held by another program then yields no data, and the
  // empty text is stored all the same.
  OpenClipboard(nullptr);
  const HANDLE data = GetClipboardData(CF_OEMTEXT);
  std::string text;
  if (const void* address = GlobalLock(data)) {
    text = CopyClipboardText(data, static_cast<const char*>(address));
    GlobalUnlock(data);
  }
  // Other programs wait for the clipboard while we hold it: release it before the slow work.
  CloseClipboard();

  CleanText(text);
  // The cut comes after the trimming, so a stored line may end in a space.
  if (text.size() > StoredTextLimit) text.resize(StoredTextLimit);
  char value[ProfileValueBufferSize];
  PlaceInField(value, ProfileValueBufferSize, text);
  // A path cut at its field would name another file: leave every file as it was.
  if (storeFits) WritePrivateProfileStringA(section, key, value, storePath);
}
