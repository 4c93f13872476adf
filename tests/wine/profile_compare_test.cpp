// Our native profile files and Wine's held against the shared profile cases
// (tests/cases/profile_cases.h), which the native tests also run in process: each case makes its
// calls on a fresh file through Wine's GetPrivateProfileStringA/WritePrivateProfileStringA
// (profile-call.exe) and through ours (the same source built natively), and checks what the calls
// gave and the file left behind, byte for byte.
//
// Where Wine is known to differ from Windows, the case says why; ours must still give what the
// case says, and Wine's result is only shown.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cases/profile_cases.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/processes.h"
#include "tests/wine/wine_support.h"

namespace {

struct Outcome {
  std::string output;
  std::optional<std::string> after;
};

std::vector<std::string> CallArguments(const std::string& path, const ProfileCase& c) {
  std::vector<std::string> arguments = {EncodeArgument(path)};
  for (const ProfileCall& call : c.calls) {
    arguments.push_back(call.write ? "w" : "r");
    for (const ProfileArgument* text : {&call.section, &call.key, &call.value}) {
      if (text == &call.value && !call.write) break;
      arguments.push_back(*text ? EncodeArgument(**text) : "-");
    }
  }
  return arguments;
}

// profile-call's output ("read <count> x<hex>", "write <result>") in the cases' form.
std::string Readable(const std::string& printed) {
  std::istringstream lines(printed);
  std::string readable;
  std::string word;
  while (lines >> word) {
    if (word == "write") {
      int result = -1;
      lines >> result;
      readable += result == 0 || result == 1 ? WriteGives(result == 1) : "write ?\n";
    } else if (word == "read") {
      unsigned long count = 0;
      std::string text;
      lines >> count >> text;
      const std::optional<std::string> bytes =
          text.empty() || text[0] != 'x' ? std::nullopt : DecodeHex(text.substr(1));
      readable += bytes ? ReadGives(count, *bytes) : "read ?\n";
    } else {
      readable += "? " + word + "\n";
    }
  }
  return readable;
}

// Lays the case's file out in a folder of its own, makes the calls through `windows` (under Wine)
// or natively, and gives what they printed and the file afterwards.
Outcome RunCase(const ProfileCase& c, const std::string& folder, bool windows) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + c.fileName;
  if (c.before) {
    EXPECT_TRUE(WriteWholeFile(path, *c.before));
  }
  RunResult result;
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
    result = RunProgram(arguments, InheritedEnvironment(), SessionRunOptions);
  }
  EXPECT_EQ(result.code, 0) << (windows ? "Wine: " : "native: ") << result.errors
                            << (result.overran ? " (killed at its deadline)" : "");
  return {Readable(result.output), ReadWholeFile(path)};
}

std::string Show(const std::optional<std::string>& file) {
  return file ? ShowBytes(*file) : "(no file)";
}

TEST(ProfileAgainstWine, ReadsAndWritesAsWindowsDoes) {
  const ScratchFolder top;
  ASSERT_FALSE(top.path.empty());
  int number = 0;
  for (const ProfileCase& c : ProfileCases()) {
    SCOPED_TRACE(c.name);
    const std::string folder = top / std::to_string(++number);
    const Outcome wine = RunCase(c, folder + "/wine", true);
    const Outcome ours = RunCase(c, folder + "/native", false);
    EXPECT_EQ(ours.output, c.output) << "our calls' results";
    EXPECT_EQ(Show(ours.after), Show(c.after)) << "the file ours leaves";
    if (c.wineDiffers) {
      const bool wineAgrees = wine.output == c.output && wine.after == c.after;
      std::cout << "[ wine differs ] " << c.name << ": " << c.wineDiffers
                << (wineAgrees ? " (yet Wine gave the same here)" : "")
                << "\n    Wine gave: " << wine.output << "    file: " << Show(wine.after) << "\n";
    } else {
      EXPECT_EQ(wine.output, c.output) << "Wine's calls' results";
      EXPECT_EQ(Show(wine.after), Show(c.after)) << "the file Wine leaves";
    }
  }
}

}  // namespace
