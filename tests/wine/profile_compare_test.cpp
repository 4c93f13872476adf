// Our native profile files held against Wine's: each case makes the same calls on the same file
// through Wine's GetPrivateProfileStringA/WritePrivateProfileStringA (profile-call.exe) and
// through ours (the same source built natively), and compares what the reads gave and the files
// left behind, byte for byte.
//
// Wine is itself a reimplementation. Where it is known to differ from Windows, the case names the
// difference (wineDiffers) and gives what Windows does; ours must then do what Windows does, and
// Wine's result is only shown. Every other difference from Wine is a fault in ours.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/wine_support.h"

namespace {

// A text argument of a call; nullopt is a null pointer.
using Argument = std::optional<std::string>;

struct ProfileCall {
  bool write;
  Argument section;
  Argument key;
  Argument value;
};

ProfileCall R(Argument section, Argument key) { return {false, section, key, std::nullopt}; }
ProfileCall W(Argument section, Argument key, Argument value) {
  return {true, section, key, value};
}

// What profile-call prints for one call.
std::string ReadGives(unsigned count, const std::string& text) {
  return "read " + std::to_string(count) + " " + EncodeArgument(text) + "\n";
}
std::string WriteGives(bool success) {
  return std::string("write ") + (success ? "1" : "0") + "\n";
}

struct ProfileCase {
  const char* name;
  // The file before the calls; nullopt: no file.
  std::optional<std::string> before;
  std::vector<ProfileCall> calls;
  // Why Wine is known to differ from Windows here; null when Wine must agree with ours.
  const char* wineDiffers = nullptr;
  // What Windows gives, where it is known: the calls' output and the file after them.
  std::optional<std::string> windowsOutput = std::nullopt;
  std::optional<std::string> windowsAfter = std::nullopt;
  // Where the file lies, under the case's folder.
  std::string fileName = "case.ini";
};

struct Outcome {
  std::string output;
  std::optional<std::string> after;
};

std::vector<std::string> CallArguments(const std::string& path, const ProfileCase& c) {
  std::vector<std::string> arguments = {EncodeArgument(path)};
  for (const ProfileCall& call : c.calls) {
    arguments.push_back(call.write ? "w" : "r");
    for (const Argument* text : {&call.section, &call.key, &call.value}) {
      if (text == &call.value && !call.write) break;
      arguments.push_back(*text ? EncodeArgument(**text) : "-");
    }
  }
  return arguments;
}

// Lays the case's file out in a folder of its own, makes the calls through `windows` (under Wine)
// or natively, and gives what they printed and the file afterwards.
Outcome RunCase(const ProfileCase& c, const std::string& folder, bool windows) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + c.fileName;
  if (c.before) WriteBytes(path, *c.before);
  ProgramResult result;
  if (windows) {
    std::vector<std::string> arguments = {WindowsProgram("tests/wine/launcher/profile-call.exe")};
    const std::vector<std::string> calls = CallArguments(WindowsPath(path), c);
    arguments.insert(arguments.end(), calls.begin(), calls.end());
    result = RunWine(arguments);
    // The Windows C runtime ends printed lines with CRLF; the texts themselves are in hex.
    std::erase(result.output, '\r');
  } else {
    std::vector<std::string> arguments = {TAVCLIP_NATIVE_PROFILE_CALL};
    const std::vector<std::string> calls = CallArguments(path, c);
    arguments.insert(arguments.end(), calls.begin(), calls.end());
    result = RunNative(arguments);
  }
  EXPECT_EQ(result.exitCode, 0) << (windows ? "Wine: " : "native: ") << result.errors;
  return {result.output, ReadBytes(path)};
}

std::string Show(const std::optional<std::string>& file) {
  if (!file) return "(no file)";
  std::string shown;
  for (const char c : *file) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      static const char digits[] = "0123456789abcdef";
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

void CompareWithWine(const std::vector<ProfileCase>& cases) {
  const std::string top = MakeTempFolder();
  ASSERT_FALSE(top.empty());
  int number = 0;
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = top + "/" + std::to_string(++number);
    const Outcome wine = RunCase(c, folder + "/wine", true);
    const Outcome ours = RunCase(c, folder + "/native", false);
    if (c.windowsOutput) {
      EXPECT_EQ(ours.output, *c.windowsOutput) << "what Windows gives";
    }
    if (c.windowsAfter) {
      EXPECT_EQ(Show(ours.after), Show(*c.windowsAfter)) << "the file Windows leaves";
    }
    if (c.wineDiffers) {
      EXPECT_TRUE(c.windowsOutput || c.windowsAfter) << "a known difference needs Windows' result";
      const bool wineAgrees = wine.output == ours.output && wine.after == ours.after;
      std::cout << "[ wine differs ] " << c.name << ": " << c.wineDiffers
                << (wineAgrees ? " (yet Wine gave the same here)" : "")
                << "\n    Wine gave: " << Show(wine.output) << " file: " << Show(wine.after)
                << "\n";
    } else {
      EXPECT_EQ(ours.output, wine.output) << "the calls' results, ours against Wine's";
      EXPECT_EQ(Show(ours.after), Show(wine.after)) << "the file, ours against Wine's";
    }
  }
  RemoveTree(top);
}

const std::string s = "s";
const std::string k = "k";

TEST(ProfileAgainstWine, Reads) {
  const std::vector<ProfileCase> cases = {
      {"missing file: empty, nothing created",
       std::nullopt,
       {R(s, k)},
       nullptr,
       ReadGives(0, ""),
       std::nullopt},
      {"names in any case, value as spelt",
       "[Sec]\r\nKey=Val\r\n",
       {R("sEC", "kEY")},
       nullptr,
       ReadGives(3, "Val")},
      {"blanks around header, names and value",
       "\t[ s ]\r\n \t k \v= \t v \t\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(1, "v")},
      {"odd spacing and a key with a space inside",
       "[s]\r\n  my key  =  a  b  \r\n",
       {R(s, "my key")},
       nullptr,
       ReadGives(4, "a  b")},
      {"outer quotes after trimming",
       "[s]\r\nk=  \"  a b  \"  \r\n",
       {R(s, k)},
       nullptr,
       ReadGives(7, "  a b  ")},
      {"unmatched quotes stay", "[s]\r\nk=\"a'\r\n", {R(s, k)}, nullptr, ReadGives(3, "\"a'")},
      {"only one pair of quotes goes",
       "[s]\r\nk=\"\"x\"\"\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(3, "\"x\"")},
      {"single quotes", "[s]\r\nk='q'\r\n", {R(s, k)}, nullptr, ReadGives(1, "q")},
      {"comments, # and ; inside a value",
       "[s]\r\n\t;k=1\r\n#k=2\r\nv=a ;b\r\n",
       {R(s, k), R(s, "#k"), R(s, "v")},
       nullptr,
       ReadGives(0, "") + ReadGives(1, "2") + ReadGives(4, "a ;b")},
      {"text after a header", "[s]k=v\r\n", {R(s, k)}, nullptr, ReadGives(0, "")},
      {"blank lines between",
       "\r\n[s]\r\n\r\n\r\nk=v\r\n\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(1, "v")},
      {"other sections around",
       "[a]\r\nk=1\r\n[s]\r\nk=2\r\n[b]\r\nk=3\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(1, "2")},
      {"duplicate keys: the first", "[s]\r\nk=1\r\nk=2\r\n", {R(s, k)}, nullptr, ReadGives(1, "1")},
      {"duplicate sections: only the first is searched",
       "[s]\r\n[s]\r\nk=v\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(0, "")},
      {"duplicate sections, key in both",
       "[s]\r\nk=1\r\n[t]\r\n[s]\r\nk=2\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(1, "1")},
      {"lines before the first section",
       "k=top\r\n[s]\r\n",
       {R("", k)},
       "Wine reads lines before the first section as a section with an empty name",
       ReadGives(0, "")},
      {"CR line ends", "[s]\rk=v\r", {R(s, k)}, nullptr, ReadGives(1, "v")},
      {"LF line ends", "[s]\nk=v\n", {R(s, k)}, nullptr, ReadGives(1, "v")},
      {"mixed line ends, none at the end",
       "[a]\nx=1\r\n[s]\rk=v",
       {R(s, k), R("a", "x")},
       nullptr,
       ReadGives(1, "v") + ReadGives(1, "1")},
      {"a value longer than the buffer",
       "[s]\r\nk=" + std::string(2500, 'x') + "\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(1999, std::string(1999, 'x'))},
      {"an empty value reads as a missing one",
       "[s]\r\nk=\r\n",
       {R(s, k), R(s, "none")},
       nullptr,
       ReadGives(0, "") + ReadGives(0, "")},
      {"bytes 0x80-0xFE pass",
       "[s]\r\nk=\x80\xe9\xfe\r\n",
       {R(s, k)},
       nullptr,
       ReadGives(3, "\x80\xe9\xfe")},
      {"section argument with spaces around",
       "[s]\r\nk=v\r\n",
       {R("  s  ", "  k  ")},
       nullptr,
       ReadGives(1, "v")},
      {"header without a closing bracket",
       "[s\r\nk=v\r\n",
       {R(s, k)},
       "Wine reads a header without ']' as a key line",
       ReadGives(1, "v")},
      {"header name ends at the first bracket",
       "[s]x]\r\nk=v\r\n",
       {R(s, k)},
       "Wine ends a header's name at the last ']'",
       ReadGives(1, "v")},
      {"UTF-8 BOM is not recognised",
       "\xef\xbb\xbf[s]\r\nk=v\r\n[t]\r\nk=w\r\n",
       {R(s, k), R("t", k)},
       "Wine recognises a UTF-8 BOM",
       ReadGives(0, "") + ReadGives(1, "w")},
      {"tab around the section argument is kept",
       "[s]\r\nk=v\r\n",
       {R("\ts", k)},
       "Wine trims every blank around names, Windows only spaces",
       ReadGives(0, "")},
  };
  CompareWithWine(cases);
}

TEST(ProfileAgainstWine, Writes) {
  const std::vector<ProfileCase> cases = {
      {"missing file is created",
       std::nullopt,
       {W(s, k, "v")},
       nullptr,
       WriteGives(true),
       "[s]\r\nk=v\r\n"},
      {"empty file", "", {W(s, k, "v")}, nullptr, WriteGives(true), "[s]\r\nk=v\r\n"},
      {"update keeps the file's spelling, ends the last line",
       "[Sec]\r\nKey=v",
       {W("SEC", "KEY", "New")},
       nullptr,
       WriteGives(true),
       "[Sec]\r\nKey=New\r\n"},
      {"new section at the end",
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n",
       {W("c", "z", "3")},
       nullptr,
       WriteGives(true),
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[c]\r\nz=3\r\n"},
      {"new key after the last key, before a closing comment",
       "[a]\r\nx=1\r\n;note\r\n[b]\r\n",
       {W("a", "y", "2")},
       "Wine adds a new key after the comment lines that end the section",
       WriteGives(true),
       "[a]\r\nx=1\r\ny=2\r\n;note\r\n[b]\r\n"},
      {"new keys keep call order",
       std::nullopt,
       {W(s, "b", "1"), W(s, "a", "2")},
       nullptr,
       WriteGives(true) + WriteGives(true),
       "[s]\r\nb=1\r\na=2\r\n"},
      {"empty value", "[s]\r\nk=v\r\n", {W(s, k, "")}, nullptr, WriteGives(true), "[s]\r\nk=\r\n"},
      {"a value with = ; and quotes is written as given",
       std::nullopt,
       {W(s, k, "a=b;c \"d\""), R(s, k)},
       nullptr,
       WriteGives(true) + ReadGives(9, "a=b;c \"d\""),
       "[s]\r\nk=a=b;c \"d\"\r\n"},
      {"bytes 0x80-0xFE pass",
       std::nullopt,
       {W(s, k, "\x80\xe9\xfe"), R(s, k)},
       nullptr,
       WriteGives(true) + ReadGives(3, "\x80\xe9\xfe"),
       "[s]\r\nk=\x80\xe9\xfe\r\n"},
      {"a trailing space of the value is written",
       std::nullopt,
       {W(s, k, "v "), R(s, k)},
       nullptr,
       WriteGives(true) + ReadGives(1, "v"),
       "[s]\r\nk=v \r\n"},
      {"a long value",
       std::nullopt,
       {W(s, k, std::string(3000, 'y'))},
       nullptr,
       WriteGives(true),
       "[s]\r\nk=" + std::string(3000, 'y') + "\r\n"},
      {"duplicate keys: the first is updated", "[s]\r\nk=1\r\nk=2\r\n", {W(s, k, "3")}},
      {"duplicate sections: the first is updated",
       "[s]\r\nk=1\r\n[t]\r\n[s]\r\nk=2\r\n",
       {W(s, k, "3"), R(s, k)}},
      {"comments inside and around a section stay",
       "; top\r\n[s]\r\n; inside\r\nk=v\r\n; after\r\n",
       {W(s, k, "w")},
       nullptr,
       WriteGives(true),
       "; top\r\n[s]\r\n; inside\r\nk=w\r\n; after\r\n"},
      {"a spaced header keeps its spelling",
       "[ s ]\r\nk=1\r\n",
       {W(s, k, "2")},
       "Wine rewrites the whole file, headers as it read them",
       WriteGives(true),
       "[ s ]\r\nk=2\r\n"},
      {"a line without = survives", "[s]\r\njunk\r\nk=v\r\n", {W(s, k, "w")}},
      {"the store's own record",
       "[Usuari]\r\nPortaretalls=old\r\n",
       {W("Usuari", "Portaretalls", "Order 17"), R("Usuari", "Portaretalls")},
       nullptr,
       WriteGives(true) + ReadGives(8, "Order 17"),
       "[Usuari]\r\nPortaretalls=Order 17\r\n"},
      {"blank lines and spaced keys stay",
       "; top\r\n\r\n[s]\r\nk = v\r\n\r\n[t]\r\nx = 1\r\n",
       {W(s, k, "new")},
       "Wine rewrites the whole file: blank lines go, 'k = v' becomes 'k=v'",
       WriteGives(true),
       "; top\r\n\r\n[s]\r\nk=new\r\n\r\n[t]\r\nx = 1\r\n"},
      {"LF file keeps its line ends",
       "[s]\nk=v\n",
       {W(s, "k2", "w")},
       "Wine rewrites the whole file with CRLF",
       WriteGives(true),
       "[s]\nk=v\nk2=w\r\n"},
      {"CR file keeps its line ends",
       "[s]\rk=v\r",
       {W(s, k, "w")},
       "Wine rewrites the whole file with CRLF",
       WriteGives(true),
       "[s]\rk=w\r\n"},
      {"text before the first section, no line break at the end",
       std::string("Data\0x", 6),
       {W(s, k, "v")},
       "Wine cuts a line at a NUL byte",
       WriteGives(true),
       std::string("Data\0x\r\n[s]\r\nk=v\r\n", sizeof "Data\0x\r\n[s]\r\nk=v\r\n" - 1)},
      {"spaces around names stripped, value written as given",
       std::nullopt,
       {W("  s  ", "  k  ", " v "), R(s, k)},
       "Wine strips only leading blanks, of the value too, and keeps trailing ones of the names",
       WriteGives(true) + ReadGives(1, "v"),
       "[s]\r\nk= v \r\n"},
      {"a tab around a section argument is kept",
       std::nullopt,
       {W("\ts", k, "v")},
       "Wine trims every blank around names, Windows only spaces",
       WriteGives(true),
       "[\ts]\r\nk=v\r\n"},
  };
  CompareWithWine(cases);
}

TEST(ProfileAgainstWine, Files) {
  ProfileCase missingFolder = {"missing folder: the write fails, nothing is created",
                               std::nullopt,
                               {W(s, k, "v")},
                               nullptr,
                               WriteGives(false),
                               std::nullopt,
                               "missing/case.ini"};
  ProfileCase folderRead = {"a folder read as a file gives the default",
                            std::nullopt,
                            {R(s, k)},
                            nullptr,
                            ReadGives(0, ""),
                            std::nullopt,
                            "."};
  ProfileCase folderWrite = {"a folder written as a file fails",
                             std::nullopt,
                             {W(s, k, "v")},
                             nullptr,
                             WriteGives(false),
                             std::nullopt,
                             "."};
  const std::vector<ProfileCase> cases = {missingFolder, folderRead, folderWrite};
  CompareWithWine(cases);
}

}  // namespace
