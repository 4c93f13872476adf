/*
 * Turns the raw command line and the environment block into the path, section and key of the
 * store. The globals carry state between the steps: CommandTail and EnvironmentBlock must be set
 * before ResolveStoreDirectory reads them, and BuildStoreFields relies on the StoreDirectory it
 * leaves. An empty string means "not found" throughout, which lets one source fall through to the
 * next.
 */
#include "app/invocation.h"

#include <cstring>

#include "platform/ascii_case.h"

std::string CommandTail;
const char* EnvironmentBlock = nullptr;
std::string StoreDirectory;

namespace {

constexpr char StoreFileName[] = "TAVCLIP.INI";
constexpr char StoreSection[] = "Usuari";
constexpr char StoreKey[] = "Portaretalls";

std::size_t SkipSpaces(const char* line, std::size_t at) {
  while (line[at] == ' ') ++at;
  return at;
}

}  // namespace

std::string ExtractCommandTail(const char* rawCommandLine) {
  const char* line = rawCommandLine ? rawCommandLine : "";
  std::size_t at = 0;
  if (line[0] == '"') {
    const char* closing = std::strchr(line + 1, '"');
    if (!closing) return std::string();
    at = SkipSpaces(line, static_cast<std::size_t>(closing - line) + 1);
  } else if (line[0] != ' ') {
    // The scan below starts at index 1, which would lie past the NUL of an empty line.
    if (line[0] == '\0') return std::string();
    at = 1;
    while (static_cast<unsigned char>(line[at]) > 0x20) ++at;
    // A tab or other control byte ends the name but stays at the head of the tail.
    if (line[at] == ' ') at = SkipSpaces(line, at);
  } else {
    at = SkipSpaces(line, 0);
  }
  return std::string(line + at);
}

std::string FindEnvironmentValue(const char* block, const std::string& name) {
  if (!block) return std::string();
  for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) {
    std::size_t i = 0;
    while (i < name.size() && entry[i] && FoldAsciiCase(entry[i]) == FoldAsciiCase(name[i])) ++i;
    if (i < name.size()) continue;
    const char after = entry[i];
    // A bare name ends the search, even if a later entry gives it a value.
    if (after == '\0') return std::string();
    // For "TERM", the entry "TERMINAL=x" leaves 'I' here, so the search moves on.
    if (after == '=' || after == ' ') return std::string(entry + i + 1);
  }
  return std::string();
}

void ResolveStoreDirectory() {
  // The first three characters are the verb and the fourth is skipped, whatever it is.
  std::string directory = CommandTail.size() > 4 ? CommandTail.substr(4) : std::string();
  if (directory.empty()) directory = FindEnvironmentValue(EnvironmentBlock, "TAVTRM");
  // A TAVTRM that is present but empty also leads here.
  if (directory.empty()) directory = FindEnvironmentValue(EnvironmentBlock, "TERM");
  if (!directory.empty() && directory.back() != '\\' && directory.back() != ':') directory += '\\';
  StoreDirectory = directory;
}

void PlaceInField(char* field, std::size_t size, const std::string& text) {
  // The size must be at least 1, or size - 1 wraps around.
  const std::size_t length = text.size() < size ? text.size() : size - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

bool BuildStoreFields(char (&storePath)[PathFieldSize], char (&section)[PathFieldSize],
                      char (&key)[PathFieldSize]) {
  const std::string path = StoreDirectory + StoreFileName;
  PlaceInField(storePath, PathFieldSize, path);
  PlaceInField(section, PathFieldSize, StoreSection);
  PlaceInField(key, PathFieldSize, StoreKey);
  // The file name takes 11 characters, so a directory of 248 still fits: 259 plus the NUL.
  return path.size() < PathFieldSize;
}
