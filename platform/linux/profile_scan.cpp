#include "platform/linux/profile_scan.h"

#include <algorithm>

#include "app/ascii_case.h"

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

void AddToField(TrimmedField& field, char c, std::size_t cap) {
  const bool blank = IsBlank(c);
  if (field.length == 0 && blank) return;
  if (field.kept.size() < cap) field.kept.push_back(c);
  ++field.length;
  if (!blank) {
    field.trimmed = field.length;
    field.last = c;
  }
}

// The same for a run of bytes without a line break, at memory speed: values may be megabytes.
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

void TakeLineByte(ProfileScan& scan, char c) {
  switch (scan.phase) {
    case LinePhase::Start:
      if (IsBlank(c)) return;
      if (c == '[') {
        scan.phase = LinePhase::HeaderName;
        return;
      }
      // Outside the wanted section only headers matter.
      if (c == ';' || !scan.inSection) {
        scan.phase = LinePhase::Rest;
        return;
      }
      scan.phase = LinePhase::KeyName;
      [[fallthrough]];
    case LinePhase::KeyName:
      if (c == '=') {
        scan.lineIsKey = true;
        if (scan.inSection && !scan.found.keyFound && FieldNames(scan.field, scan.key)) {
          scan.found.keySpelling = scan.field.kept;
          scan.field = TrimmedField();
          scan.phase = LinePhase::Value;
        } else {
          scan.phase = LinePhase::Rest;
        }
        return;
      }
      AddToField(scan.field, c, scan.key.size());
      return;
    case LinePhase::HeaderName:
      if (c == ']') {
        OpenSection(scan);
        scan.phase = LinePhase::Rest;
        return;
      }
      AddToField(scan.field, c, scan.section.size());
      return;
    case LinePhase::Value:
    case LinePhase::Rest:
      // Taken in runs by ScanProfileBytes.
      return;
  }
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
  for (std::size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (scan.pendingCr) {
      // A CR ends its line at once; an LF right after it belongs to the same break.
      scan.pendingCr = false;
      if (c == '\n') {
        EndLine(scan, scan.found.size + 1, true);
        ++scan.found.size;
        continue;
      }
      EndLine(scan, scan.found.size, true);
    }
    if (c == '\r') {
      scan.pendingCr = true;
    } else if (c == '\n') {
      EndLine(scan, scan.found.size + 1, true);
    } else if (scan.phase == LinePhase::Rest || scan.phase == LinePhase::Value) {
      // Once a line's kind is known, the rest of it is taken as one run: most bytes of a large
      // file lie in lines that no longer matter, or in one long value.
      std::size_t j = i + 1;
      while (j < count && bytes[j] != '\r' && bytes[j] != '\n') ++j;
      // One byte more than wanted, for an opening quote that may be stripped.
      if (scan.phase == LinePhase::Value) {
        AddRunToField(scan.field, bytes + i, j - i, scan.valueCap + 1);
      }
      scan.found.size += j - i;
      scan.found.endsWithBreak = false;
      i = j - 1;
      continue;
    } else {
      TakeLineByte(scan, c);
    }
    scan.found.endsWithBreak = c == '\r' || c == '\n';
    ++scan.found.size;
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
