// Reading a profile file the way Windows reads it, one chunk of bytes at a time, so that a file of
// any size and lines of any length pass through in bounded memory.
//
// The rules: a line ends at CR, LF or CRLF. Its leading blanks (space, tab, vertical tab) are
// skipped. A line starting with "[" is a section header whose name runs to the first "]" (or the
// line's end), blanks trimmed; the rest of the line is ignored. A line starting with ";" is a
// comment. Any other line holding "=" is a key line: the name before the first "=", the value after
// it, both with blanks trimmed. Any other line is kept as it is and means nothing. Names match
// without regard to ASCII case; only the first section of the wanted name is searched, and the
// first key of the wanted name in it wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class LinePhase { Start, HeaderName, KeyName, Value, Rest };

// The text between the first and the last non-blank byte of a name or value, of which only the
// first `cap` bytes are kept.
struct TrimmedField {
  std::string kept;
  std::uint64_t length = 0;   // bytes seen since the first non-blank
  std::uint64_t trimmed = 0;  // bytes up to and including the last non-blank
  char last = '\0';           // the last non-blank
};

struct ProfileScan {
  // What is looked for, spaces already stripped, and how many bytes of its value to keep.
  std::string section;
  std::string key;
  std::size_t valueCap = 0;

  // Where the scan stands.
  std::uint64_t offset = 0;
  std::uint64_t lineStart = 0;
  LinePhase phase = LinePhase::Start;
  bool pendingCr = false;
  bool lineIsKey = false;
  bool lineOpensSection = false;
  bool inSection = false;
  TrimmedField field;

  // What was found. Offsets are bytes of the scanned stream; line ends include the line break.
  bool sectionFound = false;
  bool keyFound = false;
  std::uint64_t keyLineStart = 0;
  std::uint64_t keyLineEnd = 0;
  std::string keySpelling;
  std::string value;  // the value as read: trimmed, outer quotes removed, cut to valueCap
  std::uint64_t valueLength = 0;  // its full length before the cut
  // Where a new key of the section goes: after the section's last key line, else its header.
  std::uint64_t insertAt = 0;
  bool insertAfterBreak = true;  // the line that ends at insertAt has its line break
  bool endsWithBreak = false;    // the stream's last byte is CR or LF
};

// Starts a scan for `key` in `section`, keeping up to valueCap bytes of the value.
ProfileScan StartProfileScan(const std::string& section, const std::string& key,
                             std::size_t valueCap);
// Feeds the next bytes of the file.
void ScanProfileBytes(ProfileScan& scan, const char* bytes, std::size_t count);
// Ends the scan at the end of the file; the findings are complete only after this.
void FinishProfileScan(ProfileScan& scan);

// The state of a UTF-16LE stream being narrowed to single bytes.
struct WideNarrowing {
  bool haveLowByte = false;
  unsigned char lowByte = 0;
  bool afterHighSurrogate = false;
};

// Narrows UTF-16LE bytes (the byte order mark already removed) to one byte per character: ASCII
// stays, anything else becomes "?", a surrogate pair one "?". Appends to `out`.
void NarrowWideBytes(WideNarrowing& state, const char* bytes, std::size_t count, std::string& out);

// True when a and b are equal with the ASCII letters folded.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b);
