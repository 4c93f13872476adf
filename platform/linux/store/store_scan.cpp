#include "platform/linux/store/store_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_case.h"

namespace {

enum class LinePhase { Start, HeaderName, KeyName, Value, Rest };

// The text between the first and the last non-blank byte of a name or value, of which only the
// first `cap` bytes are kept.
struct TrimmedField {
  std::string kept;
  std::uint64_t length = 0;   // bytes seen since the first non-blank
  std::uint64_t trimmed = 0;  // bytes up to and including the last non-blank
  char last = '\0';           // the last non-blank
};

}  // namespace

struct ProfileScan {
  // What is looked for, and how many bytes of its value to keep.
  std::string section;
  std::string key;
  std::size_t valueCap = 0;

  // Where the scan stands.
  std::uint64_t lineStart = 0;
  LinePhase phase = LinePhase::Start;
  bool pendingCr = false;
  bool lineIsKey = false;
  bool lineOpensSection = false;
  bool inSection = false;
  TrimmedField field;

  ProfileFindings found;
};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

// Adds a run of bytes without a line break to the field. Names and values may run to the whole
// file, so the cost is one pass over the run, whatever it holds.
void AddRunToField(TrimmedField& field, const char* run, std::size_t count, std::size_t cap) {
  std::size_t from = 0;
  if (field.length == 0) {
    while (from < count && IsBlank(run[from])) ++from;
  }
  if (from == count) return;
  const std::size_t room = cap > field.kept.size() ? cap - field.kept.size() : 0;
  field.kept.append(run + from, std::min(room, count - from));
  std::size_t last = count;
  while (last > from && IsBlank(run[last - 1])) --last;
  if (last > from) {
    field.trimmed = field.length + (last - from);
    field.last = run[last - 1];
  }
  field.length += count - from;
}

// The field keeps only as many bytes as the wanted name has, so a longer name shows in its
// trimmed count alone.
bool FieldNames(const TrimmedField& field, const std::string& wanted) {
  return field.trimmed == wanted.size() && EqualIgnoringAsciiCase(field.kept, wanted);
}

void OpenSection(ProfileScan& scan) {
  // Any header after the first section of the wanted name ends it, a repeat of that name too:
  // only the first one is searched.
  if (scan.found.sectionFound) {
    scan.inSection = false;
    return;
  }
  scan.inSection = FieldNames(scan.field, scan.section);
  if (scan.inSection) {
    scan.found.sectionFound = true;
    scan.lineOpensSection = true;
  }
}

void TakeValue(ProfileScan& scan) {
  const TrimmedField& field = scan.field;
  std::uint64_t start = 0;
  std::uint64_t length = field.trimmed;
  const char first = field.kept.empty() ? '\0' : field.kept[0];
  if (length >= 2 && (first == '"' || first == '\'') && first == field.last) {
    start = 1;
    length -= 2;
  }
  scan.found.keyFound = true;
  scan.found.valueLength = length;
  scan.found.value = field.kept.substr(start, std::min<std::uint64_t>(length, scan.valueCap));
}

void EndLine(ProfileScan& scan, std::uint64_t end, bool terminated) {
  if (scan.phase == LinePhase::HeaderName) OpenSection(scan);
  if (scan.phase == LinePhase::Value) {
    TakeValue(scan);
    scan.found.keyLineStart = scan.lineStart;
    scan.found.keyLineEnd = end;
  }
  if (scan.inSection && (scan.lineIsKey || scan.lineOpensSection)) {
    scan.found.insertAt = end;
    scan.found.insertAfterBreak = terminated;
  }
  scan.phase = LinePhase::Start;
  scan.lineIsKey = false;
  scan.lineOpensSection = false;
  scan.lineStart = end;
  scan.field = TrimmedField();
}

// Where a byte first occurs in bytes[from, end), or `end`.
std::size_t FindByte(const char* bytes, std::size_t from, std::size_t end, char byte) {
  if (from == end) return end;
  const void* at = std::memchr(bytes + from, byte, end - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - bytes) : end;
}

// Where the next CR and the next LF of a chunk lie (the chunk's size where there is none). Each
// is looked for again only once the scan has passed it: looking afresh at every line for the
// nearer of the two would cross the rest of a file of LF lines at each line, for its absent CR.
struct NextBreaks {
  std::size_t cr = 0;
  std::size_t lf = 0;
};

std::size_t FindLineEnd(NextBreaks& next, const char* bytes, std::size_t from, std::size_t count) {
  if (next.cr < from) next.cr = FindByte(bytes, from, count, '\r');
  if (next.lf < from) next.lf = FindByte(bytes, from, count, '\n');
  return std::min(next.cr, next.lf);
}

void TakeEquals(ProfileScan& scan) {
  scan.lineIsKey = true;
  if (!scan.found.keyFound && FieldNames(scan.field, scan.key)) {
    scan.found.keySpelling = scan.field.kept;
    scan.field = TrimmedField();
    scan.phase = LinePhase::Value;
  } else {
    scan.phase = LinePhase::Rest;
  }
}

// Takes the line's bytes from `from` on, up to `end` (where the line or the chunk ends), as far as
// the next byte that changes the line's phase; gives where it stopped, always past `from`.
std::size_t TakeLineRun(ProfileScan& scan, const char* bytes, std::size_t from, std::size_t end) {
  switch (scan.phase) {
    case LinePhase::Start:
      while (from < end && IsBlank(bytes[from])) ++from;
      if (from == end) return end;
      if (bytes[from] == '[') {
        scan.phase = LinePhase::HeaderName;
        return from + 1;
      }
      // Outside the wanted section only headers matter.
      if (bytes[from] == ';' || !scan.inSection) {
        scan.phase = LinePhase::Rest;
        return end;
      }
      scan.phase = LinePhase::KeyName;
      [[fallthrough]];
    case LinePhase::KeyName: {
      const std::size_t equals = FindByte(bytes, from, end, '=');
      AddRunToField(scan.field, bytes + from, equals - from, scan.key.size());
      if (equals == end) return end;
      TakeEquals(scan);
      return equals + 1;
    }
    case LinePhase::HeaderName: {
      const std::size_t bracket = FindByte(bytes, from, end, ']');
      AddRunToField(scan.field, bytes + from, bracket - from, scan.section.size());
      if (bracket < end) {
        OpenSection(scan);
        scan.phase = LinePhase::Rest;
      }
      return end;
    }
    case LinePhase::Value:
      // One byte more than wanted, for an opening quote that may be stripped.
      AddRunToField(scan.field, bytes + from, end - from, scan.valueCap + 1);
      return end;
    case LinePhase::Rest:
      break;
  }
  return end;
}

}  // namespace

ProfileScanHandle StartProfileScan(const std::string& section, const std::string& key,
                                   std::size_t valueCap) {
  ProfileScanHandle scan(new ProfileScan, [](ProfileScan* done) { delete done; });
  scan->section = section;
  scan->key = key;
  scan->valueCap = valueCap;
  return scan;
}

void ScanProfileBytes(ProfileScan& scan, const char* bytes, std::size_t count) {
  NextBreaks next = {FindByte(bytes, 0, count, '\r'), FindByte(bytes, 0, count, '\n')};
  std::size_t i = 0;
  while (i < count) {
    const char c = bytes[i];
    if (scan.pendingCr) {
      // A CR ends its line at once; an LF right after it belongs to the same break.
      scan.pendingCr = false;
      if (c == '\n') {
        EndLine(scan, scan.found.size + 1, true);
        ++scan.found.size;
        ++i;
        continue;
      }
      EndLine(scan, scan.found.size, true);
    }
    if (c == '\r' || c == '\n') {
      scan.pendingCr = c == '\r';
      if (c == '\n') EndLine(scan, scan.found.size + 1, true);
      scan.found.endsWithBreak = true;
      ++scan.found.size;
      ++i;
      continue;
    }
    // The rest of the line in this chunk is taken in runs, a run up to the next byte that matters:
    // most bytes of a large file lie in lines that no longer matter, or in one long name or value.
    const std::size_t taken = TakeLineRun(scan, bytes, i, FindLineEnd(next, bytes, i, count));
    scan.found.size += taken - i;
    scan.found.endsWithBreak = false;
    i = taken;
  }
}

ProfileFindings FinishProfileScan(ProfileScan& scan) {
  if (scan.pendingCr) {
    scan.pendingCr = false;
    EndLine(scan, scan.found.size, true);
  } else if (scan.found.size > scan.lineStart) {
    EndLine(scan, scan.found.size, false);
  }
  return scan.found;
}
