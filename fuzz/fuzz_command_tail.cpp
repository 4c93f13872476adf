// Fuzzes the way a run finds its command tail and its store: the input up to its first NUL is the
// raw command line, the rest is an environment block. Whatever the bytes, nothing may read past
// the line or the block, and the results must keep the promises app/invocation.h makes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/invocation.h"

namespace {

void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True when `value` is the end of one of the block's entries: a looked-up value is the rest of an
// entry, unchanged.
bool IsEndOfSomeEntry(const std::string& block, const std::string& value) {
  for (std::size_t at = 0; at < block.size() && block[at] != '\0';) {
    const std::string entry(block.c_str() + at);
    if (EndsWith(entry, value)) return true;
    at += entry.size() + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* nul = size ? static_cast<const char*>(std::memchr(bytes, '\0', size)) : nullptr;
  const std::size_t lineLength = nul ? static_cast<std::size_t>(nul - bytes) : size;
  const std::string line(bytes, lineLength);
  // The block ends with an empty entry; two NULs close it whatever the input's last entry was.
  std::string block = nul ? std::string(nul + 1, bytes + size) : std::string();
  block.append(2, '\0');

  const std::string tail = ExtractCommandTail(line.c_str());
  Require(EndsWith(line, tail), "the tail is the end of the raw line");
  Require(tail.empty() || tail[0] != ' ', "the spaces before the tail are skipped");

  const std::string tavtrm = FindEnvironmentValue(block.data(), "TAVTRM");
  const std::string term = FindEnvironmentValue(block.data(), "TERM");
  Require(tavtrm.empty() || IsEndOfSomeEntry(block, tavtrm), "TAVTRM's value is an entry's end");
  Require(term.empty() || IsEndOfSomeEntry(block, term), "TERM's value is an entry's end");

  CommandTail = tail;
  EnvironmentBlock = block.data();
  ResolveStoreDirectory();
  Require(StoreDirectory.empty() || StoreDirectory.back() == '\\' || StoreDirectory.back() == ':',
          "the store directory is empty or ends in a backslash or a colon");
  std::string chosen = tail.size() > 4 ? tail.substr(4) : std::string();
  if (chosen.empty()) chosen = tavtrm;
  if (chosen.empty()) chosen = term;
  Require(StoreDirectory == chosen || StoreDirectory == chosen + '\\',
          "the store directory is the tail's, else TAVTRM's, else TERM's");

  char storePath[PathFieldSize];
  char section[PathFieldSize];
  char key[PathFieldSize];
  const bool fits = BuildStoreFields(storePath, section, key);
  const std::string path = StoreDirectory + "TAVCLIP.INI";
  Require(fits == (path.size() <= PathFieldSize - 1), "the path fits exactly when it is short");
  Require(std::memchr(storePath, '\0', PathFieldSize) != nullptr, "the path field is terminated");
  Require(path.compare(0, PathFieldSize - 1, storePath) == 0,
          "the path field holds the path's head");
  Require(std::strcmp(section, "Usuari") == 0 && std::strcmp(key, "Portaretalls") == 0,
          "the section and key are the store's");

  EnvironmentBlock = nullptr;
  return 0;
}
