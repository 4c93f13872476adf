// Native profile files: placeholder until the native implementation lands; every read gives the
// default and every write fails, leaving files as they were.

#include <cstring>

#include "platform/services.h"

DWORD GetPrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR) {
  if (!lpReturnedString || nSize == 0) return 0;
  const char* value = lpDefault ? lpDefault : "";
  std::size_t length = std::strlen(value);
  if (length > nSize - 1) length = nSize - 1;
  std::memcpy(lpReturnedString, value, length);
  lpReturnedString[length] = '\0';
  return static_cast<DWORD>(length);
}

BOOL WritePrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPCSTR) { return 0; }
