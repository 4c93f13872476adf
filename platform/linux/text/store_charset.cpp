/*
 * Chains environment, locale name and code page: LANG=ru_RU.UTF-8 alone gives "CP866".
 */
#include "platform/linux/text/store_charset.h"

#include <cstdlib>

#include "platform/linux/text/oem_codepage.h"

std::string UserLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "C";
}

// Nothing is cached here: each call reads the environment again.
std::string StoreCharset() { return OemCodePageCharset(OemCodePageOfLocale(UserLocaleName())); }
