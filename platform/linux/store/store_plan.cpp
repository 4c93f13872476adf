/*
 * Turns a scan's findings into a single cut and insert, works out the size that leaves, and checks
 * it against the bytes in the file. The offsets come from the scan, so they hold only while the
 * file stays as it was scanned.
 */
#include "platform/linux/store/store_plan.h"

#include "platform/linux/store/file/file_bytes.h"

namespace {

constexpr char LineBreak[] = "\r\n";

}  // namespace

bool PlanEdit(const ProfileFindings& found, const std::string& section, const std::string& key,
              const char* value, ProfileEdit& edit) {
  edit = ProfileEdit();
  if (found.keyFound) {
    edit.cutFrom = found.keyLineStart;
    edit.cutTo = found.keyLineEnd;
    if (value) edit.insert = found.keySpelling + "=" + value + LineBreak;
    return true;
  }
  if (!value) return false;
  const std::string keyLine = key + "=" + value + LineBreak;
  if (found.sectionFound) {
    edit.cutFrom = edit.cutTo = found.insertAt;
    // Without a break before the insertion point, the new key would run on from the end of the
    // previous line.
    edit.insert = (found.insertAfterBreak ? "" : LineBreak) + keyLine;
    return true;
  }
  edit.cutFrom = edit.cutTo = found.size;
  if (found.size > 0 && !found.endsWithBreak) edit.insert = LineBreak;
  edit.insert += "[" + section + "]" + LineBreak + keyLine;
  return true;
}

std::uint64_t EditedSize(std::uint64_t oldSize, const ProfileEdit& edit) {
  // Replacing "k=1" by "k=22", each with its CRLF, in 100 bytes: 100 - 5 + 6 = 101. The arithmetic
  // is unsigned, so the cut must lie within the old size.
  return oldSize - (edit.cutTo - edit.cutFrom) + edit.insert.size();
}

bool EditChangesNothing(int fd, const ProfileEdit& edit) {
  // Unequal lengths settle it without a read.
  if (edit.cutTo - edit.cutFrom != edit.insert.size()) return false;
  // A line of the store, at most a key and its value: read from what the scan just read.
  std::string old(edit.insert.size(), '\0');
  std::size_t read = 0;
  while (read < old.size()) {
    std::size_t got = 0;
    // A read may give less than asked, hence the loop; the file ending inside the cut counts as a
    // change.
    if (!ReadSomeAt(fd, old.data() + read, old.size() - read, edit.cutFrom + read, got) ||
        got == 0) {
      return false;
    }
    read += got;
  }
  return old == edit.insert;
}
