// The native clipboard: CF_OEMTEXT on the X11 CLIPBOARD selection. The clipboard is "open" while
// this process holds a connection to the display; text read from the selection, or handed over
// to be put on it, crosses into and out of the store's character set through charset.h.

#include <cstdlib>
#include <cstring>

#include "platform/linux/charset.h"
#include "platform/linux/memory.h"
#include "platform/linux/x11.h"
#include "platform/linux/x11_connect.h"
#include "platform/services.h"

namespace {

xcb_connection_t* Display = nullptr;
// The block GetClipboardData handed out: the clipboard's, freed when the clipboard is closed.
HGLOBAL ReadBlock = nullptr;
// The block SetClipboardData took, put on the selection when the clipboard is closed.
HGLOBAL TakenBlock = nullptr;
bool Emptied = false;

// The selection's text in the store's character set, as a block; null when there is none.
HGLOBAL ReadClipboardText() {
  ClipboardText received{nullptr, 0, false};
  if (!ReadSelection(Display, &received)) return nullptr;
  return StoreBlockFromClipboardText(received);
}

}  // namespace

BOOL OpenClipboard(HWND) {
  if (Display) return 1;
  xcb_connection_t* connection = ConnectToDisplay();
  if (!connection) return 0;
  Display = connection;
  Emptied = false;
  return 1;
}

HANDLE GetClipboardData(UINT uFormat) {
  if (!Display || uFormat != CF_OEMTEXT) return nullptr;
  if (!ReadBlock) ReadBlock = ReadClipboardText();
  return ReadBlock;
}

BOOL EmptyClipboard() {
  if (!Display) return 0;
  if (TakenBlock) GlobalFree(TakenBlock);
  TakenBlock = nullptr;
  Emptied = true;
  return 1;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  // As on Windows, only the client that emptied the clipboard may put data on it.
  if (!Display || !Emptied || uFormat != CF_OEMTEXT || !hMem) return nullptr;
  if (TakenBlock && TakenBlock != hMem) GlobalFree(TakenBlock);
  TakenBlock = hMem;
  return hMem;
}

BOOL CloseClipboard() {
  if (!Display) return 0;
  if (ReadBlock) GlobalFree(ReadBlock);
  ReadBlock = nullptr;
  if (Emptied && TakenBlock) {
    std::string text;
    if (const char* address = static_cast<const char*>(GlobalLock(TakenBlock))) {
      const std::size_t size = GlobalSize(TakenBlock);
      const void* nul = std::memchr(address, '\0', size);
      text.assign(address, nul ? static_cast<const char*>(nul) - address : size);
      GlobalUnlock(TakenBlock);
    }
    GlobalFree(TakenBlock);
    TakenBlock = nullptr;
    // The serving child makes its own connection: one shared across fork would have two
    // processes reading the same replies.
    xcb_disconnect(Display);
    Display = nullptr;
    ServeInBackground(ClipboardUtf8FromStoreText(text.data(), text.size()));
  } else if (Emptied) {
    ClearSelection(Display);
  }
  if (Display) xcb_disconnect(Display);
  Display = nullptr;
  Emptied = false;
  return 1;
}
