// Windows' table of default OEM code pages (the locale's LOCALE_IDEFAULTCODEPAGE), keyed by the
// names POSIX locales use. The README lists the same table; change both together.

#include "platform/linux/text/oem_codepage.h"

#include <string>

namespace {

struct OemCodePageEntry {
  // "language", "language_TERRITORY" or "language@modifier", as glibc names its locales.
  const char* locale;
  unsigned codePage;
};

// A language's code page, and the territories or scripts for which Windows uses another. Languages
// whose Windows locales have no OEM code page of their own (Hindi, Georgian, Armenian...) are left
// out: they get 437, as a name Windows does not know does.
constexpr OemCodePageEntry OemCodePages[] = {
    // English: 437 in the United States and a few other territories, 850 in the others.
    {"en", 437},
    {"en_AU", 850},
    {"en_BZ", 850},
    {"en_CA", 850},
    {"en_GB", 850},
    {"en_IE", 850},
    {"en_JM", 850},
    {"en_NZ", 850},
    {"en_TT", 850},
    // Western Europe and the languages written like them.
    {"af", 850},
    {"br", 850},
    {"ca", 850},
    {"cy", 850},
    {"da", 850},
    {"de", 850},
    {"es", 850},
    {"eu", 850},
    {"fi", 850},
    {"fo", 850},
    {"fr", 850},
    {"fy", 850},
    {"ga", 850},
    {"gd", 850},
    {"gl", 850},
    {"id", 850},
    {"is", 850},
    {"it", 850},
    {"kl", 850},
    {"lb", 850},
    {"ms", 850},
    {"nb", 850},
    {"nl", 850},
    {"nn", 850},
    {"no", 850},
    {"nso", 850},
    {"oc", 850},
    {"pt", 850},
    {"quz", 850},
    {"se", 850},
    {"sv", 850},
    {"tn", 850},
    {"wo", 850},
    {"xh", 850},
    {"zu", 850},
    // Central Europe. glibc's Serbian is Cyrillic unless "@latin"; its Bosnian is Latin.
    {"bs", 852},
    {"bs@cyrillic", 855},
    {"cs", 852},
    {"hr", 852},
    {"hu", 852},
    {"pl", 852},
    {"ro", 852},
    {"sk", 852},
    {"sl", 852},
    {"sq", 852},
    {"sr", 855},
    {"sr@latin", 852},
    {"tk", 852},
    // Cyrillic.
    {"ba", 866},
    {"be", 866},
    {"bg", 866},
    {"ky", 866},
    {"mk", 866},
    {"mn", 866},
    {"ru", 866},
    {"sah", 866},
    {"tg", 866},
    {"tt", 866},
    {"uk", 866},
    // Turkish, and the Turkic languages glibc writes in Latin unless "@cyrillic".
    {"az", 857},
    {"az@cyrillic", 866},
    {"tr", 857},
    {"uz", 857},
    {"uz@cyrillic", 866},
    // The Baltic languages.
    {"et", 775},
    {"lt", 775},
    {"lv", 775},
    // Greek, Hebrew ("iw" is its older name), Arabic script.
    {"el", 737},
    {"he", 862},
    {"iw", 862},
    {"ar", 720},
    {"fa", 720},
    {"ug", 720},
    {"ur", 720},
    // East and South-East Asia.
    {"ja", 932},
    {"ko", 949},
    {"zh", 936},
    {"zh_HK", 950},
    {"zh_MO", 950},
    {"zh_TW", 950},
    {"th", 874},
    {"vi", 1258},
};

const OemCodePageEntry* FindEntry(const std::string& key) {
  for (const OemCodePageEntry& entry : OemCodePages) {
    if (key == entry.locale) return &entry;
  }
  return nullptr;
}

}  // namespace

unsigned OemCodePageOfLocale(const std::string& localeName) {
  const std::size_t languageEnd = localeName.find_first_of("_.@");
  const std::string language = localeName.substr(0, languageEnd);
  std::string territory;
  if (languageEnd != std::string::npos && localeName[languageEnd] == '_') {
    const std::size_t territoryEnd = localeName.find_first_of(".@", languageEnd);
    territory = localeName.substr(languageEnd + 1, territoryEnd - languageEnd - 1);
  }
  const std::size_t at = localeName.find('@');
  const std::string modifier = at == std::string::npos ? std::string() : localeName.substr(at + 1);

  const OemCodePageEntry* entry = nullptr;
  if (!territory.empty()) entry = FindEntry(language + "_" + territory);
  if (!entry && !modifier.empty()) entry = FindEntry(language + "@" + modifier);
  if (!entry) entry = FindEntry(language);
  return entry ? entry->codePage : 437;
}

std::string OemCodePageCharset(unsigned codePage) {
  if (codePage == 720) return "ANSI_X3.4-1968";
  // glibc knows every other code page of the table as "CP" and its number ("CP437" is IBM437,
  // "CP932" Windows' Shift JIS, "CP949" UHC...).
  return "CP" + std::to_string(codePage);
}
