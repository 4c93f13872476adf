// The store's record as the profile services write it, for the tests that plant a store or check
// one byte for byte.
#pragma once

#include <string>

// A store holding only the record with `value`, as a first write makes it: the section line, then
// the key's line, each ending in CRLF. Also the record's bytes where a file holds more around it.
inline std::string StoreRecord(const std::string& value) {
  return "[Usuari]\r\nPortaretalls=" + value + "\r\n";
}
