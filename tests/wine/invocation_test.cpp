// The command tail and the store folder of the Windows program under Wine, driven through raw
// command lines and environment blocks as a Windows caller hands them over.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/wine/wine_support.h"

namespace {

std::string Record(const std::string& value) {
  return "[Usuari]\r\nPortaretalls=" + value + "\r\n";
}

// A long folder name: with the folder around it the store's path passes 259 characters.
const std::string LongName(230, 'l');

// A fresh folder per case, holding every folder a case may name. "here" is the tool's current
// folder.
struct Folders : ::testing::Test {
  void SetUp() override {
    top = MakeTempFolder();
    for (const std::string& name :
         {std::string("here"), std::string("here/xterm"), std::string("d"), std::string("d  "),
          std::string("e1"), std::string("e2"), LongName}) {
      std::filesystem::create_directories(top + "/" + name);
    }
  }
  void TearDown() override { RemoveTree(top); }

  // Replaces "{T}" by the top folder as Windows names it.
  std::string Expand(std::string text) const {
    const std::string windows = WindowsPath(top);
    for (std::size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
      text.replace(at, 3, windows);
      at += windows.size();
    }
    return text;
  }

  ToolRun Run(const std::string& commandLine, const std::vector<std::string>& environment) {
    ToolStart start;
    start.commandLine = Expand(commandLine);
    for (const std::string& entry : environment) start.environment.push_back(Expand(entry));
    start.currentDirectory = WindowsPath(top + "/here");
    return RunTool(start);
  }

  // Every file under the top folder, relative to it.
  std::set<std::string> FilesWritten() const {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      if (entry.is_regular_file()) {
        files.insert(std::filesystem::relative(entry.path(), top).string());
      }
    }
    return files;
  }

  std::string top;
};

struct TailCase {
  const char* name;
  std::string commandLine;
  // Where GET wrote the store, relative to the top folder; empty when nothing may be written.
  std::string storeFile;
};

using CommandTail = Folders;

TEST_F(CommandTail, FindsTheVerbAndTheFolderAsWindowsCallersPassThem) {
  // TAVTRM names another folder: a tail whose folder were lost would show there.
  const std::vector<std::string> environment = {"TAVTRM={T}\\e1"};
  const std::vector<TailCase> cases = {
      {"name, space, verb", "tavclip GET {T}\\d", "d/TAVCLIP.INI"},
      {"quoted name with spaces", "\"C:\\Program Files\\tavclip.exe\" GET {T}\\d", "d/TAVCLIP.INI"},
      {"verb right after the closing quote", "\"tavclip\"GET {T}\\d", "d/TAVCLIP.INI"},
      {"x right after the closing quote", "\"tavclip\"x GET {T}\\d", ""},
      {"several spaces after the name", "tavclip     GET {T}\\d", "d/TAVCLIP.INI"},
      {"tab after the name", "tavclip\tGET {T}\\d", ""},
      {"leading space: no program name", " GET {T}\\d", "d/TAVCLIP.INI"},
      {"leading spaces, then the name", "   tavclip GET {T}\\d", ""},
      {"verb in lower case", "tavclip get {T}\\d", "d/TAVCLIP.INI"},
      {"verb in mixed case", "tavclip gEt {T}\\d", "d/TAVCLIP.INI"},
      {"fourth character never looked at", "tavclip GET;{T}\\d", "d/TAVCLIP.INI"},
      {"fourth character a letter", "tavclip GETx{T}\\d", "d/TAVCLIP.INI"},
      {"only GE", "tavclip GE", ""},
      {"GE and a folder", "tavclip GE {T}\\d", ""},
      {"no tail", "tavclip", ""},
      {"quoted name, no tail", "\"tavclip\"", ""},
      {"unclosed quote is all name", "\"tavclip GET {T}\\d", ""},
      {"folder ending in a backslash", "tavclip GET {T}\\d\\", "d/TAVCLIP.INI"},
      {"forward slashes", "tavclip GET {T}/d/", "d/TAVCLIP.INI"},
      {"trailing spaces stay in the folder", "tavclip GET {T}\\d  ", "d  /TAVCLIP.INI"},
      {"drive only: its current folder", "tavclip GET Z:", "here/TAVCLIP.INI"},
      {"a quoted folder keeps its quotes", "tavclip GET \"{T}\\d\"", ""},
      {"store path over 259 characters", "tavclip GET {T}\\" + LongName, ""},
  };
  // GET leaves the clipboard as it is: one text serves every case.
  PutClipboardText(std::string("probe", 6));
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : FilesWritten()) std::filesystem::remove(top + "/" + file);
    const ToolRun run = Run(c.commandLine, environment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    const std::set<std::string> expected =
        c.storeFile.empty() ? std::set<std::string>() : std::set<std::string>{c.storeFile};
    EXPECT_EQ(FilesWritten(), expected);
    if (!c.storeFile.empty()) {
      EXPECT_EQ(ReadBytes(top + "/" + c.storeFile), Record("probe"));
    }
  }
}

TEST_F(CommandTail, SetRunsForTheSameTailRules) {
  struct SetCase {
    const char* name;
    std::string commandLine;
    std::string clipboard;
  };
  const std::vector<SetCase> cases = {
      {"verb in mixed case", "tavclip sEt {T}\\d", "from d"},
      {"leading space: no program name", " SET {T}\\d", "from d"},
      {"verb right after the closing quote", "\"tavclip\"SET {T}\\d", "from d"},
      {"tab after the name", "tavclip\tSET {T}\\d", "probe"},
  };
  WriteBytes(top + "/d/TAVCLIP.INI", Record("from d"));
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    PutClipboardText(std::string("probe", 6));
    const ToolRun run = Run(c.commandLine, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadClipboardText(), c.clipboard + '\0');
  }
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::string> environment;
  std::string storeFile;
};

using StoreFolderFromEnvironment = Folders;

TEST_F(StoreFolderFromEnvironment, TakesTavtrmThenTerm) {
  const std::vector<EnvironmentCase> cases = {
      {"TAVTRM before TERM", {"TERM={T}\\e2", "TAVTRM={T}\\e1"}, "e1/TAVCLIP.INI"},
      {"name in any case", {"tavTrm={T}\\e1"}, "e1/TAVCLIP.INI"},
      {"TAVTRM empty: TERM", {"TAVTRM=", "TERM={T}\\e2"}, "e2/TAVCLIP.INI"},
      {"TAVTRM missing: TERM", {"PATH=C:\\windows", "TERM={T}\\e2"}, "e2/TAVCLIP.INI"},
      {"the first of repeated names", {"TERM={T}\\e1", "term={T}\\e2"}, "e1/TAVCLIP.INI"},
      {"TERMINAL is not TERM", {"TERMINAL={T}\\e1", "TERM={T}\\e2"}, "e2/TAVCLIP.INI"},
      {"a space instead of the equals sign", {"TERM {T}\\e2"}, "e2/TAVCLIP.INI"},
      {"an entry that ends at the name is empty", {"TAVTRM", "TERM={T}\\e2"}, "e2/TAVCLIP.INI"},
      {"Windows drive entries first", {"=Z:=Z:\\", "TERM={T}\\e2"}, "e2/TAVCLIP.INI"},
      {"value ending in a backslash", {"TAVTRM={T}\\e1\\"}, "e1/TAVCLIP.INI"},
      {"any value is a folder: xterm", {"TERM=xterm"}, "here/xterm/TAVCLIP.INI"},
  };
  PutClipboardText(std::string("probe", 6));
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : FilesWritten()) std::filesystem::remove(top + "/" + file);
    const ToolRun run = Run("tavclip GET", c.environment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(FilesWritten(), std::set<std::string>{c.storeFile});
    EXPECT_EQ(ReadBytes(top + "/" + c.storeFile), Record("probe"));
  }
}

TEST_F(StoreFolderFromEnvironment, FolderOnTheCommandLineWins) {
  PutClipboardText(std::string("probe", 6));
  const ToolRun run = Run("tavclip GET {T}\\d", {"TAVTRM={T}\\e1", "TERM={T}\\e2"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(FilesWritten(), std::set<std::string>{"d/TAVCLIP.INI"});
}

// With no folder anywhere the store is the bare name, which the profile services look up in the
// Windows folder, not the current one.
TEST_F(StoreFolderFromEnvironment, NeitherVariableGivesTheWindowsFolder) {
  const std::string windowsFolder = PrefixWindowsFolder();
  ASSERT_FALSE(windowsFolder.empty());
  const std::string storeFile = windowsFolder + "/TAVCLIP.INI";
  std::filesystem::remove(storeFile);
  PutClipboardText(std::string("probe", 6));
  const ToolRun run = Run("tavclip GET", {"PATH=C:\\windows"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadBytes(storeFile), Record("probe"));
  EXPECT_EQ(FilesWritten(), std::set<std::string>());
  std::filesystem::remove(storeFile);
}

}  // namespace
