// The profile scan takes files in chunks of whatever size a read returns: where the chunks break
// must never change what it finds, a CRLF split between two chunks above all.

#include "platform/linux/store/store_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/store/store_read.h"

using namespace std::string_literals;

namespace {

ProfileFindings ScanInChunks(const std::string& file, const std::vector<std::size_t>& cuts) {
  ProfileScanHandle scan = StartProfileScan("s", "k", 4);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    ScanProfileBytes(*scan, file.data() + from, cut - from);
    from = cut;
  }
  ScanProfileBytes(*scan, file.data() + from, file.size() - from);
  return FinishProfileScan(*scan);
}

TEST(ProfileScan, ChunkBoundariesDoNotMatter) {
  const std::vector<std::string> files = {
      "[s]\r\nk=v\r\n",
      "[s]\rk=v\r",
      "[s]\nk=v\n",
      "x\r\n[ S ]\r\r\n\t j = 1 \r\n  K \v=  \"quoted value\"  \r\n;c\r\n[t]\r\nk=2",
      "[s]\r\nj=1\r\nk= 'a' \r",
      "[s]\r\nj=1\r\n;c\r\n\r\n[t]\r\n",
      "[s]\r\nj=1",
      "[s",
      "\0[s]\r\n[s]\r\nk=1\r\n"s,
      // Names that start with the wanted ones, blanks inside and around names, and an empty name.
      "[ss]\r\nk=0\r\n[ s x ]\r\n[\t s \v]x\r\nkk=1\r\nk \t x=2\r\n=3\r\n \t k \v\t= v \r\nk=5",
      // Lines of blanks, and lines without "=" in the section, of NUL bytes among them.
      "[s]\r\n \t\v \r\n\t\n\0\0\0\0\0\0\r\nk\0\0\r\n\0\0k\rk = \0\0 "s,
      // Headers that do not close, the wanted one among them.
      "[t\r\nk=1\r\n[  s  \r\n  k  =  v",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const ProfileFindings whole = ScanInChunks(file, {});
    for (std::size_t cut = 1; cut < file.size(); ++cut) {
      EXPECT_TRUE(ScanInChunks(file, {cut}) == whole) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < file.size(); ++cut) everyByte.push_back(cut);
    EXPECT_TRUE(ScanInChunks(file, everyByte) == whole) << "byte by byte";
  }
}

TEST(ProfileScan, FindsKeyAndInsertionPoint) {
  const std::string file =
      "x\r\n[ S ]\r\r\n\t j = 1 \r\n  K \v=  \"quoted value\"  \r\n;c\r\n[t]\r\nk=2";
  const ProfileFindings found = ScanInChunks(file, {});
  EXPECT_TRUE(found.sectionFound);
  EXPECT_TRUE(found.keyFound);
  EXPECT_EQ(file.substr(found.keyLineStart, found.keyLineEnd - found.keyLineStart),
            "  K \v=  \"quoted value\"  \r\n");
  EXPECT_EQ(found.keySpelling, "K");
  EXPECT_EQ(found.valueLength, 12u);
  EXPECT_EQ(found.value, "quot");
  EXPECT_EQ(found.insertAt, found.keyLineEnd);
  EXPECT_FALSE(found.endsWithBreak);
}

TEST(ProfileScan, NarrowingIgnoresChunkBoundaries) {
  const std::string wide = "a\0\xE9\0\x3D\xD8\x00\xDE\r\0\n\0"s;
  std::string whole;
  WideNarrowing once;
  NarrowWideBytes(once, wide.data(), wide.size(), whole);
  EXPECT_EQ(whole, "a??\r\n");
  std::string pieces;
  WideNarrowing bytewise;
  for (const char byte : wide) NarrowWideBytes(bytewise, &byte, 1, pieces);
  EXPECT_EQ(pieces, whole);
}

}  // namespace
