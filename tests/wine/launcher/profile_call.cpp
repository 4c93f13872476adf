// Makes profile-file calls the way the tool makes them, one after another on one file, and prints
// what each gave. The same source is built for Windows (the system's services, run under Wine)
// and natively (linked with our own services), so that both can be held against each other.
//
//   profile-call x<path> { r <section> <key> | w <section> <key> <value> } ...
//
// Every text is "x" and its bytes in hex, or "-" for a null pointer. A read passes a null default
// and a 2000-byte buffer and prints "read <count> x<hex>"; a write prints "write <result>".
// Exit code 0 when every call was made, 2 on a bad command line.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.h"
#include "tests/support/hex.h"

namespace {

struct Text {
  std::string bytes;
  bool null = false;
};

bool DecodeText(const char* argument, Text& text) {
  text.bytes.clear();
  text.null = std::strcmp(argument, "-") == 0;
  if (text.null) return true;
  if (argument[0] != 'x') return false;
  const std::optional<std::string> bytes = DecodeHex(argument + 1);
  if (!bytes) return false;
  text.bytes = *bytes;
  return true;
}

const char* Pointer(const Text& text) { return text.null ? nullptr : text.bytes.c_str(); }

void PrintHex(const char* bytes, std::size_t length) {
  std::printf("x%s", EncodeHex(std::string_view(bytes, length)).c_str());
}

int Usage() {
  std::fprintf(stderr, "usage: profile-call x<path> { r <s> <k> | w <s> <k> <v> } ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Text path;
  if (argc < 2 || !DecodeText(argv[1], path) || path.null) return Usage();
  for (int at = 2; at < argc;) {
    const std::string call = argv[at];
    const int count = call == "r" ? 2 : call == "w" ? 3 : 0;
    if (count == 0 || at + count >= argc) return Usage();
    Text section, key, value;
    if (!DecodeText(argv[at + 1], section) || !DecodeText(argv[at + 2], key)) return Usage();
    if (count == 3 && !DecodeText(argv[at + 3], value)) return Usage();
    at += count + 1;
    if (count == 2) {
      char buffer[2000];
      std::memset(buffer, 0x55, sizeof buffer);
      const DWORD copied = GetPrivateProfileStringA(Pointer(section), Pointer(key), nullptr, buffer,
                                                    sizeof buffer, path.bytes.c_str());
      std::printf("read %lu ", static_cast<unsigned long>(copied));
      const void* nul = std::memchr(buffer, '\0', sizeof buffer);
      PrintHex(buffer, nul ? static_cast<const char*>(nul) - buffer : sizeof buffer);
      std::printf("\n");
    } else {
      const BOOL written = WritePrivateProfileStringA(Pointer(section), Pointer(key),
                                                      Pointer(value), path.bytes.c_str());
      std::printf("write %d\n", written ? 1 : 0);
    }
  }
  return 0;
}
