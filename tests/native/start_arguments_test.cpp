// The native program's command line and environment as it takes them at start: the store lands in
// the folder that the command line names, failing that TAVTRM, failing that TERM; and the command
// line is rebuilt the Windows way whatever name the program was started under. Without a display
// "GET" stores an empty value, which shows which store it wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/store_record.h"

namespace {

const std::string OldRecord = StoreRecord("old");
const std::string EmptyRecord = StoreRecord("");

// Runs the native program from `folder`, started under `name` (its argv[0], passed by the kernel
// exactly as given, empty included) with `arguments` after it.
RunResult RunFromFolderAs(const std::string& folder, const std::string& name,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment) {
  std::vector<std::string> command = {"/bin/bash", "-c", "cd \"$0\" && exec -a \"$1\" \"${@:2}\"",
                                      folder,      name, TAVCLIP_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment);
}

using Stores = std::map<std::string, std::optional<std::string>>;
const std::vector<std::string> StoreFolders = {"line", "tavtrm", "term"};

// Three store folders, each holding an old record, so that a run shows which one it wrote.
void MakeStoreFolders(const ScratchFolder& scratch) {
  for (const std::string& name : StoreFolders) {
    mkdir((scratch / name).c_str(), 0755);
    WriteWholeFile(scratch / name + "/TAVCLIP.INI", OldRecord);
  }
}

// Each folder's store after a run.
Stores ReadStores(const ScratchFolder& scratch) {
  Stores stores;
  for (const std::string& name : StoreFolders) {
    stores[name] = ReadWholeFile(scratch / name + "/TAVCLIP.INI");
  }
  return stores;
}

struct NamedFolderCase {
  const char* name;
  bool onCommandLine;                    // the folder "line" follows the verb
  std::vector<std::string> environment;  // variables added; "@" stands for the scratch folder
  const char* written;                   // the folder whose store "GET" rewrote
};

TEST(StartArguments, StoreFolderComesFromCommandLineThenTavtrmThenTerm) {
  const std::vector<NamedFolderCase> cases = {
      // A terminal's TERM names a folder below the current one.
      {"TERM alone, relative", false, {"TERM=term"}, "term"},
      {"TAVTRM over TERM", false, {"TAVTRM=@/tavtrm", "TERM=term"}, "tavtrm"},
      {"TAVTRM over TERM, set in the other order",
       false,
       {"TERM=term", "TAVTRM=@/tavtrm"},
       "tavtrm"},
      {"empty TAVTRM counts as unset", false, {"TAVTRM=", "TERM=term"}, "term"},
      {"names in any case", false, {"tavtrm=@/tavtrm", "Term=term"}, "tavtrm"},
      {"command line over both", true, {"TAVTRM=@/tavtrm", "TERM=term"}, "line"},
  };
  for (const NamedFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    MakeStoreFolders(scratch);
    std::vector<std::string> environment = QuietEnvironment(scratch.path);
    for (std::string variable : c.environment) {
      if (const std::size_t at = variable.find('@'); at != std::string::npos) {
        variable.replace(at, 1, scratch.path);
      }
      environment.push_back(variable);
    }
    std::vector<std::string> arguments = {"GET"};
    if (c.onCommandLine) arguments.push_back(scratch / "line");

    const RunResult run = RunFromFolderAs(scratch.path, "tavclip", arguments, environment);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "");
    Stores expected = {{"line", OldRecord}, {"tavtrm", OldRecord}, {"term", OldRecord}};
    expected[c.written] = EmptyRecord;
    EXPECT_EQ(ReadStores(scratch), expected);
  }
}

TEST(StartArguments, CommandLineIsRebuiltForAnyProgramName) {
  const std::vector<std::string> names = {
      "tavclip",
      // Unquoted, "my tav" would end the name at its space and make "tav" the verb.
      "my tav",
      "/opt/my tools/tavclip",
      // Unquoted, a tab would end the name and stay at the head of the tail, before the verb.
      "my\ttav",
      "/opt/tools\x01/tavclip",
      // Unquoted, a leading quote would take the rest of the line into the name.
      "\"tavclip",
      // Quoted as they are, the quotes inside would end the name early.
      "/opt/my \"tools\"/tavclip",
      "t\xE9s\xFF/tavclip",
      "",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE("argv[0] = \"" + name + "\"");
    ScratchFolder scratch;
    MakeStoreFolders(scratch);
    const RunResult run = RunFromFolderAs(scratch.path, name, {"GET", scratch / "line"},
                                          QuietEnvironment(scratch.path));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadStores(scratch),
              (Stores{{"line", EmptyRecord}, {"tavtrm", OldRecord}, {"term", OldRecord}}));
  }
}

struct ColonCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string variable;
};

// Only a store path with no folder part at all is the bare name in the per-user config folder:
// a folder ending in ":" is a folder like any other.
TEST(StartArguments, FolderEndingInAColonIsAFolderPart) {
  const std::vector<ColonCase> cases = {
      {"named by TAVTRM", {"GET"}, "TAVTRM=t07:"},
      {"named on the command line", {"GET", "t07:"}, ""},
  };
  for (const ColonCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    std::vector<std::string> environment = QuietEnvironment(folder / "home");
    environment.push_back("XDG_CONFIG_HOME=" + (folder / "config"));
    if (!c.variable.empty()) environment.push_back(c.variable);
    const RunResult run = RunFromFolderAs(folder.path, TAVCLIP_PROGRAM, c.arguments, environment);
    EXPECT_TRUE(run.exited && run.code == 0 && run.output.empty()) << run.output;
    EXPECT_EQ(ReadWholeFile(folder / "t07:TAVCLIP.INI"), EmptyRecord);
    EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"t07:TAVCLIP.INI"});
  }
}

}  // namespace
