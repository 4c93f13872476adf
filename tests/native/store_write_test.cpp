// How a store is written: replaced by an edited copy only when that keeps everything about who
// may use it, else rewritten in place; a new store never replaces one that appeared meanwhile, and
// is made empty first where it cannot appear whole; nothing is left beside the store. The
// replacing and rewriting code is also run on its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/store/file/descriptor.h"
#include "platform/linux/store/store_new_files.h"
#include "platform/linux/store/store_plan.h"
#include "platform/linux/store/store_replace.h"
#include "platform/linux/store/store_rewrite.h"
#include "platform/services.h"
#include "tests/support/processes.h"
#include "tests/support/refused_calls.h"

namespace {

const std::string Before = "; kept\r\n[s]\r\nk=old value\r\nj=1\r\n";
const std::string After = "; kept\r\n[s]\r\nk=new\r\nj=1\r\n";

// Where the file's first data lies: a hole before it reads as zeros but takes no room.
off_t FirstData(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return lseek(file.fd, 0, SEEK_DATA);
}

struct WayCase {
  const char* name;
  std::string before;                             // the store's bytes
  std::function<void(const std::string&)> setUp;  // given the store's path
  bool replaced;                                  // a new file takes the store's name
  std::function<void(const std::string&)> check;  // given the store's path
};

TEST(StoreWrite, ReplacedOnlyWhenNothingAboutAccessChanges) {
  const std::string hole(1 << 20, '\0');
  const std::vector<WayCase> cases = {
      {"a plain file of the runner's", Before, [](const std::string&) {}, true,
       [](const std::string& store) { EXPECT_EQ(StatusOf(store).st_mode & 07777, 0640u); }},
      {"a second hard link", Before,
       [](const std::string& store) {
         ASSERT_EQ(link(store.c_str(), (store + ".second").c_str()), 0);
       },
       false,
       [](const std::string& store) {
         EXPECT_EQ(ReadWholeFile(store + ".second"), After);
         EXPECT_EQ(StatusOf(store).st_nlink, 2u);
         ASSERT_EQ(unlink((store + ".second").c_str()), 0);
       }},
      {"a POSIX ACL", Before,
       [](const std::string& store) {
         ASSERT_EQ(RunProgram({"/usr/bin/setfacl", "-m", "u:65534:rw", store}, {}).code, 0);
       },
       false,
       [](const std::string& store) {
         EXPECT_NE(AclOf(store).find("user:65534:rw-"), std::string::npos) << AclOf(store);
         EXPECT_NE(AclOf(store).find("mask::rw-"), std::string::npos) << AclOf(store);
       }},
      {"another extended attribute", Before,
       [](const std::string& store) {
         ASSERT_EQ(setxattr(store.c_str(), "user.origin", "office", 6, 0), 0);
       },
       false,
       [](const std::string& store) {
         char value[16] = {};
         EXPECT_EQ(getxattr(store.c_str(), "user.origin", value, sizeof value), 6);
         EXPECT_STREQ(value, "office");
       }},
      {"a hole before the store's section", hole + Before, [](const std::string&) {}, true,
       [&hole](const std::string& store) {
         // The copy takes the old file's data only: the hole stays a hole.
         EXPECT_GE(FirstData(store), static_cast<off_t>(hole.size()) - 4096);
         EXPECT_EQ(ReadWholeFile(store), hole + After);
       }},
      {"a hole before the section and a second hard link", hole + Before,
       [](const std::string& store) {
         ASSERT_EQ(link(store.c_str(), (store + ".second").c_str()), 0);
       },
       false,
       [&hole](const std::string& store) {
         // Written from the first changed byte on: the hole before it is never touched.
         EXPECT_GE(FirstData(store), static_cast<off_t>(hole.size()) - 4096);
         EXPECT_EQ(ReadWholeFile(store), hole + After);
         ASSERT_EQ(unlink((store + ".second").c_str()), 0);
       }},
  };
  for (const WayCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string store = folder / "TAVCLIP.INI";
    {
      // Written with a seek over the hole, so that it takes no room.
      const Descriptor file(open(store.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640));
      const std::size_t text = c.before.size() - Before.size();
      ASSERT_EQ(pwrite(file.fd, Before.data(), Before.size(), static_cast<off_t>(text)),
                static_cast<ssize_t>(Before.size()));
    }
    ASSERT_EQ(chmod(store.c_str(), 0640), 0);
    c.setUp(store);
    const ino_t inode = StatusOf(store).st_ino;
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "new", store.c_str()));
    if (c.before.size() == Before.size()) {
      EXPECT_EQ(ReadWholeFile(store), After);
    }
    EXPECT_EQ(StatusOf(store).st_ino != inode, c.replaced);
    c.check(store);
    EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

struct HoleAfterCase {
  const char* name;
  bool secondLink;  // the store must then be written in place, which would fill the hole
};

// A store of a few kilobytes on disk whose hole lies after the line that changes: a rewrite in
// place would write the whole hole out.
TEST(StoreWrite, AHoleAfterTheChangeIsNeverWrittenOut) {
  // Under the size bound of the stores that are read at all.
  constexpr off_t HoleSize = off_t{64} << 20;
  const std::string head = "[s]\r\nk=old value\r\n";
  const std::string tail = "[t]\r\nj=1\r\n";
  for (const HoleAfterCase& c : std::vector<HoleAfterCase>{{"the runner's own store", false},
                                                           {"a second hard link", true}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string store = folder / "TAVCLIP.INI";
    {
      const Descriptor file(open(store.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640));
      ASSERT_EQ(pwrite(file.fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
      ASSERT_EQ(pwrite(file.fd, tail.data(), tail.size(), HoleSize),
                static_cast<ssize_t>(tail.size()));
    }
    if (c.secondLink) {
      ASSERT_EQ(link(store.c_str(), (folder / "second").c_str()), 0);
    }
    const struct stat before = StatusOf(store);
    const bool written = WritePrivateProfileStringA("s", "k", "new", store.c_str());
    const struct stat after = StatusOf(store);
    // Well under the hole's size either way: nothing wrote it out.
    EXPECT_LT(after.st_blocks * 512, 1 << 20);
    if (c.secondLink) {
      EXPECT_FALSE(written);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    } else {
      EXPECT_TRUE(written);
      EXPECT_NE(after.st_ino, before.st_ino);
      const off_t shift = static_cast<off_t>(std::string("new").size()) - 9;
      EXPECT_EQ(after.st_size, before.st_size + shift);
      const Descriptor file(open(store.c_str(), O_RDONLY | O_CLOEXEC));
      std::string bytes(64, '\0');
      ASSERT_EQ(pread(file.fd, bytes.data(), bytes.size(), 0), 64);
      EXPECT_EQ(bytes.substr(0, 12), "[s]\r\nk=new\r\n");
      ASSERT_EQ(pread(file.fd, bytes.data(), tail.size(), HoleSize + shift),
                static_cast<ssize_t>(tail.size()));
      EXPECT_EQ(bytes.substr(0, tail.size()), tail);
    }
    std::set<std::string> expected = {"TAVCLIP.INI"};
    if (c.secondLink) expected.insert("second");
    EXPECT_EQ(ListFolder(folder.path), expected);
  }
}

struct RewriteCase {
  const char* name;
  std::string before;
  ProfileEdit edit;
  std::string after;
};

// More than the rewrite's chunk on either side, so that moving the tail takes several steps, and
// no two chunks alike, so that a chunk moved to the wrong place shows.
const std::string LongTail = [] {
  std::string tail;
  for (int line = 0; tail.size() < 200 * 1000; ++line) tail += "t" + std::to_string(line) + "\r\n";
  return tail;
}();

TEST(StoreRewrite, EditsTheSameFileInPlace) {
  const std::vector<RewriteCase> cases = {
      {"same length", "ab=1\r\ncd", {0, 6, "ab=2\r\n"}, "ab=2\r\ncd"},
      {"grows, long tail", "k=1\r\n" + LongTail, {0, 5, "k=12345\r\n"}, "k=12345\r\n" + LongTail},
      {"shrinks, long tail", "k=12345\r\n" + LongTail, {0, 9, "k=\r\n"}, "k=\r\n" + LongTail},
      {"line removed", "a=1\r\nk=2\r\nb=3\r\n", {5, 10, ""}, "a=1\r\nb=3\r\n"},
      {"added at the end", "[s]", {3, 3, "\r\nk=v\r\n"}, "[s]\r\nk=v\r\n"},
      {"grows more than the tail",
       "k=\r\nx",
       {0, 4, "k=" + LongTail + "\r\n"},
       "k=" + LongTail + "\r\nx"},
      {"empty file", "", {0, 0, "[s]\r\nk=v\r\n"}, "[s]\r\nk=v\r\n"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder / "STORE.INI";
    WriteWholeFile(path, c.before);
    const ino_t inode = StatusOf(path).st_ino;
    {
      const Descriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(RewriteStore(file.fd, FileSystemKind::Local, c.before.size(), c.edit));
    }
    EXPECT_TRUE(ReadWholeFile(path) == c.after) << "the file is not the edited one";
    EXPECT_EQ(StatusOf(path).st_ino, inode);
  }
}

TEST(StoreReplace, OnlyAStoreOfOneLinkAndThenTakesItsPlace) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  WriteWholeFile(store, Before);
  const Descriptor top(open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::uint64_t line = Before.find("k=old value\r\n");
  const ProfileEdit edit = {line, line + 13, "k=new\r\n"};

  // A second link: a copy would leave it behind.
  ASSERT_EQ(link(store.c_str(), (folder / "second").c_str()), 0);
  {
    const Descriptor old(open(store.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_FALSE(MayReplaceStore(top.fd, old.fd, StatusOf(store), FileSystemKind::Local));
  }

  ASSERT_EQ(unlink((folder / "second").c_str()), 0);
  const ino_t inode = StatusOf(store).st_ino;
  {
    const Descriptor old(open(store.c_str(), O_RDWR | O_CLOEXEC));
    const struct stat status = StatusOf(store);
    ASSERT_TRUE(MayReplaceStore(top.fd, old.fd, status, FileSystemKind::Local));
    EXPECT_FALSE(MayReplaceStore(top.fd, old.fd, status, FileSystemKind::Nfs));
    EXPECT_EQ(ReplaceStore(top.fd, "TAVCLIP.INI", old.fd, status, Before.size(), edit),
              ReplaceResult::Replaced);
  }
  EXPECT_EQ(ReadWholeFile(store), After);
  EXPECT_NE(StatusOf(store).st_ino, inode);
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
}

TEST(StoreCreate, NeverReplacesAStoreThatAppeared) {
  ScratchFolder folder;
  const Descriptor top(open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(CreateStore(top.fd, "TAVCLIP.INI", "[s]\r\nk=first\r\n"), CreateResult::Created);
  EXPECT_EQ(CreateStore(top.fd, "TAVCLIP.INI", "[s]\r\nk=second\r\n"), CreateResult::AlreadyThere);
  EXPECT_EQ(ReadWholeFile(folder / "TAVCLIP.INI"), "[s]\r\nk=first\r\n");
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});

  // Writers that all find no store at once: each key is kept, so none replaced another's store.
  constexpr int Writers = 8;
  const std::string store = folder / "NEW.INI";
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(gate[1]);
      char go;
      // Released all at once when the parent closes its end.
      const bool released = read(gate[0], &go, 1) == 0;
      const std::string key = "k" + std::to_string(w);
      _exit(released && WritePrivateProfileStringA("s", key.c_str(), "v", store.c_str()) ? 0 : 1);
    }
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < Writers; ++w) {
    char value[8] = "";
    const std::string key = "k" + std::to_string(w);
    GetPrivateProfileStringA("s", key.c_str(), nullptr, value, sizeof value, store.c_str());
    EXPECT_STREQ(value, "v") << key;
  }
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI", "NEW.INI"}));
}

// Without unnamed files a new store cannot appear whole: an empty one is made in its place, and
// the write then goes in as into any existing store.
TEST(StoreCreate, WithoutUnnamedFilesMakesAnEmptyStoreFirst) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!RefuseCalls(RefuseUnnamedFiles)) _exit(77);
    const Descriptor top(open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (CreateStore(top.fd, "TAVCLIP.INI", "[s]\r\nk=v\r\n") != CreateResult::MadeEmpty) _exit(1);
    if (CreateStore(top.fd, "TAVCLIP.INI", "[s]\r\nk=v\r\n") != CreateResult::AlreadyThere) {
      _exit(2);
    }
    if (ReadWholeFile(store) != "") _exit(3);
    const std::string created = folder / "NEW.INI";
    _exit(WritePrivateProfileStringA("s", "k", "v", created.c_str()) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "unnamed files cannot be refused here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that went wrong";
  EXPECT_EQ(ReadWholeFile(store), "");
  EXPECT_EQ(ReadWholeFile(folder / "NEW.INI"), "[s]\r\nk=v\r\n");
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI", "NEW.INI"}));
}

TEST(StoreWrite, ClearsCopiesOfKilledWritersOnly) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  WriteWholeFile(store, Before);
  // A copy a writer killed between naming and renaming it left, and names that are not copies:
  // the user's own backups among them, however much they look like one.
  WriteWholeFile(folder / ".TAVCLIP.INI.tavclip-copy-Ab12Cd34Ef56", Before);
  const std::set<std::string> others = {".TAVCLIP.INI.lock",
                                        ".TAVCLIP.INI.Ab12Cd",
                                        ".TAVCLIP.INI.backup",
                                        ".TAVCLIP.INI.tavclip-copy",
                                        "x.Ab12Cd",
                                        ".TAVCLIP.INI.tavclip-copy-Ab12Cd34Ef5",
                                        "TAVCLIP.INI.tavclip-copy-Ab12Cd34Ef56"};
  for (const std::string& name : others) WriteWholeFile(folder / name, "other");
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "new", store.c_str()));
  std::set<std::string> expected = others;
  expected.insert("TAVCLIP.INI");
  EXPECT_EQ(ListFolder(folder.path), expected);
  EXPECT_EQ(ReadWholeFile(store), After);
}

}  // namespace
