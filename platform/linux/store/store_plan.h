// What one write changes in a profile file, planned from what a scan found, as Windows edits:
// every byte outside the change stays.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/store/store_scan.h"

// The change a write makes: the old bytes [cutFrom, cutTo) give way to `insert`.
struct ProfileEdit {
  std::uint64_t cutFrom = 0;
  std::uint64_t cutTo = 0;
  std::string insert;
};

// Plans the write of `value` under `key` in `section` (spaces already stripped) in a file with
// these findings: the key's line is replaced in the file's own spelling of the key; a new key goes
// where the findings say, a new section at the end; every line written ends with CRLF. A null
// value removes the key's line. False when the write changes nothing: a null value for a key the
// file does not hold.
bool PlanEdit(const ProfileFindings& found, const std::string& section, const std::string& key,
              const char* value, ProfileEdit& edit);

// The size of a file of `oldSize` bytes once `edit` is applied.
std::uint64_t EditedSize(std::uint64_t oldSize, const ProfileEdit& edit);

// Whether applying `edit` to the file open at `fd` would leave its bytes as they are: it puts back
// the very bytes it cuts. False also when they cannot be read.
bool EditChangesNothing(int fd, const ProfileEdit& edit);
