/*
 * Checks command-line parsing, store path building and field truncation against a fake platform
 * that records calls as text. The command-tail test expands each shared case, loads the fake's
 * command line, environment and clipboard, runs the program, then searches the recorded calls for
 * what the verb and path imply. The field tests call their functions directly.
 */
#include "app/invocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "platform/fake/fake.h"
#include "tests/cases/command_tail_cases.h"

namespace {

// "{T}" of the shared cases: any folder will do on the fake.
std::string Expand(std::string text) {
  const std::string top = "X:\\TOP";
  for (std::size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
    text.replace(at, 3, top);
    // Resume after the inserted folder, so replaced text is not searched again.
    at += top.size();
  }
  return text;
}

bool Called(const std::string& call) {
  return std::find(fake::Calls.begin(), fake::Calls.end(), call) != fake::Calls.end();
}

// The substring matches both the Get and the Write call, so one count covers either verb.
int ProfileCalls() {
  return static_cast<int>(
      std::count_if(fake::Calls.begin(), fake::Calls.end(), [](const std::string& call) {
        return call.find("PrivateProfileString") != std::string::npos;
      }));
}

// The same cases run under Wine against the Windows program (tests/wine/invocation_test.cpp).
TEST(CommandTail, FindsTheVerbAndTheStoreAsWindowsCallersPassThem) {
  for (const CommandTailCase& c : CommandTailCases()) {
    SCOPED_TRACE(c.name);
    const std::string line = Expand(c.commandLine);
    EXPECT_EQ(ExtractCommandTail(line.c_str()), Expand(c.tail));

    // Called and ProfileCalls search the whole record, so the reset must come before each case's
    // setup and run.
    fake::Reset();
    fake::CommandLine = line;
    for (std::size_t i = 0; i < c.environment.size(); ++i) {
      // A NUL goes between entries only; += with a char keeps it, where a "\0" literal would
      // append nothing.
      if (i > 0) fake::Environment += '\0';
      fake::Environment += Expand(c.environment[i]);
    }
    // The explicit length 6 keeps the NUL after the five letters.
    fake::PutOnClipboard(std::string("probe\0", 6));
    RunTavclip();
    const std::string path = Expand(c.storePath);
    EXPECT_EQ(Called("GetClipboardData(7)"), c.verb == "GET");
    EXPECT_EQ(Called("EmptyClipboard()"), c.verb == "SET");
    EXPECT_EQ(ProfileCalls(), path.empty() ? 0 : 1);
    if (c.verb == "GET" && !path.empty()) {
      EXPECT_TRUE(Called("WritePrivateProfileStringA(Usuari, Portaretalls, probe, " + path + ")"))
          << path;
    }
    if (c.verb == "SET" && !path.empty()) {
      EXPECT_TRUE(Called("GetPrivateProfileStringA(Usuari, Portaretalls, null, buffer, 2000, " +
                         path + ")"))
          << path;
    }
  }
  EXPECT_EQ(ExtractCommandTail(nullptr), "");
  EXPECT_EQ(FindEnvironmentValue(nullptr, "TERM"), "");
}

TEST(StoreFields, PathMustFitItsField) {
  char path[PathFieldSize];
  char section[PathFieldSize];
  char key[PathFieldSize];
  // 248 characters of folder and the 11 of the file name fill the 259 a field holds.
  StoreDirectory = std::string(247, 'd') + "\\";
  EXPECT_TRUE(BuildStoreFields(path, section, key));
  EXPECT_EQ(std::string(path), StoreDirectory + "TAVCLIP.INI");

  // One character more: 248 + 1 + 11 = 260, which leaves no room for the terminator.
  StoreDirectory = std::string(248, 'd') + "\\";
  EXPECT_FALSE(BuildStoreFields(path, section, key));
  EXPECT_EQ(std::string(path).size(), PathFieldSize - 1);
}

TEST(StoreFields, FieldCutsToSizeLessOne) {
  char field[8];
  PlaceInField(field, sizeof field, "abcdefghij");
  EXPECT_EQ(std::string(field), "abcdefg");
  // Reusing the field shows that the terminator lands right after the shorter text, hiding the
  // earlier "defg".
  PlaceInField(field, sizeof field, "abc");
  EXPECT_EQ(std::string(field), "abc");
  PlaceInField(field, sizeof field, "");
  EXPECT_EQ(std::string(field), "");
}

}  // namespace
