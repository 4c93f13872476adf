// Drives the native clipboard services directly, for checks the store's 1170 characters cannot
// carry: the exact bytes of a large read, and arbitrary bytes put on the selection.
//
//   clipboard_probe get        writes the CF_OEMTEXT block's text to stdout (the block's size less
//                              its NUL); exit 0 with text, 1 for a null handle, 2 when the
//                              clipboard cannot be opened
//   clipboard_probe set FILE   puts FILE's bytes on the clipboard as the handlers do; exit 0 when
//                              the clipboard took them, 1 when not, 2 when it cannot be opened

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/services.h"

namespace {

int ProbeGet() {
  if (!OpenClipboard(nullptr)) return 2;
  const HANDLE data = GetClipboardData(CF_OEMTEXT);
  int result = 1;
  if (const char* address = static_cast<const char*>(GlobalLock(data))) {
    const SIZE_T size = GlobalSize(data);
    // The block must hold its text and a NUL, nothing more and nothing less.
    if (size == 0 || address[size - 1] != '\0') {
      result = 3;
    } else {
      std::fwrite(address, 1, size - 1, stdout);
      result = 0;
    }
    GlobalUnlock(data);
  }
  CloseClipboard();
  return result;
}

int ProbeSet(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return 2;
  }
  const bool taken = EmptyClipboard() && SetClipboardData(CF_OEMTEXT, block) != nullptr;
  CloseClipboard();
  if (!taken) GlobalFree(block);
  return taken ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "get") == 0) return ProbeGet();
  if (argc == 3 && std::strcmp(argv[1], "set") == 0) return ProbeSet(argv[2]);
  std::fputs("usage: clipboard_probe get | set FILE\n", stderr);
  return 64;
}
