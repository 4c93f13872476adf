// The store's character set: the OEM code page Windows uses for the user's language, chosen from
// the locale's name, and the two crossings between it and the clipboard's UTF-8 (or Latin-1).
// The expected bytes are those Windows stores in each code page.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_limit.h"
#include "platform/linux/clipboard_common/clipboard_text.h"
#include "platform/linux/text/oem_codepage.h"
#include "platform/linux/text/store_charset.h"
#include "platform/linux/text/text_convert.h"
#include "tests/support/reference_convert.h"

// What the code asks of the allocator while a test watches. The linker sends this program's calls
// of malloc, calloc and realloc through the wrappers below (tests/native/CMakeLists.txt), so that
// a test can hold the code to the buffers it asks for, which are the code's choice; where a block
// cut shorter ends up is the allocator's (glibc keeps it in place, AddressSanitizer moves it).
namespace {

struct AllocationCall {
  void* resized;     // the buffer a realloc was given; null for malloc and calloc
  std::size_t size;  // the bytes asked for
  void* given;
};

constexpr std::size_t MaxWatchedCalls = 256;
AllocationCall WatchedCalls[MaxWatchedCalls];
std::size_t WatchedCallCount = 0;
// Only the watching thread's calls count.
thread_local bool Watching = false;

void* Watched(void* resized, std::size_t size, void* given) {
  if (Watching) {
    if (WatchedCallCount < MaxWatchedCalls) WatchedCalls[WatchedCallCount] = {resized, size, given};
    ++WatchedCallCount;
  }
  return given;
}

}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* data, std::size_t size);

void* __wrap_malloc(std::size_t size) { return Watched(nullptr, size, __real_malloc(size)); }
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return Watched(nullptr, count * size, __real_calloc(count, size));
}
void* __wrap_realloc(void* data, std::size_t size) {
  return Watched(data, size, __real_realloc(data, size));
}
}

namespace {

TEST(OemCodePage, FollowsWindowsTableForTheLanguageAndTerritory) {
  struct Case {
    const char* locale;
    unsigned codePage;
  };
  const std::vector<Case> cases = {
      {"C", 437},
      {"POSIX", 437},
      {"C.UTF-8", 437},
      {"", 437},
      {"en_US.UTF-8", 437},
      {"en_US", 437},
      {"en", 437},
      {"en_ZA.UTF-8", 437},
      {"en_GB.UTF-8", 850},
      {"en_CA.ISO-8859-1", 850},
      {"ca_ES.UTF-8", 850},
      {"ca_ES.ISO-8859-1", 850},
      {"ca_ES@valencia", 850},
      {"es_MX.UTF-8", 850},
      {"fr_CA.UTF-8", 850},
      {"de_CH.UTF-8", 850},
      {"pt_BR.UTF-8", 850},
      {"nb_NO.UTF-8", 850},
      {"pl_PL.UTF-8", 852},
      {"cs_CZ.UTF-8", 852},
      {"hu_HU", 852},
      {"sr_RS.UTF-8", 855},
      {"sr_RS.UTF-8@latin", 852},
      {"sr_RS@latin", 852},
      {"ru_RU.UTF-8", 866},
      {"ru_RU.KOI8-R", 866},
      {"uk_UA.UTF-8", 866},
      {"el_GR.UTF-8", 737},
      {"tr_TR.UTF-8", 857},
      {"uz_UZ.UTF-8", 857},
      {"uz_UZ.UTF-8@cyrillic", 866},
      {"he_IL.UTF-8", 862},
      {"ar_EG.UTF-8", 720},
      {"lt_LT.UTF-8", 775},
      {"ja_JP.UTF-8", 932},
      {"ja_JP.eucJP", 932},
      {"zh_CN.UTF-8", 936},
      {"zh_SG.GBK", 936},
      {"zh_TW.UTF-8", 950},
      {"zh_HK.UTF-8", 950},
      {"ko_KR.UTF-8", 949},
      {"th_TH.UTF-8", 874},
      {"vi_VN.UTF-8", 1258},
      // Languages whose Windows locales have no OEM code page, and names Windows does not know.
      {"hi_IN.UTF-8", 437},
      {"ka_GE.UTF-8", 437},
      {"xx_YY.UTF-8", 437},
      {"e", 437},
      {"_ES", 437},
      {"enx_US", 437},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OemCodePageOfLocale(c.locale), c.codePage) << c.locale;
  }
}

// The environment of one test, restored afterwards: the locale variables the program reads.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : Names) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(Names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(Names[i]);
      }
    }
  }
  // Sets the three variables; an empty value leaves one unset.
  static void SetLocale(const char* all, const char* ctype, const char* lang) {
    const char* values[] = {all, ctype, lang};
    for (int i = 0; i < 3; ++i) {
      if (*values[i]) {
        setenv(Names[i], values[i], 1);
      } else {
        unsetenv(Names[i]);
      }
    }
  }
  static constexpr const char* Names[] = {"LC_ALL", "LC_CTYPE", "LANG"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

using UserLocale = LocaleEnvironment;

TEST_F(UserLocale, IsTheFirstOfLcAllLcCtypeAndLangThatIsSet) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"ru_RU.UTF-8", "ca_ES.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"},
      {"", "ca_ES.UTF-8", "en_US.UTF-8", "ca_ES.UTF-8"},
      {"", "", "en_GB.UTF-8", "en_GB.UTF-8"},
      {"", "", "", "C"},
      // A locale that is not installed still names its language.
      {"", "", "pl_PL.UTF-8", "pl_PL.UTF-8"},
  };
  for (const Case& c : cases) {
    SetLocale(c.all, c.ctype, c.lang);
    EXPECT_EQ(UserLocaleName(), c.name) << c.all << "|" << c.ctype << "|" << c.lang;
  }
  // An empty variable counts as unset, as the C library takes it.
  setenv("LC_ALL", "", 1);
  setenv("LC_CTYPE", "ja_JP.UTF-8", 1);
  EXPECT_EQ(UserLocaleName(), "ja_JP.UTF-8");
  EXPECT_EQ(StoreCharset(), "CP932");
}

// What StoreBlockFromClipboardText hands out for `text`, as bytes; nothing for no block.
std::optional<std::string> StoreBytes(const std::string& text, bool latin1) {
  char* data = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(data, text.c_str(), text.size() + 1);
  const HGLOBAL block = StoreBlockFromClipboardText(ClipboardText{data, text.size(), latin1});
  if (!block) return std::nullopt;
  const char* address = static_cast<const char*>(GlobalLock(block));
  std::optional<std::string> bytes;
  if (address) bytes = std::string(address, strnlen(address, GlobalSize(block)));
  GlobalUnlock(block);
  GlobalFree(block);
  return bytes;
}

std::string Utf8FromStore(const std::string& stored) {
  return ClipboardUtf8FromStoreText(stored.data(), stored.size());
}

struct CrossingCase {
  const char* locale;
  const char* name;
  std::string utf8;    // the clipboard's text
  std::string stored;  // the bytes Windows stores for it in that locale's OEM code page
};

using StoreText = LocaleEnvironment;

TEST_F(StoreText, IsTheOemCodePageOfTheLanguageBothWays) {
  const std::string catalan =
      "Pla\xc3\xa7"
      "a l\xc2\xb7l \xc3\xa0\xc3\xa8\xc3\xb2";
  const std::string catalan850 =
      "Pla\x87"
      "a l\xfal \x85\x8a\x95";
  const std::string naive = "na\xc3\xafve caf\xc3\xa9";
  const std::string naive437 = "na\x8bve caf\x82";
  const std::string russian =
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
      "\xd0\xbc\xd0\xb8\xd1\x80";
  const std::string russian866 = "\x8f\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0";
  const std::vector<CrossingCase> cases = {
      {"ca_ES.UTF-8", "Catalan", catalan, catalan850},
      {"ca_ES.UTF-8", "850 box drawing and letters",
       "\xc3\x87\xc3\xbc \xc3\x90 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc2\xa4 \xc4\xb1",
       "\x80\x81 \xd1 \xc9\xcd\xbb \xcf \xd5"},
      {"ca_ES.ISO-8859-1", "Catalan in a Latin-1 locale", catalan, catalan850},
      {"en_US.UTF-8", "English (United States)", naive, naive437},
      {"en_US.UTF-8", "437 Greek letters and symbols",
       "\xce\xb1\xc3\x9f\xce\x93\xcf\x80 \xe2\x88\x9e \xc2\xbd \xe2\x96\x88",
       "\xe0\xe1\xe2\xe3 \xec \xab \xdb"},
      {"C.UTF-8", "no language", naive, naive437},
      {"ru_RU.UTF-8", "Russian", russian, russian866},
      {"ru_RU.UTF-8", "866 capitals, yo and numero",
       "\xd0\x81\xd0\x96\xd0\xaf \xd1\x91 \xe2\x84\x96", "\xf0\x86\x9f \xf1 \xfc"},
      {"ru_RU.KOI8-R", "Russian in a KOI8-R locale", russian, russian866},
      {"ja_JP.UTF-8", "Japanese",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88",
       "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67"},
      {"ja_JP.UTF-8", "half-width katakana are single bytes",
       "\xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe\x85", "\xb6\xc0\xb6\xc5"},
      {"pl_PL.UTF-8", "Polish, locale not installed", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87",
       "Za\xbe\xa2\x88\x86"},
      {"vi_VN.UTF-8", "Vietnamese: CP1258 keeps the last letter back until the end", "caf\xc3\xa9",
       "caf\xe9"},
      {"el_GR.UTF-8", "Greek", "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", "\x80\x9f\xe3\xa4\x98"},
  };
  for (const CrossingCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.name);
    SetLocale(c.locale, "", "");
    EXPECT_EQ(StoreBytes(c.utf8, false), c.stored);
    EXPECT_EQ(Utf8FromStore(c.stored), c.utf8);
    // Long texts, shifted by a byte or more, so that characters fall across every place where
    // the conversion splits its input.
    for (const std::string shift : {"", "x", "xy", "xyz"}) {
      std::string utf8 = shift;
      std::string stored = shift;
      for (int i = 0; i < 40; ++i) {
        utf8 += c.utf8 + " ";
        stored += c.stored + " ";
      }
      EXPECT_EQ(StoreBytes(utf8, false), stored) << "shifted by " << shift.size();
      EXPECT_EQ(Utf8FromStore(stored), utf8) << "shifted by " << shift.size();
    }
  }
}

TEST_F(StoreText, TakesTheLanguageFromLcCtypeOrLangToo) {
  SetLocale("", "ru_RU.UTF-8", "ca_ES.UTF-8");
  EXPECT_EQ(StoreBytes("\xd0\x9f\xc3\xa7", false), "\x8f?");
  SetLocale("", "", "ca_ES.UTF-8");
  EXPECT_EQ(StoreBytes("\xd0\x9f\xc3\xa7", false), "?\x87");
}

// A clipboard text, and what the store holds of it in a locale.
struct StoredCase {
  const char* locale;
  std::string clipboard;
  std::string stored;
};

TEST_F(StoreText, HoldsACharacterOutsideTheCodePageAsAQuestionMark) {
  const std::vector<StoredCase> cases = {
      // The euro sign is in none of 437, 850 and 866; each character is one "?".
      {"ca_ES.UTF-8", "10 \xe2\x82\xac, \xd0\x9f\xd1\x80", "10 ?, ??"},
      {"en_US.UTF-8",
       "\xc5\x82\xc3\xb3"
       "d\xc5\xba \xf0\x9f\x99\x82",
       "?\xa2"
       "d? ?"},
      {"C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac", "caf\x82 ?"},
      {"ru_RU.UTF-8", "caf\xc3\xa9 \xd0\xb4\xd0\xb0", "caf? \xa4\xa0"},
      {"ja_JP.UTF-8", "caf\xc3\xa9 \xe6\x97\xa5", "caf? \x93\xfa"},
      // Arabic's code page 720 has no converter in glibc: only ASCII gets through.
      {"ar_EG.UTF-8", "ok \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "ok ????"},
      // Malformed UTF-8 is one "?" a broken sequence.
      {"ca_ES.UTF-8", "a\xc3 b\xe2\x82 c\xff", "a? b? c?"},
      // An overlong start is one "?" with its continuation; a lead never valid is one by itself.
      {"C.UTF-8", "\xe0\x80\x41 \xc0\x80\x41", "?A ??A"},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.locale);
    SetLocale(c.locale, "", "");
    EXPECT_EQ(StoreBytes(c.clipboard, false), c.stored);
  }
}

// glibc's CP932 spells five characters that Windows' code page 932 stores as "?"; the store holds
// what Windows does, so both programs store the same bytes. The characters Windows gives those
// bytes to, and the ones both spell alike, cross as before.
TEST_F(StoreText, HoldsAsWindowsDoesTheCharactersOnlyGlibcSpellsIn932) {
  SetLocale("ja_JP.UTF-8", "", "");
  const std::string lacked = "\xe2\x80\x94\xe2\x80\x96\xe2\x80\xbe\xe2\x88\x92\xe3\x80\x9c";
  const std::string alike =
      " \xe2\x80\x95\xe2\x88\xa5\xef\xbc\x8d\xef\xbd\x9e\xe2\x85\xb0\xc2\xa5~";
  const std::string alikeStored = " \x81\x5c\x81\x61\x81\x7c\x81\x60\xfa\x40\x5c~";
  EXPECT_EQ(StoreBytes(lacked + alike, false), "?????" + alikeStored);
  // A broken sequence just before one is a "?" of its own.
  EXPECT_EQ(StoreBytes("\xe2\xe2\x80\x94\xe3\x80\xe3\x80\x9c", false), "????");
  // Across every place where the conversion splits its input.
  for (const std::string shift : {"", "x", "xy", "xyz"}) {
    std::string utf8 = shift;
    std::string stored = shift;
    for (int i = 0; i < 40; ++i) {
      utf8 += "\xe6\x97\xa5" + lacked + alike;
      stored += "\x93\xfa?????" + alikeStored;
    }
    EXPECT_EQ(StoreBytes(utf8, false), stored) << "shifted by " << shift.size();
  }
}

TEST_F(StoreText, ReadsLatin1OfferedAsStringIntoTheCodePage) {
  SetLocale("ca_ES.UTF-8", "", "");
  EXPECT_EQ(StoreBytes("Pla\xe7"
                       "a l\xb7l \xe0\xe8\xf2 \xd7",
                       true),
            "Pla\x87"
            "a l\xfal \x85\x8a\x95 \x9e");
  SetLocale("ru_RU.UTF-8", "", "");
  EXPECT_EQ(StoreBytes("caf\xe9 \xb0", true), "caf? \xf8");
}

TEST_F(StoreText, GrowsForLatin1ThatTheCodePageSpellsLonger) {
  const std::vector<StoredCase> cases = {
      {"vi_VN.UTF-8", "\xc3", "A\xde"},
      {"ja_JP.UTF-8", "\xa7\xb0", "\x81\x98\x81\x8b"},
      {"zh_CN.UTF-8", "\xa7\xb0", "\xa1\xec\xa1\xe3"},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.locale);
    SetLocale(c.locale, "", "");
    EXPECT_EQ(StoreBytes(c.clipboard, true), c.stored);
    // Long enough for the output to overtake the input far from its start, with ASCII between.
    std::string latin1;
    std::string stored;
    for (int i = 0; i < 20000; ++i) {
      latin1 += c.clipboard + (i % 7 ? "" : "ok");
      stored += c.stored + (i % 7 ? "" : "ok");
    }
    EXPECT_EQ(StoreBytes(latin1, true), stored);
  }
}

// A clipboard of 16 MiB made of `phrase` (whose bytes the code page never spells longer) stays
// in the buffer it was received in, converted where it lies, and holds `phrase` converted as iconv
// converts it, once for every time it stands in the text.
void ExpectConvertedWhereItLies(const std::string& phrase, const char* charset) {
  const std::size_t count = ClipboardTextLimit / phrase.size();
  const std::size_t size = count * phrase.size();
  char* data = static_cast<char*>(std::malloc(size + 1));
  ASSERT_NE(data, nullptr);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(data + i * phrase.size(), phrase.data(), phrase.size());
  data[size] = '\0';
  WatchedCallCount = 0;
  Watching = true;
  const HGLOBAL block = StoreBlockFromClipboardText(ClipboardText{data, size, false});
  Watching = false;
  ASSERT_NE(block, nullptr);
  ASSERT_LE(WatchedCallCount, MaxWatchedCalls);
  // The watch sees the code's calls: at least the cut of the converted text to its size.
  EXPECT_GT(WatchedCallCount, 0u);
  // No second buffer for the text: whatever else is allocated is small bookkeeping, and the one
  // buffer is only ever cut shorter. The block is that buffer, wherever the allocator left it.
  char* buffer = data;
  for (std::size_t i = 0; i < WatchedCallCount; ++i) {
    const AllocationCall& call = WatchedCalls[i];
    if (call.resized) {
      EXPECT_EQ(call.resized, buffer) << "a realloc of another buffer, call " << i;
      EXPECT_LE(call.size, size + 1) << "the buffer grew, call " << i;
      if (call.given) buffer = static_cast<char*>(call.given);
    } else {
      EXPECT_LT(call.size, 4096u) << "a new buffer of " << call.size << " bytes, call " << i;
    }
  }
  const char* address = static_cast<const char*>(GlobalLock(block));
  EXPECT_EQ(address, buffer);
  const std::optional<ReferenceConverted> unit =
      ReferenceConvert(phrase, "UTF-8", charset, phrase.size());
  ASSERT_TRUE(unit);
  ASSERT_EQ(GlobalSize(block), count * unit->text.size() + 1);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    differing +=
        std::memcmp(address + i * unit->text.size(), unit->text.data(), unit->text.size()) != 0;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(address[count * unit->text.size()], '\0');
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(StoreText, ConvertsAccentedTextWithinTheBufferItCameIn) {
  struct Case {
    const char* locale;
    const char* charset;
    std::string phrase;
  };
  const std::string accented = "Order 17 lorem ipsum caf\xc3\xa9 na\xc3\xafve\r\n\t";
  const std::string cyrillic =
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80\r\n";
  const std::vector<Case> cases = {
      {"ca_ES.UTF-8", "CP850", accented},
      {"ru_RU.UTF-8", "CP866", cyrillic},
      {"C.UTF-8", "CP437", cyrillic},
      // Through iconv alone, still within the buffer.
      {"ja_JP.UTF-8", "CP932", accented + "\xe6\x97\xa5\xe6\x9c\xac "},
      {"vi_VN.UTF-8", "CP1258", "Vi\xe1\xbb\x87t caf\xc3\xa9 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    SetLocale(c.locale, "", "");
    ExpectConvertedWhereItLies(c.phrase, c.charset);
  }
}

TEST_F(StoreText, PastesABytePairTheCodePageLeavesUndefinedAsAQuestionMark) {
  SetLocale("ja_JP.UTF-8", "", "");
  // A lead byte with nothing after it, and a pair Shift JIS does not define.
  EXPECT_EQ(Utf8FromStore("ok \x93\xfa\x81"), "ok \xe6\x97\xa5?");
  EXPECT_EQ(Utf8FromStore("\x85\x40!"), "?@!");
}

// Every code page of Windows' table (the README's), as glibc names it: the single-byte ones go
// through their tables, the double-byte ones through iconv alone.
TEST_F(StoreText, AdoptsPlainAsciiWithoutCopyingIt) {
  SetLocale("ja_JP.UTF-8", "", "");
  const std::size_t size = 16 * 1024 * 1024;
  char* data = static_cast<char*>(std::malloc(size + 1));
  std::memset(data, 'a', size);
  data[size] = '\0';
  const HGLOBAL block = StoreBlockFromClipboardText(ClipboardText{data, size, false});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_EQ(GlobalSize(block), size + 1);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace
