// The native profile services against real files: what a read finds, what a write leaves, and the
// cases where a file or folder is not what the store needs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.h"
#include "tests/support/files.h"

using namespace std::string_literals;

namespace {

// Runs the native GetPrivateProfileStringA and WritePrivateProfileStringA against real files in a
// scratch folder and compares returned counts, text and file bytes with fixed expectations. Two
// tables of cases hold the parsing and editing rules, and single tests cover odd paths, failed
// writes, permissions, links, environment variables and locks. Reads mostly go through one helper,
// whose result pairs the service's count with the text in the buffer. Tests that need a second
// process fork a child, which reports through its exit code. Some tests change process-wide state
// such as the umask or environment variables and put it back before they end.
struct ReadResult {
  DWORD count;
  std::string text;
};

// The size must be at least 1: the service leaves a zero-sized buffer untouched, and the text
// built below needs a NUL to stop at. A null fallback gives empty text and a count of 0 when
// nothing is found.
ReadResult ReadKey(const char* section, const char* key, const std::string& path, DWORD size = 2000,
                   const char* fallback = nullptr) {
  // The '#' filling shows up in the text if the service fails to terminate its result. The extra
  // byte lies beyond the size that the service is told.
  std::vector<char> buffer(size + 1, '#');
  const DWORD count =
      GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, path.c_str());
  // The text stops at the first NUL while the count does not, so a value of 'a', NUL, 'b' gives
  // count 3 and text "a".
  return {count, std::string(buffer.data())};
}

const std::string Bom8 = "\xEF\xBB\xBF";

// The file content is a std::string so that a row can hold NUL bytes. Such rows need the s suffix
// on their literal, or the content would end at its first NUL.
struct ReadCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  DWORD count;
  std::string text;
};

// The rows fix the order of parsing: blanks are trimmed, then one matching pair of quotes is
// removed, then the value is cut to the buffer. The row with k=  "  a b  " therefore gives 2 + 3 +
// 2 = 7 characters, keeping the blanks inside the quotes.
TEST(ProfileRead, FindsWhatWindowsFinds) {
  // Longer than the default buffer of 2000, so the count becomes 1999 with one place left for the
  // NUL. The quoted row also expects 1999 x's, which holds only if the quotes go before the cut.
  const std::string manyX(2500, 'x');
  // Stands before the wanted key twice, once as a line without an equals sign and once as the
  // value of q, so a reader with a fixed line buffer would miss k or misread it.
  const std::string line(200000, 'z');
  // In the UTF-16LE rows a character outside ASCII becomes one '?'. The bytes 3D D8 00 DE are a
  // surrogate pair, two units but one character, so that value reads as "?x" with count 2. The
  // UTF-8 mark gets no such handling: it stays in front of the first bracket, so that line is no
  // header.
  const std::vector<ReadCase> cases = {
      {"names without regard to case", "[Sec]\r\nKey=val\r\n", "sEC", "kEY", 3, "val"},
      {"blanks around names and value", "\t[ s ]\r\n \t k \v= \t v \t\r\n", "s", "k", 1, "v"},
      {"one pair of quotes after trimming", "[s]\r\nk=  \"  a b  \"  \r\n", "s", "k", 7, "  a b  "},
      {"unmatched quotes kept", "[s]\r\nk=\"a'", "s", "k", 3, "\"a'"},
      {"only the outer pair", "[s]\r\nk=\"\"x\"\"", "s", "k", 3, "\"x\""},
      {"single quotes", "[s]\r\nk='a'\r\n", "s", "k", 1, "a"},
      {"a lone quote", "[s]\r\nk=\"\r\n", "s", "k", 1, "\""},
      {"empty quotes", "[s]\r\nk=\"\"\r\n", "s", "k", 0, ""},
      {"comment line", "[s]\r\n\t;k=1\r\n#k=2\r\nv=a ;b\r\n", "s", "k", 0, ""},
      {"hash is text", "[s]\r\n\t;k=1\r\n#k=2\r\nv=a ;b\r\n", "s", "#k", 1, "2"},
      {"semicolon inside value", "[s]\r\n\t;k=1\r\n#k=2\r\nv=a ;b\r\n", "s", "v", 4, "a ;b"},
      {"header ends at first bracket", "[s]k=v\r\n", "s", "k", 0, ""},
      {"text after bracket ignored", "[s]x]\r\nk=v\r\n", "s", "k", 1, "v"},
      {"header without bracket", "[s\r\nk=v\r\n", "s", "k", 1, "v"},
      {"first key wins", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", 1, "1"},
      {"only the first section", "[s]\r\n[s]\r\nk=v\r\n", "s", "k", 0, ""},
      {"first section searched", "[s]\r\nk=1\r\n[t]\r\n[S]\r\nk=2\r\n", "s", "k", 1, "1"},
      {"lines before any section", "k=top\r\n[s]\r\n", "", "k", 0, ""},
      {"key of another section", "[t]\r\nk=1\r\n[s]\r\nj=2\r\n", "s", "k", 0, ""},
      {"CR-only lines", "[s]\rk=v\r", "s", "k", 1, "v"},
      {"LF-only lines", "[s]\nk=v\n", "s", "k", 1, "v"},
      {"mixed line breaks", "x\n\r[s]\r\r\nk=v", "s", "k", 1, "v"},
      {"value longer than the buffer", "[s]\r\nk=" + manyX + "\r\n", "s", "k", 1999,
       std::string(1999, 'x')},
      {"quoted value longer than the buffer", "[s]\r\nk=\"" + manyX + "\"\r\n", "s", "k", 1999,
       std::string(1999, 'x')},
      {"empty value", "[s]\r\nk=\r\n", "s", "k", 0, ""},
      {"line without equals is no key", "[s]\r\nk\r\nk v\r\n", "s", "k", 0, ""},
      {"key named by spaces around it", "[s]\r\nk=v\r\n", "  s  ", "  k  ", 1, "v"},
      {"tab in an argument is kept", "[s]\r\nk=v\r\n", "\ts", "k", 0, ""},
      {"only ASCII letters fold", "[s]\r\n\xE9=v\r\n", "s", "\xC9", 0, ""},
      {"upper half bytes match themselves", "[s]\r\n\xE9=v\xFF\r\n", "s", "\xE9", 2, "v\xFF"},
      {"long lines before the key", "[s]\r\n" + line + "\r\nq=" + line + "\r\nk=v\r\n", "s", "k", 1,
       "v"},
      {"NUL bytes are content", "\0\0[s]\r\n[s]\r\nk=a\0b\r\n"s, "s", "k", 3, "a"},
      {"UTF-8 mark hides the first header", Bom8 + "[s]\r\nk=v\r\n[t]\r\nk=w\r\n", "s", "k", 0, ""},
      {"UTF-8 mark leaves later headers", Bom8 + "[s]\r\nk=v\r\n[t]\r\nk=w\r\n", "t", "k", 1, "w"},
      {"UTF-16LE read as text", "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\xE9\0!\0\r\0\n\0"s, "s", "k", 3,
       "v?!"},
      {"UTF-16LE surrogate pair is one character",
       "\xFF\xFE[\0s\0]\0\n\0k\0=\0\x3D\xD8\x00\xDEx\0"s, "s", "k", 2, "?x"},
      {"UTF-16BE mark is not known", "\xFE\xFF\0[\0s\0]\0\n\0k\0=\0v"s, "s", "k", 0, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so no row can see a file from the row before it.
    ScratchFolder folder;
    const std::string path = folder / "TAVCLIP.INI";
    WriteWholeFile(path, c.before);
    const ReadResult result = ReadKey(c.section, c.key, path);
    // Both checks are needed: the text alone cannot show what follows a NUL, and the count alone
    // cannot show wrong characters.
    EXPECT_EQ(result.count, c.count);
    EXPECT_EQ(result.text, c.text);
    // A read never changes the file.
    EXPECT_EQ(ReadWholeFile(path), c.before);
  }
}

// The length is 2^16 - 1, the most a 16-bit count can hold. The 70000-byte buffer has room to
// spare, so a shorter result could not be blamed on the buffer.
TEST(ProfileRead, ValueUpTo65535CharactersReadsWhole) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string value(65535, 'v');
  WriteWholeFile(path, "[s]\r\nk=" + value + "\r\n");
  const ReadResult result = ReadKey("s", "k", path, 70000);
  EXPECT_EQ(result.count, 65535u);
  EXPECT_EQ(result.text, value);
}

TEST(ProfileRead, DefaultWhenNothingFound) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  WriteWholeFile(path, "[s]\r\nk=value\r\n");

  // The default loses its trailing spaces, and is cut like a value.
  EXPECT_EQ(ReadKey("s", "missing", path, 2000, "dflt  ").text, "dflt");
  EXPECT_EQ(ReadKey("s", "missing", path, 2000, "dflt  ").count, 4u);
  // A size of 3 holds two characters and the NUL, so "dflt" is cut to "df".
  EXPECT_EQ(ReadKey("s", "missing", path, 3, "dflt").text, "df");
  // A value cut to a small buffer.
  EXPECT_EQ(ReadKey("s", "k", path, 4).text, "val");
  EXPECT_EQ(ReadKey("s", "k", path, 4).count, 3u);
  // With room for the NUL alone, the result is an empty string.
  EXPECT_EQ(ReadKey("s", "k", path, 1).text, "");

  char untouched[4] = "abc";
  // Called directly because size 0 writes nothing, not even a NUL, which the helper relies on.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", nullptr, untouched, 0, path.c_str()), 0u);
  EXPECT_STREQ(untouched, "abc");
}

TEST(ProfileRead, MissingOrOddFileGivesDefaultAndCreatesNothing) {
  ScratchFolder folder;
  EXPECT_EQ(ReadKey("s", "k", folder / "TAVCLIP.INI", 2000, "d").text, "d");
  // Here the parent folder is missing too, which must give the default just as a missing file
  // does.
  EXPECT_EQ(ReadKey("s", "k", folder / "no/TAVCLIP.INI", 2000, "d").text, "d");
  // Has to come before the mkdir and mkfifo below, which put entries of their own in the folder.
  EXPECT_TRUE(ListFolder(folder.path).empty());

  // A folder in the file's place.
  ASSERT_EQ(mkdir((folder / "TAVCLIP.INI").c_str(), 0755), 0);
  EXPECT_EQ(ReadKey("s", "k", folder / "TAVCLIP.INI", 2000, "d").text, "d");
  // A fifo in the file's place must not make the read wait for a writer.
  ASSERT_EQ(mkfifo((folder / "FIFO.INI").c_str(), 0644), 0);
  // A plain blocking open of a fifo for reading waits until someone opens it for writing. Nobody
  // does here, so a mistake would hang the test run rather than fail one check.
  EXPECT_EQ(ReadKey("s", "k", folder / "FIFO.INI", 2000, "d").text, "d");
}

// An absent content means that no file exists, which differs from an empty file. A null value asks
// for the key's removal, while an empty one stores "k=".
struct WriteCase {
  const char* name;
  std::optional<std::string> before;
  const char* section;
  const char* key;
  const char* value;
  BOOL result;
  std::string after;
};

// A write touches one line and leaves the other bytes alone. A changed or added line ends in CRLF
// even in an LF file, and a last line without a break gets one before anything is added after it.
TEST(ProfileWrite, LeavesWhatWindowsLeaves) {
  // The read table finds a value in a file of this kind, yet a write to it must return 0 and leave
  // the bytes as they were.
  const std::string utf16 = "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0"s;
  const std::string utf16be = "\xFE\xFF\0[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n"s;
  // A new key goes after the section's last key line, or after the header if there is none, and so
  // before trailing blanks and comments: x=1, ;note becomes x=1, y=2, ;note. An update keeps the
  // key's spelling from the file but not the blanks around it, so "  k = old  " becomes "k=new".
  const std::vector<WriteCase> cases = {
      {"new file", std::nullopt, "s", "k", "v", 1, "[s]\r\nk=v\r\n"},
      {"empty file", "", "s", "k", "v", 1, "[s]\r\nk=v\r\n"},
      {"update keeps the file's spelling", "[Sec]\r\nKey=v", "SEC", "KEY", "New", 1,
       "[Sec]\r\nKey=New\r\n"},
      {"new section at the end", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "c", "z", "3", 1,
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[c]\r\nz=3\r\n"},
      {"new key before the comment ending the section", "[a]\r\nx=1\r\n;note\r\n[b]\r\n", "a", "y",
       "2", 1, "[a]\r\nx=1\r\ny=2\r\n;note\r\n[b]\r\n"},
      {"new key before blank lines", "[s]\r\nk=1\r\n\r\n;c\r\n\r\n[t]\r\n", "s", "j", "2", 1,
       "[s]\r\nk=1\r\nj=2\r\n\r\n;c\r\n\r\n[t]\r\n"},
      {"new key in a section without keys", "[s]\r\n;c\r\nodd line\r\n[t]\r\n", "s", "k", "v", 1,
       "[s]\r\nk=v\r\n;c\r\nodd line\r\n[t]\r\n"},
      {"new key after an unterminated header", "[s]", "s", "k", "v", 1, "[s]\r\nk=v\r\n"},
      {"new key after an unterminated key", "[s]\r\nk=1", "s", "j", "2", 1,
       "[s]\r\nk=1\r\nj=2\r\n"},
      {"new section after unterminated bytes", "Data\0x"s, "s", "k", "v", 1,
       "Data\0x\r\n[s]\r\nk=v\r\n"s},
      {"arguments lose their spaces, the value does not", std::nullopt, "  s  ", "  k  ", " v ", 1,
       "[s]\r\nk= v \r\n"},
      {"empty value", "[s]\r\nk=v\r\n", "s", "k", "", 1, "[s]\r\nk=\r\n"},
      {"value written exactly", "[s]\r\n", "s", "k", "\"q\" ;c\t", 1, "[s]\r\nk=\"q\" ;c\t\r\n"},
      {"other lines stay byte for byte",
       "; head\r\n\r\n[s]\r\n  k = old  \r\nodd line\r\n\r\n[t]\r\nk=keep\r\n", "s", "k", "new", 1,
       "; head\r\n\r\n[s]\r\nk=new\r\nodd line\r\n\r\n[t]\r\nk=keep\r\n"},
      {"LF file keeps its LFs", "[s]\nk=1\n[t]\nx=2\n", "s", "k", "2", 1, "[s]\nk=2\r\n[t]\nx=2\n"},
      {"LF file gets a CRLF key", "[s]\nk=1\n[t]\nx=2\n", "s", "j", "3", 1,
       "[s]\nk=1\nj=3\r\n[t]\nx=2\n"},
      {"CR-only file", "[s]\rk=1\r", "s", "k", "2", 1, "[s]\rk=2\r\n"},
      {"first of duplicate keys", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "3", 1,
       "[s]\r\nk=3\r\nk=2\r\n"},
      {"first of duplicate sections", "[s]\r\n[s]\r\nk=v\r\n", "s", "k", "w", 1,
       "[s]\r\nk=w\r\n[s]\r\nk=v\r\n"},
      {"store key in another case", "[USUARI]\r\nportaretalls=x\r\n", "Usuari", "Portaretalls", "y",
       1, "[USUARI]\r\nportaretalls=y\r\n"},
      {"NUL bytes before the first section", "\0\0junk\r\n[s]\r\nk=1\r\n"s, "s", "k", "2", 1,
       "\0\0junk\r\n[s]\r\nk=2\r\n"s},
      {"UTF-8 mark stays and hides its header", Bom8 + "[s]\r\nk=v\r\n", "s", "k", "w", 1,
       Bom8 + "[s]\r\nk=v\r\n[s]\r\nk=w\r\n"},
      {"null value removes the key line", "[s]\r\na=1\r\nk=2\r\nb=3\r\n", "s", "k", nullptr, 1,
       "[s]\r\na=1\r\nb=3\r\n"},
      {"null value for a missing key changes nothing", "[s]\r\na=1", "s", "k", nullptr, 1,
       "[s]\r\na=1"},
      {"UTF-16LE file is not rewritten", utf16, "s", "k", "w", 0, utf16},
      {"UTF-16BE file is not rewritten", utf16be, "s", "k", "w", 0, utf16be},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder / "TAVCLIP.INI";
    // Skipped for a row without content, so that the service has to create the file itself.
    if (c.before) WriteWholeFile(path, *c.before);
    // Compares with exactly 1 or 0, so another nonzero success value would fail.
    EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()), c.result);
    EXPECT_EQ(ReadWholeFile(path), c.after);
    // Nothing but the store is left beside it.
    for (const std::string& name : ListFolder(folder.path)) {
      // Catches a temporary or lock file left behind, for failed writes as well as good ones.
      EXPECT_TRUE(name == "TAVCLIP.INI") << name;
    }
  }
}

TEST(ProfileWrite, WrittenValueReadsBack) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("  s  ", "  k  ", " v ", path.c_str()));
  // The file holds "k= v " at this point. The blanks are stored as given and are lost only when
  // the value is read.
  EXPECT_EQ(ReadKey("s", "k", path).text, "v");
  // 2,097,152 characters, far more than one read returns. It shows that the write path has no such
  // limit.
  const std::string big(1 << 21, 'b');
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", big.c_str(), path.c_str()));
  // Adding a second key makes the service carry the big value over from the existing file, so a
  // cut while loading it would show in the comparison below.
  ASSERT_TRUE(WritePrivateProfileStringA("s", "after", "1", path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=" + big + "\r\nafter=1\r\n");
  EXPECT_EQ(ReadKey("s", "k", path).count, 1999u);
}

TEST(ProfileWrite, FailsWhereTheStoreCannotBe) {
  ScratchFolder folder;
  // A missing folder is not made.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder / "no/TAVCLIP.INI").c_str()));
  EXPECT_TRUE(ListFolder(folder.path).empty());
  // A folder in the file's place.
  ASSERT_EQ(mkdir((folder / "TAVCLIP.INI").c_str(), 0755), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder / "TAVCLIP.INI").c_str()));
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
  // The path ends in a separator and so names no file.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder.path + "/").c_str()));
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", ""));
}

TEST(ProfileWrite, FailedWriteLeavesTheStoreAndNoTemporary) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string before = ";other\r\n[s]\r\nk=v\r\n";
  WriteWholeFile(path, before);
  // A file size limit makes the write of the new file fail halfway, as a full disk would.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write call return an error, which
    // is the path this test wants the service to take.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 1 MiB and the value below is 2 MiB, so the new content cannot fit. It is set in
    // the child because it would otherwise hold for the later tests of this process too.
    const rlimit limit = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(2 << 20, 'b');
    // The code is turned round: 0 means that the write failed, as it should. Leaving through _exit
    // keeps the child from running on into the rest of the test program.
    _exit(WritePrivateProfileStringA("s", "k", big.c_str(), path.c_str()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  // The old content survives only if the service does not truncate or overwrite the store before
  // the new content is complete.
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI"}));
}

TEST(ProfileWrite, ReadOnlyFileIsNotReplaced) {
  // The rename needs only the folder's permission; a file without write permission must still
  // stay as it is, even for root, as a read-only file does on Windows.
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  WriteWholeFile(path, "[s]\r\nk=v\r\n");
  // Comes after the content is written, since without root the test could not fill a file of mode
  // 0444.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=v\r\n");
}

TEST(ProfileWrite, KeepsPermissionsAndOwner) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  WriteWholeFile(path, "[s]\r\nk=v\r\n");
  // Mode 0640 is not what a new file gets under the common umask of 022, which is 0644, so a
  // replacement that does not copy the mode is noticed.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  if (geteuid() == 0) {
    // Giving a file to another user needs root, so other users check the mode alone. The two ids
    // differ so that swapping owner and group would show.
    ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
  }
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 23456u);
  }

  // A new file gets what the process's mask allows.
  const mode_t previous = umask(027);
  const bool created = WritePrivateProfileStringA("s", "k", "v", (folder / "NEW.INI").c_str()) != 0;
  umask(previous);
  ASSERT_TRUE(created);
  // A file requested with 0666 under mask 027 ends up as 0666 & ~0027 = 0640.
  EXPECT_EQ(ModeOf(folder / "NEW.INI") & 07777, 0640u);
}

TEST(ProfileWrite, SymbolicLinkStaysALink) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "real").c_str(), 0755), 0);
  const std::string target = folder / "real/STORE.INI";
  WriteWholeFile(target, ";kept\r\n[s]\r\nk=v\r\n");
  // The link text is relative, so it counts from the folder that holds the link and not from the
  // current directory.
  ASSERT_EQ(symlink("real/STORE.INI", (folder / "TAVCLIP.INI").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "w", (folder / "TAVCLIP.INI").c_str()));
  // Renaming a new file over the given path would replace the link with a plain file and leave the
  // target old. This check and the next one cover both halves.
  EXPECT_TRUE(S_ISLNK(ModeOf(folder / "TAVCLIP.INI")));
  EXPECT_EQ(ReadWholeFile(target), ";kept\r\n[s]\r\nk=w\r\n");

  // A link to a file not yet there makes the file at the link's end.
  ASSERT_EQ(symlink(("real/LATER.INI"), (folder / "LATER.INI").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", (folder / "LATER.INI").c_str()));
  EXPECT_TRUE(S_ISLNK(ModeOf(folder / "LATER.INI")));
  EXPECT_EQ(ReadWholeFile(folder / "real/LATER.INI"), "[s]\r\nk=v\r\n");

  // A loop of links is no store.
  ASSERT_EQ(symlink("LOOP.INI", (folder / "LOOP.INI").c_str()), 0);
  // The link names itself, so following it never reaches a file, and the write must come back with
  // a failure instead of going round forever.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder / "LOOP.INI").c_str()));
}

TEST(ProfilePath, BackslashSeparatesFolders) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "T07").c_str(), 0755), 0);
  // Mixes slashes with one backslash. POSIX allows a backslash in a file name, so without
  // translation the store would be a file called "T07\TAVCLIP.INI" beside the folder.
  std::string windowsPath = folder / "T07\\TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", windowsPath.c_str()));
  EXPECT_EQ(ReadWholeFile(folder / "T07/TAVCLIP.INI"), "[s]\r\nk=v\r\n");
  // Turns the remaining slashes round as well, the leading one included, so the read must also
  // accept an absolute path written with backslashes alone.
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(ReadKey("s", "k", windowsPath).text, "v");
}

// Sets an environment variable for one test and puts back what was there.
struct ScopedVariable {
  std::string name;
  // Empty when the variable was not set, which is kept apart from a variable set to an empty
  // string so that each is restored as it was.
  std::optional<std::string> saved;
  ScopedVariable(const char* variable, const char* value) : name(variable) {
    // Copied into a string before the change, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv(variable)) saved = old;
    if (value) {
      setenv(variable, value, 1);
    } else {
      unsetenv(variable);
    }
  }
  // Objects in nested scopes undo their changes in reverse order, and this also happens when an
  // ASSERT returns early from the test.
  ~ScopedVariable() {
    if (saved) {
      setenv(name.c_str(), saved->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

TEST(ProfilePath, BareNameLivesInTheUserConfigFolder) {
  ScratchFolder folder;
  // Only a name at this point. The folder is not made here, so the write below has to create both
  // it and the folder inside it.
  const std::string config = folder / "config";
  ScopedVariable configHome("XDG_CONFIG_HOME", config.c_str());

  // Read first: the folder must not appear for a read.
  EXPECT_EQ(ReadKey("s", "k", "TAVCLIP.INI", 2000, "d").text, "d");
  EXPECT_TRUE(ListFolder(folder.path).empty());

  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "TAVCLIP.INI"));
  EXPECT_EQ(ReadWholeFile(config + "/tavclip/TAVCLIP.INI"), "[s]\r\nk=v\r\n");
  // Mode 0700 keeps other users out. It is expected of both new levels, not just the inner one.
  EXPECT_EQ(ModeOf(config + "/tavclip") & 0777, 0700u);
  EXPECT_EQ(ModeOf(config) & 0777, 0700u);
  EXPECT_EQ(ReadKey("s", "k", "TAVCLIP.INI").text, "v");
}

TEST(ProfilePath, BareNameFallsBackToHome) {
  ScratchFolder folder;
  ScopedVariable home("HOME", folder.path.c_str());
  // Unset, empty and relative values must each be passed over in favour of .config under HOME. The
  // cast is needed because the loop list must have one element type, and a bare nullptr has a
  // different type from the string literals.
  for (const char* configHome : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    SCOPED_TRACE(configHome ? configHome : "unset");
    ScopedVariable variable("XDG_CONFIG_HOME", configHome);
    // Differs in each round (vunset, v, vrelative/config), so a file left by the round before
    // cannot satisfy the check.
    const std::string value = std::string("v") + (configHome ? configHome : "unset");
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", value.c_str(), "TAVCLIP.INI"));
    EXPECT_EQ(ReadWholeFile(folder / ".config/tavclip/TAVCLIP.INI"), "[s]\r\nk=" + value + "\r\n");
  }
}

TEST(ProfileLock, WriterWaitsForTheLockHolderThenGoesOn) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  // Creates the store first, because the lock is taken on the store file itself and the open below
  // does not create one.
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", path.c_str()));
  const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The inherited descriptor shares our lock; keeping it would make the child wait on itself.
    close(lock);
    _exit(WritePrivateProfileStringA("s", "k", "w", path.c_str()) ? 0 : 1);
  }
  // Gives the child 300 ms to reach the lock. A writer that ignored it would most likely have
  // changed the store by then, and the next check would see that.
  usleep(300 * 1000);
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=v\r\n");
  // Closing the last descriptor of this open file releases the lock. The child has closed its own
  // copy, so the writer can go on.
  close(lock);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=w\r\n");
}

TEST(ProfileLock, WriterGivesUpOnAHeldLockAndLeavesTheStore) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", path.c_str()));
  const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // No child is needed: flock locks belong to an open file, so the service's own open of the store
  // conflicts even within one process. The lock is released only after this call returns, so the
  // writer must stop waiting by itself.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));
  close(lock);
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=v\r\n");
}

// Each write reads the file, changes one key and stores the result. If two of them overlapped, the
// later one would put back an old copy of the other's key. The store does not exist at the start,
// so the children also compete to create it.
TEST(ProfileLock, ConcurrentWritersKeepEachOthersChanges) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  constexpr int Writers = 4;
  constexpr int Rounds = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool all = true;
      const std::string key = "k" + std::to_string(w);
      for (int r = 0; r < Rounds; ++r) {
        // The write stands first in the expression, so it still runs after an earlier failure.
        // With the flag first, one failure would skip the remaining rounds.
        all =
            WritePrivateProfileStringA("s", key.c_str(), std::to_string(r).c_str(), path.c_str()) &&
            all;
      }
      _exit(all ? 0 : 1);
    }
    children.push_back(child);
  }
  // The children must have ended before the values are read, or a key could still hold an earlier
  // round's number.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < Writers; ++w) {
    // Rounds count from 0, so 25 of them leave 24 as the last value under each of k0 to k3.
    EXPECT_EQ(ReadKey("s", ("k" + std::to_string(w)).c_str(), path).text,
              std::to_string(Rounds - 1));
  }
}

}  // namespace
