// Which character set the store holds its text in: the OEM code page Windows uses for the user's
// language (oem_codepage.h), as Windows programs sharing the store do.
#pragma once

#include <string>

// The store's character set: glibc's name for the OEM code page of the user's locale.
std::string StoreCharset();

// The name of the user's locale for character handling, as the environment gives it: the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty; "C" when none is. Taken by its name,
// so a locale that is not installed still names its language.
std::string UserLocaleName();
