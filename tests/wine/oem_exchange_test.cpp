// One store shared by a Windows user (the Windows program under Wine) and a Linux user (the native
// program) who speak the same language: accented text crosses it both ways through the real X
// clipboard, and the store holds the same bytes, in the language's OEM code page, whichever
// program wrote them.
//
// The session (TAVCLIP_WINE_SESSION) runs every Wine program, its desktop included, in one
// locale; the desktop converts between the X clipboard's Unicode and CF_OEMTEXT in that locale's
// OEM code page, as Windows does for its user. The native program runs in the same locale, and in
// one whose character set is neither UTF-8 nor ASCII.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/store_record.h"
#include "tests/wine/wine_support.h"

namespace {

struct LanguageCase {
  // The session's locale, and another of the same language in a legacy character set.
  const char* locale;
  const char* legacyLocale;
  // A text as the X clipboard holds it (UTF-8), as the store holds it, and as it is pasted back.
  std::string utf8;
  std::string stored;
  std::string pasted;
};

// The euro sign is in none of code pages 437, 850 and 866: each program stores "?" for it.
const std::vector<LanguageCase> Cases = {
    {"ca_ES.UTF-8", "ca_ES.ISO-8859-1",
     "Pla\xc3\xa7"
     "a l\xc2\xb7l \xc3\xa0\xc3\xa8\xc3\xb2",
     "Pla\x87"
     "a l\xfal \x85\x8a\x95",
     "Pla\xc3\xa7"
     "a l\xc2\xb7l \xc3\xa0\xc3\xa8\xc3\xb2"},
    {"ca_ES.UTF-8", "ca_ES.ISO-8859-1", "10 \xe2\x82\xac", "10 ?", "10 ?"},
    {"en_US.UTF-8", "en_US.ISO-8859-1", "na\xc3\xafve caf\xc3\xa9", "na\x8bve caf\x82",
     "na\xc3\xafve caf\xc3\xa9"},
    {"en_US.UTF-8", "en_US.ISO-8859-1", "caf\xc3\xa9 \xe2\x82\xac", "caf\x82 ?", "caf\xc3\xa9 ?"},
    {"ru_RU.UTF-8", "ru_RU.KOI8-R",
     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80",
     "\x8f\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0",
     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"},
    // 0x98 is no character of code page 1251, through which Windows' ANSI profile services pass.
    {"ru_RU.UTF-8", "ru_RU.KOI8-R", "\xd0\xa8\xd0\xb0\xd1\x85 \xd0\xa9\xd1\x83\xd0\xba\xd0\xb0",
     "\x98\xa0\xe5 \x99\xe3\xaa\xa0", "\xd0\xa8\xd0\xb0\xd1\x85 \xd0\xa9\xd1\x83\xd0\xba\xd0\xb0"},
    {"ru_RU.UTF-8", "ru_RU.KOI8-R", "\xd0\xbc\xd0\xb8\xd1\x80 \xe2\x82\xac", "\xac\xa8\xe0 ?",
     "\xd0\xbc\xd0\xb8\xd1\x80 ?"},
    // Five characters glibc's CP932 spells (U+2014, U+2016, U+203E, U+2212, U+301C) Windows
    // stores as "?", and so does the native program; small roman numeral one is FA 40 to both,
    // and the yen sign 5C to both, which pastes back as a backslash.
    {"ja_JP.UTF-8", "ja_JP.EUC-JP",
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 "
     "\xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe\x85 "
     "\xe2\x80\x94\xe2\x80\x96\xe2\x80\xbe\xe2\x88\x92\xe3\x80\x9c \xe2\x85\xb0 \xc2\xa5",
     "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67 \xb6\xc0\xb6\xc5 ????? "
     "\xfa\x40 \x5c",
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 "
     "\xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe\x85 ????? \xe2\x85\xb0 \\"},
};

// The record's value in a store file's bytes, for the log; the whole file when it is no record.
std::optional<std::string> StoredValue(const std::optional<std::string>& file) {
  const std::string head = StoreRecord("");
  const std::string start = head.substr(0, head.size() - 2);
  if (!file || file->size() < head.size() || file->compare(0, start.size(), start) != 0 ||
      file->compare(file->size() - 2, 2, "\r\n") != 0) {
    return file;
  }
  return file->substr(start.size(), file->size() - head.size());
}

constexpr char Xclip[] = "/usr/bin/xclip";

std::string Hex(const std::optional<std::string>& bytes) {
  if (!bytes) return "(nothing)";
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : *bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += ' ';
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// What xclip pastes from CLIPBOARD once it is `expected`, or what it last pasted when that does
// not come within twenty seconds: the Wine desktop takes the X selection a moment after a Windows
// program closes the clipboard. xclip waits for an answer without end, and a request that crosses
// a change of owner now and then gets none: each paste has five seconds.
std::string PasteWithXclip(const std::string& expected) {
  std::string pasted;
  const auto deadline = std::chrono::steady_clock::now() + ScaledSeconds(20);
  do {
    pasted = RunProgram({"/usr/bin/timeout", "5", Xclip, "-o", "-selection", "clipboard"},
                        MergedEnvironment(InheritedEnvironment(), {"DISPLAY=" + SessionDisplay()}),
                        SessionRunOptions)
                 .output;
    if (pasted == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return pasted;
}

// Starts xclip in the foreground, so that the test ends it by its id, owning CLIPBOARD with
// `text`; -1 when it could not be started.
pid_t StartXclip(const ScratchFolder& folder, const std::string& text) {
  EXPECT_TRUE(WriteWholeFile(folder / "text", text));
  return StartProgram({Xclip, "-quiet", "-selection", "clipboard", "-i", folder / "text"},
                      {"DISPLAY=" + SessionDisplay(), "PATH=/usr/bin:/bin"});
}

void EndXclip(pid_t id) {
  if (id <= 0) return;
  // It ends by itself once another program takes the clipboard.
  kill(id, SIGTERM);
  waitpid(id, nullptr, 0);
}

constexpr char Marker[] = "(no text yet)";

// xclip owning CLIPBOARD with `text` until another program takes it. The previous owner may hold
// the same text: a marker taken first, and taken over by the text, makes sure that what pastes
// then is xclip's. The clipboard is never left without an owner, which the Wine desktop may still
// be reading from.
struct XclipOwner {
  explicit XclipOwner(const std::string& text) {
    const pid_t markerId = StartXclip(markerFolder, Marker);
    EXPECT_EQ(PasteWithXclip(Marker), Marker) << "xclip did not take the clipboard";
    id = StartXclip(folder, text);
    EXPECT_GT(id, 0);
    EXPECT_EQ(PasteWithXclip(text), text) << "xclip did not take the clipboard";
    EndXclip(markerId);
  }
  ~XclipOwner() { EndXclip(id); }
  XclipOwner(const XclipOwner&) = delete;
  XclipOwner& operator=(const XclipOwner&) = delete;

  ScratchFolder markerFolder;
  ScratchFolder folder;
  pid_t id = -1;
};

// Waits up to twenty seconds until the Wine desktop has taken in xclip's text in place of the
// marker: it reads a new X owner's text a moment after the owner changed.
void AwaitWineClipboardChange() {
  const auto deadline = std::chrono::steady_clock::now() + ScaledSeconds(20);
  std::optional<std::string> text;
  do {
    text = ReadClipboardText();
    if (text && text->compare(0, sizeof Marker - 1, Marker) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << "the Wine clipboard still holds " << Hex(text);
}

void RunWindowsTool(const std::string& verb, const std::string& storeFolder) {
  const RunResult run = RunWine({ProgramUnderTest(), verb, WindowsPath(storeFolder)});
  EXPECT_EQ(run.code, 0) << verb << ": " << run.errors;
  EXPECT_EQ(run.output, "") << verb;
}

void RunNativeTool(const std::string& verb, const std::string& storeFolder,
                   const std::string& locale) {
  const RunResult run = RunProgram(
      {TAVCLIP_PROGRAM, verb, storeFolder},
      MergedEnvironment(InheritedEnvironment(),
                        {"DISPLAY=" + SessionDisplay(), "LC_ALL=" + locale, "LANG=" + locale}),
      SessionRunOptions);
  EXPECT_EQ(run.code, 0) << verb;
  EXPECT_EQ(run.output + run.errors, "") << verb;
}

TEST(SharedStore, CarriesTheLanguagesTextBothWaysWithTheSameBytes) {
  const std::string locale = SessionLocale();
  bool known = false;
  for (const LanguageCase& c : Cases) {
    if (locale != c.locale) continue;
    known = true;
    SCOPED_TRACE(locale + ": " + c.utf8);
    ScratchFolder store;
    const std::string storeFile = store / "TAVCLIP.INI";

    // A Windows user copies and GETs; a Linux user SETs and pastes.
    std::optional<std::string> byWindows;
    {
      XclipOwner owner(c.utf8);
      AwaitWineClipboardChange();
      RunWindowsTool("GET", store.path);
      byWindows = ReadWholeFile(storeFile);
      EXPECT_EQ(byWindows, StoreRecord(c.stored)) << Hex(byWindows);
      RunNativeTool("SET", store.path, locale);
      const std::string pasted = PasteWithXclip(c.pasted);
      EXPECT_EQ(pasted, c.pasted) << "native SET of what Windows stored";
      // The exchange byte for byte, for the log.
      std::printf("%s: xclip -i \"%s\"\n  Windows GET stored %s\n  native SET, xclip -o \"%s\"\n",
                  locale.c_str(), c.utf8.c_str(), Hex(StoredValue(byWindows)).c_str(),
                  pasted.c_str());
    }

    // And the other way round, the Linux user in either of the language's locales.
    for (const char* nativeLocale : {c.locale, c.legacyLocale}) {
      SCOPED_TRACE(nativeLocale);
      std::error_code ignored;
      std::filesystem::remove(storeFile, ignored);
      XclipOwner owner(c.utf8);
      RunNativeTool("GET", store.path, nativeLocale);
      const std::optional<std::string> byNative = ReadWholeFile(storeFile);
      EXPECT_EQ(byNative, byWindows) << Hex(byNative) << " against Windows' " << Hex(byWindows);
      RunWindowsTool("SET", store.path);
      const std::string pasted = PasteWithXclip(c.pasted);
      EXPECT_EQ(pasted, c.pasted) << "Windows SET of what Linux stored";
      std::printf("  native GET in %s stored %s\n  Windows SET, xclip -o \"%s\"\n", nativeLocale,
                  Hex(StoredValue(byNative)).c_str(), pasted.c_str());
    }
  }
  EXPECT_TRUE(known) << "no case for the session's locale " << locale;
}

}  // namespace
