#include "platform/linux/profile_scan.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

char FoldAsciiCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
  if (scan.sectionFound) {
    scan.inSection = false;
    return;
  }
  scan.inSection = FieldNames(scan.field, scan.section);
  if (scan.inSection) {
    scan.sectionFound = true;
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
  scan.keyFound = true;
  scan.valueLength = length;
  scan.value = field.kept.substr(start, std::min<std::uint64_t>(length, scan.valueCap));
}

void EndLine(ProfileScan& scan, std::uint64_t end, bool terminated) {
  if (scan.phase == LinePhase::HeaderName) OpenSection(scan);
  if (scan.phase == LinePhase::Value) {
    TakeValue(scan);
    scan.keyLineStart = scan.lineStart;
    scan.keyLineEnd = end;
  }
  if (scan.inSection && (scan.lineIsKey || scan.lineOpensSection)) {
    scan.insertAt = end;
    scan.insertAfterBreak = terminated;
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
        if (scan.inSection && !scan.keyFound && FieldNames(scan.field, scan.key)) {
          scan.keySpelling = scan.field.kept;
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

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

ProfileScan StartProfileScan(const std::string& section, const std::string& key,
                             std::size_t valueCap) {
  ProfileScan scan;
  scan.section = section;
  scan.key = key;
  scan.valueCap = valueCap;
  return scan;
}

void ScanProfileBytes(ProfileScan& scan, const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (scan.pendingCr) {
      // A CR ends its line at once; an LF right after it belongs to the same break.
      scan.pendingCr = false;
      if (c == '\n') {
        EndLine(scan, scan.offset + 1, true);
        ++scan.offset;
        continue;
      }
      EndLine(scan, scan.offset, true);
    }
    if (c == '\r') {
      scan.pendingCr = true;
    } else if (c == '\n') {
      EndLine(scan, scan.offset + 1, true);
    } else if (scan.phase == LinePhase::Rest || scan.phase == LinePhase::Value) {
      // Once a line's kind is known, the rest of it is taken as one run: most bytes of a large
      // file lie in lines that no longer matter, or in one long value.
      std::size_t j = i + 1;
      while (j < count && bytes[j] != '\r' && bytes[j] != '\n') ++j;
      // One byte more than wanted, for an opening quote that may be stripped.
      if (scan.phase == LinePhase::Value) {
        AddRunToField(scan.field, bytes + i, j - i, scan.valueCap + 1);
      }
      scan.offset += j - i;
      scan.endsWithBreak = false;
      i = j - 1;
      continue;
    } else {
      TakeLineByte(scan, c);
    }
    scan.endsWithBreak = c == '\r' || c == '\n';
    ++scan.offset;
  }
}

void FinishProfileScan(ProfileScan& scan) {
  if (scan.pendingCr) {
    scan.pendingCr = false;
    EndLine(scan, scan.offset, true);
  } else if (scan.offset > scan.lineStart) {
    EndLine(scan, scan.offset, false);
  }
}

void NarrowWideBytes(WideNarrowing& state, const char* bytes, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!state.haveLowByte) {
      state.lowByte = static_cast<unsigned char>(bytes[i]);
      state.haveLowByte = true;
      continue;
    }
    state.haveLowByte = false;
    const unsigned unit = state.lowByte | (static_cast<unsigned char>(bytes[i]) << 8);
    const bool lowSurrogate = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lowSurrogate && state.afterHighSurrogate) {
      state.afterHighSurrogate = false;
      continue;
    }
    state.afterHighSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
    // Characters outside ASCII have no fixed byte here: there is no system code page to map them
    // to, so they read as the "?" Windows gives for a character its code page lacks.
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
}
