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
#include <memory>
#include <string>

// What a whole scan found. Offsets are bytes of the scanned stream; line ends include the line
// break.
struct ProfileFindings {
  bool sectionFound = false;
  bool keyFound = false;
  std::uint64_t keyLineStart = 0;
  std::uint64_t keyLineEnd = 0;
  std::string keySpelling;        // the key's name as the file spells it
  std::string value;              // trimmed, outer quotes removed, cut to the scan's valueCap
  std::uint64_t valueLength = 0;  // the value's full length before the cut
  // Where a new key of the section goes: after the section's last key line, else its header.
  std::uint64_t insertAt = 0;
  bool insertAfterBreak = true;  // the line that ends at insertAt has its line break
  bool endsWithBreak = false;    // the stream's last byte is CR or LF
  std::uint64_t size = 0;        // bytes scanned

  bool operator==(const ProfileFindings&) const = default;
};

// A scan under way. Its state is the scanner's own; callers hold it only to feed it.
struct ProfileScan;
using ProfileScanHandle = std::unique_ptr<ProfileScan, void (*)(ProfileScan*)>;

// Starts a scan for `key` in `section` (spaces already stripped), keeping up to valueCap bytes of
// the value.
ProfileScanHandle StartProfileScan(const std::string& section, const std::string& key,
                                   std::size_t valueCap);
// Feeds the next bytes of the file.
void ScanProfileBytes(ProfileScan& scan, const char* bytes, std::size_t count);
// Ends the scan at the end of the file and gives what it found. The scan takes no more bytes.
ProfileFindings FinishProfileScan(ProfileScan& scan);
