// The raw command lines and environment blocks a Windows caller may hand the tool, what its
// command tail is, which verb runs and which store path that verb hands the profile services.
// One list, run by the unit tests (the portable code on the fake platform) and by the Wine tests
// (the Windows program, whose store files show where Windows takes each path), so that the rules
// checked natively are exactly the ones checked against Windows' behaviour.
//
// "{T}" stands for a folder of the test's own, as Windows names it (X:\TOP on the fake, the
// test's scratch folder under Wine). Under Wine the scratch folder holds the folders d, "d  ", e1,
// e2 and here (the tool's current folder), and here holds xterm, "= x" and "  spaced  ".
#pragma once

#include <string>
#include <vector>

struct CommandTailCase {
  const char* name;
  std::string commandLine;
  // Environment entries in order, each without its NUL.
  std::vector<std::string> environment;
  // The command tail: the line after the program name and the spaces that follow it.
  std::string tail;
  // "GET", "SET", or "" when the tail names neither.
  std::string verb;
  // The store path the verb hands the profile services; "" when it touches no file.
  std::string storePath;
  // Why Wine is known to differ from Windows here; null when it must agree. The case is then run
  // under Wine all the same, and what Wine did is only shown.
  const char* wineDiffers = nullptr;
};

// A folder name that takes a store path in "{T}" past the 259 characters of its field.
inline const std::string LongFolderName(250, 'l');

inline std::vector<CommandTailCase> CommandTailCases() {
  const std::string d = "{T}\\d\\TAVCLIP.INI";
  const std::string e1 = "{T}\\e1\\TAVCLIP.INI";
  const std::string e2 = "{T}\\e2\\TAVCLIP.INI";
  // A bare name: the profile services look it up in the Windows folder.
  const std::string bare = "TAVCLIP.INI";
  // TAVTRM names another folder: a run that lost the folder of its tail would show there.
  const std::vector<std::string> tavtrm = {"TAVTRM={T}\\e1"};
  return {
      // The program name and the tail.
      {"name, space, verb", "tavclip GET {T}\\d", tavtrm, "GET {T}\\d", "GET", d},
      {"quoted name with spaces", "\"C:\\Program Files\\tavclip.exe\" GET {T}\\d", tavtrm,
       "GET {T}\\d", "GET", d},
      {"verb right after the closing quote", "\"tavclip\"GET {T}\\d", tavtrm, "GET {T}\\d", "GET",
       d},
      {"x right after the closing quote", "\"tavclip\"x GET {T}\\d", tavtrm, "x GET {T}\\d", "",
       ""},
      {"quoted name, several spaces", "\"tav clip\"    SET {T}\\d", tavtrm, "SET {T}\\d", "SET", d},
      {"several spaces after the name", "tavclip     GET {T}\\d", tavtrm, "GET {T}\\d", "GET", d},
      {"tab after the name stays in the tail", "tavclip\tGET {T}\\d", tavtrm, "\tGET {T}\\d", "",
       ""},
      {"control byte after the name stays in the tail", "tavclip\x01GET {T}\\d", tavtrm,
       "\x01GET {T}\\d", "", ""},
      {"the first byte is the name whatever it is", "\tGET {T}\\d", tavtrm, "{T}\\d", "", ""},
      {"bytes above 0x7F are name", "t\xE9s\xFF GET {T}\\d", tavtrm, "GET {T}\\d", "GET", d},
      {"leading space: no program name", " GET {T}\\d", tavtrm, "GET {T}\\d", "GET", d},
      {"leading spaces, then the name", "   tavclip GET {T}\\d", tavtrm, "tavclip GET {T}\\d", "",
       ""},
      {"name only", "tavclip", tavtrm, "", "", ""},
      {"quoted name only", "\"tavclip\"", tavtrm, "", "", ""},
      {"unclosed quote is all name", "\"tavclip GET {T}\\d", tavtrm, "", "", ""},
      {"empty line", "", tavtrm, "", "", "",
       "an empty command line cannot be given under Wine: the child gets its quoted name"},
      {"only spaces", "    ", tavtrm, "", "", ""},
      // The verb.
      {"verb in lower case", "tavclip get {T}\\d", tavtrm, "get {T}\\d", "GET", d},
      {"verb in mixed case", "tavclip gEt {T}\\d", tavtrm, "gEt {T}\\d", "GET", d},
      {"SET in mixed case", "tavclip sEt {T}\\d", tavtrm, "sEt {T}\\d", "SET", d},
      {"SET, leading space", " SET {T}\\d", tavtrm, "SET {T}\\d", "SET", d},
      {"SET right after the closing quote", "\"tavclip\"SET {T}\\d", tavtrm, "SET {T}\\d", "SET",
       d},
      {"SET after a tab is no verb", "tavclip\tSET {T}\\d", tavtrm, "\tSET {T}\\d", "", ""},
      {"only GE", "tavclip GE", tavtrm, "GE", "", ""},
      {"GE and a folder", "tavclip GE {T}\\d", tavtrm, "GE {T}\\d", "", ""},
      {"GETTING counts as GET, its folder from the fifth character", "tavclip GETTING", tavtrm,
       "GETTING", "GET", "ING\\TAVCLIP.INI"},
      {"an accented letter is no verb", "tavclip G\xC9T {T}\\d", tavtrm, "G\xC9T {T}\\d", "", ""},
      // The folder, from the fifth character on.
      {"fourth character never looked at", "tavclip GET;{T}\\d", tavtrm, "GET;{T}\\d", "GET", d},
      {"fourth character a letter", "tavclip GETx{T}\\d", tavtrm, "GETx{T}\\d", "GET", d},
      {"folder ending in a backslash", "tavclip GET {T}\\d\\", tavtrm, "GET {T}\\d\\", "GET", d},
      {"forward slashes", "tavclip GET {T}/d/", tavtrm, "GET {T}/d/", "GET", "{T}/d/\\TAVCLIP.INI"},
      {"a second space starts the folder", "tavclip GET  {T}\\d", tavtrm, "GET  {T}\\d", "GET",
       " {T}\\d\\TAVCLIP.INI"},
      {"trailing spaces stay in the folder", "tavclip GET {T}\\d  ", tavtrm, "GET {T}\\d  ", "GET",
       "{T}\\d  \\TAVCLIP.INI"},
      {"drive only: its current folder", "tavclip GET Z:", tavtrm, "GET Z:", "GET",
       "Z:TAVCLIP.INI"},
      {"a quoted folder keeps its quotes", "tavclip GET \"{T}\\d\"", tavtrm, "GET \"{T}\\d\"",
       "GET", "\"{T}\\d\"\\TAVCLIP.INI"},
      {"store path over 259 characters", "tavclip GET {T}\\" + LongFolderName, tavtrm,
       "GET {T}\\" + LongFolderName, "GET", ""},
      {"folder on the command line wins",
       "tavclip GET {T}\\d",
       {"TAVTRM={T}\\e1", "TERM={T}\\e2"},
       "GET {T}\\d",
       "GET",
       d},
      // No folder in the tail: TAVTRM, then TERM.
      {"TAVTRM before TERM", "tavclip GET", {"TERM={T}\\e2", "TAVTRM={T}\\e1"}, "GET", "GET", e1},
      {"name in any case", "tavclip GET", {"tavTrm={T}\\e1"}, "GET", "GET", e1},
      {"TAVTRM empty: TERM", "tavclip GET", {"TAVTRM=", "TERM={T}\\e2"}, "GET", "GET", e2},
      {"TAVTRM missing: TERM",
       "tavclip GET",
       {"PATH=C:\\windows", "TERM={T}\\e2"},
       "GET",
       "GET",
       e2},
      {"the first of repeated names",
       "tavclip GET",
       {"TERM={T}\\e1", "term={T}\\e2"},
       "GET",
       "GET",
       e1},
      {"TERMINAL is not TERM",
       "tavclip GET",
       {"TERMINAL={T}\\e1", "TERM={T}\\e2"},
       "GET",
       "GET",
       e2},
      {"TERMINAL alone names nothing", "tavclip GET", {"TERMINAL={T}\\e1"}, "GET", "GET", bare},
      {"shorter entry name names nothing", "tavclip GET", {"TER={T}\\e1"}, "GET", "GET", bare},
      {"only a-z fold", "tavclip GET", {"TERM\xE9={T}\\e1", "TERM={T}\\e2"}, "GET", "GET", e2},
      {"a space instead of the equals sign", "tavclip GET", {"TERM {T}\\e2"}, "GET", "GET", e2},
      {"a space, then the equals sign stays in the value",
       "tavclip GET",
       {"TERM = x"},
       "GET",
       "GET",
       "= x\\TAVCLIP.INI"},
      {"an entry that ends at the name is empty",
       "tavclip GET",
       {"TAVTRM", "TERM={T}\\e2"},
       "GET",
       "GET",
       e2},
      {"an entry that ends at the name ends the search",
       "tavclip GET",
       {"TERM", "TERM={T}\\e2"},
       "GET",
       "GET",
       bare},
      {"Windows drive entries first",
       "tavclip GET",
       {"=Z:=Z:\\", "TERM={T}\\e2"},
       "GET",
       "GET",
       e2},
      {"value ending in a backslash", "tavclip GET", {"TAVTRM={T}\\e1\\"}, "GET", "GET", e1},
      {"value ending in a colon", "tavclip GET", {"TAVTRM=Z:"}, "GET", "GET", "Z:TAVCLIP.INI"},
      {"any value is a folder: xterm",
       "tavclip GET",
       {"TERM=xterm"},
       "GET",
       "GET",
       "xterm\\TAVCLIP.INI"},
      {"values are taken unchanged",
       "tavclip GET",
       {"TERM=  spaced  "},
       "GET",
       "GET",
       "  spaced  \\TAVCLIP.INI"},
      {"neither variable: the bare name", "tavclip GET", {"PATH=C:\\windows"}, "GET", "GET", bare},
      {"no entries at all", "tavclip SET", {}, "SET", "SET", bare},
  };
}
