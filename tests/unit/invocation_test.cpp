#include "app/invocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TailCase {
  const char* name;
  std::string rawCommandLine;
  std::string tail;
};

TEST(CommandTail, FollowsTheProgramNameRules) {
  const std::vector<TailCase> cases = {
      {"quoted name", "\"C:\\Program Files\\tavclip.exe\" GET X:\\T", "GET X:\\T"},
      {"no space after closing quote", "\"tavclip\"GET X", "GET X"},
      {"closing quote then x", "\"tavclip\"x GET", "x GET"},
      {"quoted name, several spaces", "\"tav clip\"    SET", "SET"},
      {"unquoted name", "tavclip GET C:\\DATA", "GET C:\\DATA"},
      {"several spaces after name", "tavclip     GET", "GET"},
      {"trailing spaces stay", "tavclip GET C:\\DATA   ", "GET C:\\DATA   "},
      {"tab after name stays", "tavclip\tGET", "\tGET"},
      {"control byte after name stays", "tavclip\x01GET", "\x01GET"},
      {"first byte is name whatever it is", "\tGET X", "X"},
      {"bytes above 0x7F are name", "t\xE9s\xFF GET", "GET"},
      {"leading space: no program name", " GET X:\\T", "GET X:\\T"},
      {"leading spaces then name", "   tavclip GET", "tavclip GET"},
      {"quotes inside the tail stay", "tavclip GET \"C:\\A B\"", "GET \"C:\\A B\""},
      {"name only", "tavclip", ""},
      {"quoted name only", "\"tavclip\"", ""},
      {"unclosed quote is all name", "\"tavclip GET X", ""},
      {"empty line", "", ""},
      {"only spaces", "    ", ""},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(ExtractCommandTail(c.rawCommandLine.c_str()), c.tail) << c.name;
  }
  EXPECT_EQ(ExtractCommandTail(nullptr), "");
}

// Entries as they stand in the block, without the NULs.
std::string Block(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  return block + '\0';
}

struct LookupCase {
  const char* name;
  std::vector<std::string> entries;
  std::string wanted;
  std::string value;
};

TEST(EnvironmentLookup, MatchesNameThenEqualsSpaceOrEnd) {
  const std::vector<LookupCase> cases = {
      {"plain", {"PATH=/bin", "TAVTRM=D:\\T1"}, "TAVTRM", "D:\\T1"},
      {"name in any case", {"tavTrm=x"}, "TAVTRM", "x"},
      {"first entry wins", {"TERM=a", "term=b"}, "TERM", "a"},
      {"TERMINAL is not TERM", {"TERMINAL=foo"}, "TERM", ""},
      {"TERMINAL skipped, TERM found", {"TERMINAL=foo", "TERM=bar"}, "TERM", "bar"},
      {"space after name starts value", {"TERM xterm"}, "TERM", "xterm"},
      {"space then equals stays in value", {"TERM = x"}, "TERM", "= x"},
      {"entry ending at name is empty and ends the search", {"TERM", "TERM=x"}, "TERM", ""},
      {"empty value", {"TAVTRM="}, "TAVTRM", ""},
      {"value unchanged", {"TERM=  spaced  "}, "TERM", "  spaced  "},
      {"shorter entry name", {"TER=x"}, "TERM", ""},
      {"drive entries of Windows", {"=C:=C:\\", "TERM=t"}, "TERM", "t"},
      {"only a-z fold", {"TERM\xE9=x", "TERM=y"}, "TERM", "y"},
      {"missing", {"PATH=/bin"}, "TAVTRM", ""},
      {"empty block", {}, "TERM", ""},
  };
  for (const LookupCase& c : cases) {
    const std::string block = Block(c.entries);
    EXPECT_EQ(FindEnvironmentValue(block.c_str(), c.wanted), c.value) << c.name;
  }
  EXPECT_EQ(FindEnvironmentValue(nullptr, "TERM"), "");
}

struct ResolutionCase {
  std::string tail;
  std::vector<std::string> environment;
  std::string directory;
  std::string path;
};

TEST(ResolveStoreDirectory, TakesTailThenTavtrmThenTerm) {
  const std::vector<ResolutionCase> cases = {
      {"GET C:\\DATA", {"TAVTRM=D:\\T1", "TERM=xterm"}, "C:\\DATA\\", "C:\\DATA\\TAVCLIP.INI"},
      {"GET C:\\DATA\\", {}, "C:\\DATA\\", "C:\\DATA\\TAVCLIP.INI"},
      {"GET C:", {"TAVTRM=D:\\T1"}, "C:", "C:TAVCLIP.INI"},
      {"GET;C:\\DATA", {}, "C:\\DATA\\", "C:\\DATA\\TAVCLIP.INI"},
      {"GET", {"TAVTRM=D:\\T1", "TERM=xterm"}, "D:\\T1\\", "D:\\T1\\TAVCLIP.INI"},
      {"GET", {"TAVTRM=", "TERM=E:\\T"}, "E:\\T\\", "E:\\T\\TAVCLIP.INI"},
      {"GET", {}, "", "TAVCLIP.INI"},
      {"GET C:/DATA/", {}, "C:/DATA/\\", "C:/DATA/\\TAVCLIP.INI"},
      {"SET", {"TERM=xterm"}, "xterm\\", "xterm\\TAVCLIP.INI"},
      {"GET  C:\\X", {}, " C:\\X\\", " C:\\X\\TAVCLIP.INI"},
      {"GET C:\\X  ", {}, "C:\\X  \\", "C:\\X  \\TAVCLIP.INI"},
      {"GET \"C:\\A B\"", {}, "\"C:\\A B\"\\", "\"C:\\A B\"\\TAVCLIP.INI"},
      {"GETC", {"TERM=t"}, "t\\", "t\\TAVCLIP.INI"},
      {"", {"tavtrm= X "}, " X \\", " X \\TAVCLIP.INI"},
      {"GET", {"TERMINAL=no", "TERM y"}, "y\\", "y\\TAVCLIP.INI"},
  };
  for (const ResolutionCase& c : cases) {
    const std::string block = Block(c.environment);
    CommandTail = c.tail;
    EnvironmentBlock = block.c_str();
    ResolveStoreDirectory();
    EXPECT_EQ(StoreDirectory, c.directory) << c.tail;
    char path[PathFieldSize];
    char section[PathFieldSize];
    char key[PathFieldSize];
    EXPECT_TRUE(BuildStoreFields(path, section, key));
    EXPECT_EQ(std::string(path), c.path) << c.tail;
    EXPECT_EQ(std::string(section), "Usuari");
    EXPECT_EQ(std::string(key), "Portaretalls");
  }
}

TEST(StoreFields, PathMustFitItsField) {
  char path[PathFieldSize];
  char section[PathFieldSize];
  char key[PathFieldSize];
  // 248 characters of folder and the 11 of the file name fill the 259 a field holds.
  StoreDirectory = std::string(247, 'd') + "\\";
  EXPECT_TRUE(BuildStoreFields(path, section, key));
  EXPECT_EQ(std::string(path), StoreDirectory + "TAVCLIP.INI");

  StoreDirectory = std::string(248, 'd') + "\\";
  EXPECT_FALSE(BuildStoreFields(path, section, key));
  EXPECT_EQ(std::string(path).size(), PathFieldSize - 1);
}

TEST(StoreFields, FieldCutsToSizeLessOne) {
  char field[8];
  PlaceInField(field, sizeof field, "abcdefghij");
  EXPECT_EQ(std::string(field), "abcdefg");
  PlaceInField(field, sizeof field, "abc");
  EXPECT_EQ(std::string(field), "abc");
  PlaceInField(field, sizeof field, "");
  EXPECT_EQ(std::string(field), "");
}

}  // namespace
