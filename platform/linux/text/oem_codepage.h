// The OEM code page Windows uses for a language and territory: the character set of the store's
// text, so that a store shared with Windows users holds the same bytes whichever program wrote it.
#pragma once

#include <string>

// Windows' default OEM code page for a POSIX locale name ("language[_TERRITORY][.codeset]
// [@modifier]", e.g. "ca_ES.UTF-8", "sr_RS@latin"). The language, and the territory or modifier
// where Windows' table tells them apart, choose it; the codeset does not. 437 for a name with no
// language Windows' table knows ("C", "POSIX", "C.UTF-8", an empty name, an unknown language).
unsigned OemCodePageOfLocale(const std::string& localeName);

// The name glibc's iconv knows code page `codePage` by. Code page 720 (Arabic), which glibc has
// no converter for, is given as ASCII: every other character then becomes "?".
std::string OemCodePageCharset(unsigned codePage);
