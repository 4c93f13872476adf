// The command tail and the store folder of the Windows program under Wine, driven through raw
// command lines and environment blocks as a Windows caller hands them over: the cases the unit
// tests run on the fake (tests/cases/command_tail_cases.h), each checked here by where Windows
// puts the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/cases/command_tail_cases.h"
#include "tests/support/files.h"
#include "tests/support/store_record.h"
#include "tests/wine/wine_support.h"

namespace {

// A fresh folder for the cases, holding every folder a case may name. "here" is the tool's
// current folder.
struct Folders : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(top.path.empty()) << "no scratch folder";
    for (const std::string& name :
         {std::string("here"), std::string("here/xterm"), std::string("here/= x"),
          std::string("here/  spaced  "), std::string("d"), std::string("d  "), std::string("e1"),
          std::string("e2"), LongFolderName}) {
      std::filesystem::create_directories(top / name);
    }
    windowsFolder = PrefixWindowsFolder();
  }
  void TearDown() override {
    if (!windowsFolder.empty()) std::filesystem::remove(windowsFolder + "/TAVCLIP.INI");
  }

  // Replaces "{T}" by the top folder as Windows names it.
  std::string Expand(std::string text) const {
    const std::string windows = WindowsPath(top.path);
    for (std::size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
      text.replace(at, 3, windows);
      at += windows.size();
    }
    return text;
  }

  // Where Windows takes a store path the tool hands over, as a Linux path; nothing when it names
  // no file that can be made (quotes, or a folder that does not exist).
  std::optional<std::string> StoreFileOf(const std::string& storePath) const {
    if (storePath.empty() || storePath.find('"') != std::string::npos) return std::nullopt;
    std::string relative;
    if (storePath == "TAVCLIP.INI") return windowsFolder + "/TAVCLIP.INI";
    if (storePath.rfind("{T}", 0) == 0) {
      relative = storePath.substr(3);
    } else if (storePath.rfind("Z:", 0) == 0) {
      // A drive without a backslash: that drive's current folder.
      relative = "here/" + storePath.substr(2);
    } else {
      relative = "here/" + storePath;
    }
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    const std::filesystem::path file =
        (std::filesystem::path(top.path) / std::filesystem::path(relative).relative_path())
            .lexically_normal();
    if (!std::filesystem::is_directory(file.parent_path())) return std::nullopt;
    return file.string();
  }

  ToolRun Run(const CommandTailCase& c) {
    ToolStart start;
    start.commandLine = Expand(c.commandLine);
    for (const std::string& entry : c.environment) start.environment.push_back(Expand(entry));
    start.currentDirectory = WindowsPath(top / "here");
    return RunTool(start);
  }

  // Every store file under the top folder and in the Windows folder.
  std::set<std::string> StoreFiles() const {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top.path)) {
      if (entry.is_regular_file()) files.insert(entry.path().lexically_normal().string());
    }
    if (std::filesystem::exists(windowsFolder + "/TAVCLIP.INI")) {
      files.insert(windowsFolder + "/TAVCLIP.INI");
    }
    return files;
  }

  void RemoveStoreFiles() const {
    for (const std::string& file : StoreFiles()) std::filesystem::remove(file);
  }

  ScratchFolder top;
  std::string windowsFolder;
};

using CommandTail = Folders;

TEST_F(CommandTail, FindsTheVerbAndTheStoreAsWindowsCallersPassThem) {
  ASSERT_FALSE(windowsFolder.empty());
  for (const CommandTailCase& c : CommandTailCases()) {
    SCOPED_TRACE(c.name);
    RemoveStoreFiles();
    const std::optional<std::string> store = StoreFileOf(c.storePath);
    // SET finds this record where Windows looks for the store; GET replaces it.
    if (store) {
      EXPECT_TRUE(WriteWholeFile(*store, StoreRecord("from store")));
    }
    PutClipboardText(std::string("probe", 6));
    const ToolRun run = Run(c);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");

    std::set<std::string> expectedFiles;
    std::optional<std::string> expectedStore;
    if (store) expectedFiles.insert(*store);
    // GET leaves the clipboard; SET puts the stored value there, an empty one without a store.
    std::string expectedClipboard = "probe";
    if (c.verb == "GET" && store) expectedStore = StoreRecord("probe");
    if (c.verb == "SET") expectedClipboard = store ? "from store" : "";
    if (c.verb != "GET" && store) expectedStore = StoreRecord("from store");

    const std::set<std::string> files = StoreFiles();
    const std::optional<std::string> stored = store ? ReadWholeFile(*store) : std::nullopt;
    const std::optional<std::string> clipboard = ReadClipboardText();
    if (c.wineDiffers) {
      std::cout << "[ wine differs ] " << c.name << ": " << c.wineDiffers << "\n";
      continue;
    }
    EXPECT_EQ(files, expectedFiles);
    EXPECT_EQ(stored, expectedStore);
    EXPECT_EQ(clipboard, expectedClipboard + '\0');
  }
}

}  // namespace
