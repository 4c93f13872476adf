#include "exchange/capture.h"

#include <cstddef>

#include "app/invocation.h"
#include "exchange/clean.h"
#include "platform/services.h"

void CaptureToStore() {
  char storePath[PathFieldSize];
  char section[PathFieldSize];
  char key[PathFieldSize];
  const bool storeFits = BuildStoreFields(storePath, section, key);

  // The open is not tested: a clipboard held by another program then yields no data, and the
  // empty text is stored all the same.
  OpenClipboard(nullptr);
  const HANDLE data = GetClipboardData(CF_OEMTEXT);
  static_assert(StoredTextLimit < ProfileValueBufferSize, "the stored line fits its field");
  char value[ProfileValueBufferSize] = "";
  if (const void* address = GlobalLock(data)) {
    // A block without a NUL is bounded by its own size, so a malformed block from another
    // program is never read past its end.
    std::size_t size = GlobalSize(data);
    if (size > ClipboardTextLimit) size = ClipboardTextLimit;
    // Cleaned straight from the block, reading only as far as the stored line needs: the core
    // neither copies a large clipboard nor walks it to its end. (On Linux the platform has already
    // received and converted all of it, up to ClipboardTextLimit, to fill the block.)
    CleanLeadingLine(static_cast<const char*>(address), size, StoredTextLimit, value);
    GlobalUnlock(data);
  }
  // Other programs wait for the clipboard while we hold it: release it before any file access.
  CloseClipboard();

  // A path cut at its field would name another file: leave every file as it was.
  if (storeFits) WritePrivateProfileStringA(section, key, value, storePath);
}
