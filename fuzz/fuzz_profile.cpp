// Fuzzes the native profile files on real files. The input is a section, a key and a value, each
// ended by a NUL, then the store's old content (an input with fewer NULs is all content, written
// to the tool's own key). One write and the reads around it must then keep these promises:
// - the scan finds the same in the old content fed whole, byte by byte, or in pieces of a few
//   bytes, as reads of any size would give it;
// - nothing crashes or reads past a buffer, the read's result buffer being exactly its size;
// - a failed write leaves the file byte for byte as it was;
// - a write replaces the key's line of the old file, in the file's spelling of the key, or adds
//   it (and the section's header where the section is new) at one line boundary; every other
//   byte stays in order;
// - the key written reads back as written, when its names and value are ones the reading rules
//   give back unchanged (see ReadsBackUnchanged);
// - no temporary file is left beside the store.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/invocation.h"
#include "platform/linux/store/store_scan.h"
#include "platform/services.h"
#include "tests/support/files.h"

namespace {

void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// One folder per process, on memory where there is one: every write syncs the file. A crash
// leaves it behind, so fuzz/run-all names a parent of its own in TAVCLIP_FUZZ_SCRATCH.
std::string ScratchParent() {
  if (const char* named = std::getenv("TAVCLIP_FUZZ_SCRATCH")) return named;
  return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

const std::string& StoreFolder() {
  static const ScratchFolder folder(ScratchParent());
  Require(!folder.path.empty(), "a scratch folder can be made");
  return folder.path;
}

// The names in the store's folder other than the store.
std::vector<std::string> ListStrayFiles() {
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(StoreFolder())) {
    const std::string name = entry.path().filename().string();
    if (name != "TAVCLIP.INI") stray.push_back(name);
  }
  return stray;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }
bool IsBreak(char c) { return c == '\r' || c == '\n'; }

bool HasBlankEnds(const std::string& text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

// Names the reading rules find as given: no line break, no blank at either end (a header's and a
// key line's names are trimmed), no "]" in a section (it ends the header's name), no "=" in a key
// (it ends the key's name), and a key that cannot open a header or a comment line.
bool IsPlainSection(const std::string& section) {
  return !section.empty() && !HasBlankEnds(section) &&
         section.find_first_of("\r\n]") == std::string::npos;
}
bool IsPlainKey(const std::string& key) {
  return !key.empty() && !HasBlankEnds(key) && key.find_first_of("\r\n=") == std::string::npos &&
         key[0] != '[' && key[0] != ';';
}

// Whether the value reads back predictably, and what it reads back as into a buffer of `size`:
// a value on one line with no blank at either end comes back as written, less one outer pair of
// like quotes, cut to size - 1.
bool ReadsBackUnchanged(const std::string& value, std::size_t size, std::string& expected) {
  if (value.find_first_of("\r\n") != std::string::npos || HasBlankEnds(value)) return false;
  expected = value;
  const bool quoted = value.size() >= 2 && value.front() == value.back() &&
                      (value.front() == '"' || value.front() == '\'');
  if (quoted) {
    // Whether the quotes go before or after a cut is not something to pin down here.
    if (value.size() > size - 1) return false;
    expected = value.substr(1, value.size() - 2);
  }
  if (expected.size() > size - 1) expected.resize(size - 1);
  return true;
}

// The starts of the old file's lines, and its end: the places a line may be replaced or added.
std::vector<std::size_t> FindLineStarts(const std::string& text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    if (IsBreak(text[at]) && at + 1 < text.size()) starts.push_back(at + 1);
  }
  if (!text.empty()) starts.push_back(text.size());
  return starts;
}

std::string StripSpaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The name a key line sets, as the file spells it (the text before its first "=", blanks
// trimmed); nothing for a line that sets no key.
std::optional<std::string> NameOfKeyLine(std::string line) {
  while (!line.empty() && IsBreak(line.back())) line.pop_back();
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  const std::size_t equals = line.find('=', first);
  if (first == line.size() || line[first] == ';' || line[first] == '[' ||
      equals == std::string::npos) {
    return std::nullopt;
  }
  std::size_t end = equals;
  while (end > first && IsBlank(line[end - 1])) --end;
  return line.substr(first, end - first);
}

// True when `after` is what a write of `value` to `key` in `section` may make of `before`: the
// key's line replaced by one in the file's spelling of the key, or the key's line added at one
// line boundary, behind a line break that the line before it lacked and the section's header
// where the section is new. Every other byte of `before` is then in `after`, in order.
bool IsOneWriteOf(const std::string& before, const std::string& after, const std::string& section,
                  const std::string& key, const std::string& value) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < before.size() && suffix < after.size() &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::string keyLine = StripSpaces(key) + "=" + value + "\r\n";
  const std::string header = "[" + StripSpaces(section) + "]\r\n";
  const std::vector<std::size_t> starts = FindLineStarts(before);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t from = starts[i];
    // Lines added at this boundary, then the line that starts here replaced.
    for (std::size_t to : {from, i + 1 < starts.size() ? starts[i + 1] : from}) {
      const std::size_t kept = from + (before.size() - to);
      if (from > prefix || before.size() - to > suffix || kept > after.size()) continue;
      const std::string added = after.substr(from, after.size() - kept);
      if (to == from) {
        if (added == keyLine || added == "\r\n" + keyLine || added == header + keyLine ||
            added == "\r\n" + header + keyLine) {
          return true;
        }
        continue;
      }
      const std::optional<std::string> name = NameOfKeyLine(before.substr(from, to - from));
      if (name && EqualIgnoringAsciiCase(*name, StripSpaces(key)) &&
          added == *name + "=" + value + "\r\n") {
        return true;
      }
    }
  }
  return false;
}

std::string ReadKey(const std::string& section, const std::string& key, const std::string& path,
                    std::size_t size) {
  // Exactly `size` bytes on the heap, so that a write past them is caught.
  std::vector<char> buffer(size, '\x55');
  const DWORD count = GetPrivateProfileStringA(section.c_str(), key.c_str(), nullptr, buffer.data(),
                                               static_cast<DWORD>(size), path.c_str());
  Require(count < size && buffer[count] == '\0', "a read copies at most size - 1 bytes and a NUL");
  // A value may hold NUL bytes of the file's own; the tool takes the text up to the first.
  const std::string text(buffer.data());
  Require(text.size() <= count, "a read's text is no longer than what it copied");
  return text;
}

// What the scan finds in `content` fed in pieces of `piece` bytes (the last one shorter).
ProfileFindings ScanInPieces(const std::string& content, const std::string& section,
                             const std::string& key, std::size_t valueCap, std::size_t piece) {
  ProfileScanHandle scan = StartProfileScan(StripSpaces(section), StripSpaces(key), valueCap);
  for (std::size_t at = 0; at < content.size(); at += piece) {
    ScanProfileBytes(*scan, content.data() + at, std::min(piece, content.size() - at));
  }
  return FinishProfileScan(*scan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string section = "Usuari";
  std::string key = "Portaretalls";
  std::string value = "Order 17";
  std::string content = input;
  std::vector<std::size_t> nuls;
  for (std::size_t at = 0; at < input.size() && nuls.size() < 3; ++at) {
    if (input[at] == '\0') nuls.push_back(at);
  }
  if (nuls.size() == 3) {
    section = input.substr(0, nuls[0]);
    key = input.substr(nuls[0] + 1, nuls[1] - nuls[0] - 1);
    value = input.substr(nuls[1] + 1, nuls[2] - nuls[1] - 1);
    content = input.substr(nuls[2] + 1);
  }
  // A small read buffer, taken from the value's length, tries the cut on a few sizes.
  const std::size_t smallSize = 1 + value.size() % 7;

  const ProfileFindings whole =
      ScanInPieces(content, section, key, smallSize, std::max<std::size_t>(content.size(), 1));
  for (const std::size_t piece : {std::size_t{1}, 2 + content.size() % 11}) {
    Require(ScanInPieces(content, section, key, smallSize, piece) == whole,
            "the scan finds the same whatever pieces the content comes in");
  }

  const std::string path = StoreFolder() + "/TAVCLIP.INI";
  Require(WriteWholeFile(path, content), "the old content can be written");
  ReadKey(section, key, path, smallSize);
  ReadKey(section, key, path, ProfileValueBufferSize);

  const BOOL written =
      WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  const std::string after = ReadWholeFile(path).value_or(std::string());
  Require(ListStrayFiles().empty(), "no temporary file is left beside the store");
  if (!written) {
    Require(after == content, "a failed write leaves the file as it was");
    return 0;
  }
  Require(IsOneWriteOf(content, after, section, key, value),
          "a write replaces the key's line or adds it at one place, and changes nothing else");

  std::string expected;
  if (IsPlainSection(section) && IsPlainKey(key)) {
    for (const std::size_t readSize : {smallSize, ProfileValueBufferSize}) {
      if (ReadsBackUnchanged(value, readSize, expected)) {
        Require(ReadKey(section, key, path, readSize) == expected, "the key written reads back");
      }
    }
  }
  return 0;
}
