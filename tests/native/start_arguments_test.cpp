// The native program's command line and environment as it takes them at start: the store lands in
// the folder that the command line names, failing that TAVTRM, failing that TERM; and the command
// line is rebuilt the Windows way whatever name the program was started under. Without a display
// "GET" stores an empty value, which shows which store it wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/processes.h"

namespace {

const std::string OldRecord = "[Usuari]\r\nPortaretalls=old\r\n";
const std::string EmptyRecord = "[Usuari]\r\nPortaretalls=\r\n";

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

// Three store folders, each holding an old record, so that a run shows which one it wrote.
struct StoreFolders {
  ScratchFolder scratch;
  StoreFolders() {
    for (const char* name : {"line", "tavtrm", "term"}) {
      mkdir((scratch / name).c_str(), 0755);
      WriteWholeFile(scratch / name + "/TAVCLIP.INI", OldRecord);
    }
  }
  // Each folder's store after a run.
  std::map<std::string, std::optional<std::string>> Stores() const {
    std::map<std::string, std::optional<std::string>> stores;
    for (const char* name : {"line", "tavtrm", "term"}) {
      stores[name] = ReadWholeFile(scratch / name + "/TAVCLIP.INI");
    }
    return stores;
  }
};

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
    StoreFolders folders;
    std::vector<std::string> environment = QuietEnvironment(folders.scratch.path);
    for (std::string variable : c.environment) {
      if (const std::size_t at = variable.find('@'); at != std::string::npos) {
        variable.replace(at, 1, folders.scratch.path);
      }
      environment.push_back(variable);
    }
    std::vector<std::string> arguments = {"GET"};
    if (c.onCommandLine) arguments.push_back(folders.scratch / "line");

    const RunResult run = RunFromFolderAs(folders.scratch.path, "tavclip", arguments, environment);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "");
    std::map<std::string, std::optional<std::string>> expected = {
        {"line", OldRecord}, {"tavtrm", OldRecord}, {"term", OldRecord}};
    expected[c.written] = EmptyRecord;
    EXPECT_EQ(folders.Stores(), expected);
  }
}

TEST(StartArguments, CommandLineIsRebuiltForAnyProgramName) {
  // Unquoted, "my tav" would end the name at its space and make "tav" the verb.
  for (const std::string name : {"my tav", "", "tavclip", "/opt/my tools/tavclip"}) {
    SCOPED_TRACE("argv[0] = \"" + name + "\"");
    StoreFolders folders;
    const RunResult run =
        RunFromFolderAs(folders.scratch.path, name, {"GET", folders.scratch / "line"},
                        QuietEnvironment(folders.scratch.path));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(folders.Stores(),
              (std::map<std::string, std::optional<std::string>>{
                  {"line", EmptyRecord}, {"tavtrm", OldRecord}, {"term", OldRecord}}));
  }
}

}  // namespace
