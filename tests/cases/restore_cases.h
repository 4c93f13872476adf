// Stores and the text "SET" puts on the clipboard from each. One list, run by the unit tests (the
// portable code on the fake platform, whose profile files hold entries) and by the Wine tests (the
// Windows program against Wine's clipboard and real profile files, written from the same entries),
// so that the rule checked natively is exactly the one the Windows program follows.
//
// A case one group cannot run says why (notOnFake, notUnderWine); the other still runs it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A key and its value in a section of the store.
struct ProfileEntry {
  std::string section;
  std::string key;
  std::string value;
};

// The tool's own record.
inline ProfileEntry RecordEntry(const std::string& value) {
  return {"Usuari", "Portaretalls", value};
}

struct RestoreCase {
  const char* name;
  // The store's entries, a section's keys together, in order; nullopt: there is no store.
  std::optional<std::vector<ProfileEntry>> store;
  // The text "SET" puts on the clipboard, without its NUL.
  std::string clipboard;
  // Why the unit group cannot run the case; null when it does.
  const char* notOnFake = nullptr;
  // Why the Wine group cannot run the case; null when it does.
  const char* notUnderWine = nullptr;
};

// The store file of `entries` as a first write makes it: a section's line, then its keys' lines,
// each ending in CRLF.
inline std::string StoreFileOf(const std::vector<ProfileEntry>& entries) {
  std::string file;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].section != entries[i - 1].section) {
      file += "[" + entries[i].section + "]\r\n";
    }
    file += entries[i].key + "=" + entries[i].value + "\r\n";
  }
  return file;
}

inline std::vector<RestoreCase> RestoreCases() {
  using Entries = std::vector<ProfileEntry>;
  const std::string a1999(1999, 'a');
  return {
      {"written by GET", Entries{RecordEntry("Order 17")}, "Order 17"},
      {"spaces around the value", Entries{RecordEntry("  Order 17  ")}, "Order 17"},
      {"tab and 255 removed", Entries{RecordEntry("  Order\t 17 \xFF")}, "Order 17"},
      {"tab and 0xFF inside, not written by GET", Entries{RecordEntry("x\ty\xffz\x80")}, "xyz\x80"},
      {"1999 characters whole", Entries{RecordEntry(a1999)}, a1999},
      {"longer values cut to 1999 by the read", Entries{RecordEntry(std::string(2500, 'b'))},
       std::string(1999, 'b')},
      {"a cut line ending in spaces", Entries{RecordEntry(std::string(1167, 'c') + "   ")},
       std::string(1167, 'c')},
      {"section and key in another case", Entries{{"USUARI", "portaretalls", "v"}}, "v",
       "the fake's profile files match names exactly: the profile services' own tests hold the "
       "case rule"},
      {"empty value", Entries{RecordEntry("")}, ""},
      {"missing key", Entries{{"Usuari", "Other", "1"}}, ""},
      {"missing file", std::nullopt, ""},
  };
}
