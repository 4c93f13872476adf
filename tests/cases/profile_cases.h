// Profile files before and after the calls the tool makes on them, and what each call gives, as
// Windows does it. One list, run by the native tests (our profile services, called in the test's
// own process) and by the Wine tests (Wine's services and ours through the same program, each
// held against the list), so that the rules checked natively are exactly the ones checked
// against Windows' behaviour.
//
// Wine is itself a reimplementation. Where it is known to differ from Windows, the case says why
// (wineDiffers): ours must still do what the case says, and what Wine did is only shown. Where
// ours departs from Windows on purpose (files marked UTF-16), the cases are the native tests'
// own.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A text argument of a call; nullopt is a null pointer.
using ProfileArgument = std::optional<std::string>;

// R: GetPrivateProfileStringA(section, key, NULL, buffer, 2000, file).
// W: WritePrivateProfileStringA(section, key, value, file).
struct ProfileCall {
  // Picks which of the two calls is made: true writes, false reads. It comes first, so the braces
  // in R and W start with it.
  bool write;
  // A null pointer and an empty name are different arguments: nullopt is the first, "" the second,
  // as in the case that asks for a section named "" and must not be given the lines before the
  // first header.
  ProfileArgument section;
  // Matched without regard to the case of ASCII letters and without its surrounding spaces. Spaces
  // inside it count, so "my key" is one name.
  ProfileArgument key;
  // Used by writes alone. Null removes the key's line, while "" leaves the line as "k=". A later
  // read gives an empty text either way, so only the expected file tells the two apart.
  ProfileArgument value;
};

// The parameters are optionals taken by value, so the tables can mix literals, strings and nullopt
// freely.
inline ProfileCall R(ProfileArgument section, ProfileArgument key) {
  // The braces fill the fields in the order they are declared. Section, key and value share one
  // type, so swapping two of those fields would still compile and would silently change every
  // case.
  return {false, section, key, std::nullopt};
}
// The value has no default, so a case that removes a key must say std::nullopt outright and cannot
// do it by leaving an argument out.
inline ProfileCall W(ProfileArgument section, ProfileArgument key, ProfileArgument value) {
  return {true, section, key, value};
}

// Bytes as a failure message shows them: CR, LF, other control bytes and bytes above 0x7E
// escaped.
inline std::string ShowBytes(const std::string& bytes) {
  // Lower-case digits are part of the expected text: a result compared with these lists must be
  // escaped by the same rules, or equal bytes would look different.
  static constexpr char Digits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : bytes) {
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and give a negative
    // index into Digits. As unsigned it is 233.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      // CR and LF are tested before the general branch because both lie below 0x20 and would
      // otherwise come out as \x0d and \x0a.
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      shown += "\\x";
      // High half first, then the low one: 0xE9 gives 14 and 9, shown as \xe9. There are two
      // digits even for small bytes, so a NUL shows as \x00.
      shown += Digits[byte >> 4];
      shown += Digits[byte & 15];
    } else {
      // Bytes 0x20 to 0x7E arrive here, quotes and backslashes among them, and go out as they are.
      shown += c;
    }
  }
  return shown;
}

// What one call gives, one line each: a read's count and the text up to its NUL, a write's
// result.
inline std::string ReadGives(unsigned long count, const std::string& text) {
  // The count is passed apart from the text because the two can disagree: a value of a, NUL, b is
  // copied as 3 characters, yet its text up to the NUL is "a". The closing line break lets a case
  // with several calls join its results with +, in call order.
  return "read " + std::to_string(count) + " \"" + ShowBytes(text) + "\"\n";
}
// Taking a bool reduces any non-zero result of the service to 1, so a case does not depend on
// which non-zero number a success gives.
inline std::string WriteGives(bool success) {
  // The first piece must be a std::string, since two plain character pointers cannot be added.
  return std::string("write ") + (success ? "1" : "0") + "\n";
}

// One file, the calls made on it in turn, and what must come of both. The tables fill it by
// position, so a new field belongs at the end, with a default; one put in the middle would shift
// the values of the cases. To reach a later field, a case spells out the defaults before it, which
// is why some pass std::nullopt or nullptr.
struct ProfileCase {
  // Points at a literal, so copies of a case may share it. Names can repeat between the reads and
  // the writes ("bytes 0x80-0xFE pass" is in both), so a name alone does not identify a case.
  const char* name;
  // The file before the calls; nullopt: no file.
  std::optional<std::string> before;
  // All made on the same file, so a later call sees what an earlier write left. Several cases
  // write and then read to show how the stored text comes back.
  std::vector<ProfileCall> calls;
  // What the calls give, in order.
  std::string output;
  // The file after the calls; nullopt: no file. (The reads fill it in: they leave it as before.)
  std::optional<std::string> after = std::nullopt;
  // Why Wine is known to differ from Windows here; null when Wine must agree.
  const char* wineDiffers = nullptr;
  // The file's name in the case's folder: "missing/TAVCLIP.INI" names a folder that is not
  // there, "." the folder itself.
  std::string fileName = "TAVCLIP.INI";
};

namespace profile_cases {

using namespace std::string_literals;

// The usual section and key of the cases. This variable does not clash with the s suffix used on
// some literals below, as a suffix is looked up separately.
inline const std::string s = "s";
inline const std::string k = "k";
// A std::string, so that it can be joined to a literal with +. Because the mark is not recognised,
// it becomes part of the first line, which then no longer starts with a bracket and is no header.
inline const std::string Bom8 = "\xEF\xBB\xBF";

// Spaces and tabs, more of them than one read of a file takes, so that a name or a line runs on
// from one read into the next.
inline std::string LongBlanks() {
  // Each turn adds two bytes, so the result is exactly 35000 pairs, 70000 bytes. Keep it longer
  // than the block a single read of the file takes, or the cases built on it stop testing names
  // that cross from one block to the next.
  std::string blanks;
  while (blanks.size() < 70000) blanks += " \t";
  return blanks;
}

// Reads: the file never changes.
inline std::vector<ProfileCase> ReadCases() {
  // Longer than the 2000-byte buffer of a read, which leaves room for 1999 characters and the NUL.
  // In the quoted case the answer is still 1999 x's: the quotes go before the text is cut,
  // otherwise the first character would be a quote.
  const std::string manyX(2500, 'x');
  // Used twice ahead of the wanted key, once as a line without an equals sign and once as the
  // value of another key, so the search must get past both kinds of long line.
  const std::string line(200000, 'z');
  // Values are trimmed of blanks first and then lose one pair of quotes: two blanks, "  a b  " in
  // its quotes and two more blanks give 7 characters, the inner blanks kept. The cases with NUL
  // bytes need the s suffix, because a plain literal would become a string that stops at its first
  // NUL. The list is not const, since the expected files are filled in below.
  std::vector<ProfileCase> cases = {
      {"missing file: empty, nothing created", std::nullopt, {R(s, k)}, ReadGives(0, "")},
      {"names without regard to case, value as spelt",
       "[Sec]\r\nKey=Val\r\n",
       {R("sEC", "kEY")},
       ReadGives(3, "Val")},
      {"blanks around header, names and value",
       "\t[ s ]\r\n \t k \v= \t v \t\r\n",
       {R(s, k)},
       ReadGives(1, "v")},
      {"odd spacing and a key with a space inside",
       "[s]\r\n  my key  =  a  b  \r\n",
       {R(s, "my key")},
       ReadGives(4, "a  b")},
      {"one pair of quotes after trimming",
       "[s]\r\nk=  \"  a b  \"  \r\n",
       {R(s, k)},
       ReadGives(7, "  a b  ")},
      {"unmatched quotes stay", "[s]\r\nk=\"a'", {R(s, k)}, ReadGives(3, "\"a'")},
      {"only the outer pair of quotes goes",
       "[s]\r\nk=\"\"x\"\"",
       {R(s, k)},
       ReadGives(3, "\"x\"")},
      {"single quotes", "[s]\r\nk='q'\r\n", {R(s, k)}, ReadGives(1, "q")},
      {"a lone quote", "[s]\r\nk=\"\r\n", {R(s, k)}, ReadGives(1, "\"")},
      {"empty quotes", "[s]\r\nk=\"\"\r\n", {R(s, k)}, ReadGives(0, "")},
      {"comments, # and ; inside a value",
       "[s]\r\n\t;k=1\r\n#k=2\r\nv=a ;b\r\n",
       {R(s, k), R(s, "#k"), R(s, "v")},
       ReadGives(0, "") + ReadGives(1, "2") + ReadGives(4, "a ;b")},
      {"text after a header's bracket hides the line", "[s]k=v\r\n", {R(s, k)}, ReadGives(0, "")},
      {"header name ends at the first bracket",
       "[s]x]\r\nk=v\r\n",
       {R(s, k)},
       ReadGives(1, "v"),
       std::nullopt,
       "Wine ends a header's name at the last ']'"},
      {"header without a closing bracket",
       "[s\r\nk=v\r\n",
       {R(s, k)},
       ReadGives(1, "v"),
       std::nullopt,
       "Wine reads a header without ']' as a key line"},
      {"blank lines between", "\r\n[s]\r\n\r\n\r\nk=v\r\n\r\n", {R(s, k)}, ReadGives(1, "v")},
      {"other sections around",
       "[a]\r\nk=1\r\n[s]\r\nk=2\r\n[b]\r\nk=3\r\n",
       {R(s, k)},
       ReadGives(1, "2")},
      {"key of another section", "[t]\r\nk=1\r\n[s]\r\nj=2\r\n", {R(s, k)}, ReadGives(0, "")},
      {"duplicate keys: the first", "[s]\r\nk=1\r\nk=2\r\n", {R(s, k)}, ReadGives(1, "1")},
      {"duplicate sections: only the first is searched",
       "[s]\r\n[s]\r\nk=v\r\n",
       {R(s, k)},
       ReadGives(0, "")},
      {"duplicate sections, key in both",
       "[s]\r\nk=1\r\n[t]\r\n[S]\r\nk=2\r\n",
       {R(s, k)},
       ReadGives(1, "1")},
      {"lines before the first section",
       "k=top\r\n[s]\r\n",
       {R("", k)},
       ReadGives(0, ""),
       std::nullopt,
       "Wine reads lines before the first section as a section with an empty name"},
      {"CR line ends", "[s]\rk=v\r", {R(s, k)}, ReadGives(1, "v")},
      {"LF line ends", "[s]\nk=v\n", {R(s, k)}, ReadGives(1, "v")},
      {"mixed line ends, none at the end",
       "[a]\nx=1\r\n[s]\rk=v",
       {R(s, k), R("a", "x")},
       ReadGives(1, "v") + ReadGives(1, "1")},
      {"LF CR is two line ends", "x\n\r[s]\r\r\nk=v", {R(s, k)}, ReadGives(1, "v")},
      {"a value longer than the buffer",
       "[s]\r\nk=" + manyX + "\r\n",
       {R(s, k)},
       ReadGives(1999, std::string(1999, 'x'))},
      {"a quoted value longer than the buffer",
       "[s]\r\nk=\"" + manyX + "\"\r\n",
       {R(s, k)},
       ReadGives(1999, std::string(1999, 'x'))},
      {"an empty value reads as a missing one",
       "[s]\r\nk=\r\n",
       {R(s, k), R(s, "none")},
       ReadGives(0, "") + ReadGives(0, "")},
      {"a line without equals is no key", "[s]\r\nk\r\nk v\r\n", {R(s, k)}, ReadGives(0, "")},
      {"bytes 0x80-0xFE pass",
       "[s]\r\nk=\x80\xe9\xfe\r\n",
       {R(s, k)},
       ReadGives(3, "\x80\xe9\xfe")},
      {"only ASCII letters fold", "[s]\r\n\xE9=v\r\n", {R(s, "\xC9")}, ReadGives(0, "")},
      {"upper half bytes match themselves",
       "[s]\r\n\xE9=v\xFF\r\n",
       {R(s, "\xE9")},
       ReadGives(2, "v\xFF")},
      {"arguments with spaces around", "[s]\r\nk=v\r\n", {R("  s  ", "  k  ")}, ReadGives(1, "v")},
      {"a tab around an argument is kept",
       "[s]\r\nk=v\r\n",
       {R("\ts", k)},
       ReadGives(0, ""),
       std::nullopt,
       "Wine trims every blank around names, Windows only spaces"},
      {"names and value padded with blanks longer than a read",
       "[" + LongBlanks() + "s" + LongBlanks() + "]\r\n" + LongBlanks() + "k" + LongBlanks() + "=" +
           LongBlanks() + "v" + LongBlanks() + "\r\n",
       {R(s, k)},
       ReadGives(1, "v")},
      {"names that start with the wanted ones and run on past a read name others",
       "[s" + LongBlanks() + "x]\r\nk=1\r\n[s]\r\nk" + LongBlanks() + "x=2\r\nk=3\r\n",
       {R(s, k)},
       ReadGives(1, "3")},
      {"long lines before the key",
       "[s]\r\n" + line + "\r\nq=" + line + "\r\nk=v\r\n",
       {R(s, k)},
       ReadGives(1, "v")},
      {"NUL bytes are content",
       "\0\0[s]\r\n[s]\r\nk=a\0b\r\n"s,
       {R(s, k)},
       ReadGives(3, "a"),
       std::nullopt,
       "Wine cuts a line at a NUL byte"},
      {"UTF-8 BOM is not recognised",
       Bom8 + "[s]\r\nk=v\r\n[t]\r\nk=w\r\n",
       {R(s, k), R("t", k)},
       ReadGives(0, "") + ReadGives(1, "w"),
       std::nullopt,
       "Wine recognises a UTF-8 BOM"},
      {"UTF-16BE mark is not known",
       "\xFE\xFF\0[\0s\0]\0\n\0k\0=\0v"s,
       {R(s, k)},
       ReadGives(0, ""),
       std::nullopt,
       "Wine recognises a UTF-16BE BOM"},
  };
  // By reference, so that the list itself changes. This overwrites whatever a case gave as its
  // expected file, so the std::nullopt some cases pass is only a placeholder. A missing file stays
  // nullopt, which makes a read that creates one a failure.
  for (ProfileCase& c : cases) c.after = c.before;
  return cases;
}

// Unlike the reads, each case here must state its expected file, as leaving it out would mean that
// no file exists afterwards. The rule behind the list is that a write touches one line: that line
// is built anew as key=value and CRLF, with the file's own spelling of the key, and other bytes
// stay. So "  k = old  " becomes "k=new", while the odd line after it is kept.
inline std::vector<ProfileCase> WriteCases() {
  // Shared by the cases whose blank lines, spacing or line ends must survive. It excuses only
  // Wine's result; the expected file is still what our services must produce.
  const char* wineRewrites = "Wine rewrites the whole file as it read it";
  // A new key goes after the section's last key line, or straight after the header when there is
  // none, so comments and blank lines that follow stay behind it. A last line without a line break
  // gets a CRLF before anything is added: "[s]" becomes "[s]", CRLF, "k=v", CRLF. When there is
  // nothing to write, as in removing a missing key, even that break is not added. Values are
  // stored as given and trimmed only on reading: "v " keeps its space in the file and reads back
  // as 1 character.
  return {
      {"missing file is created", std::nullopt, {W(s, k, "v")}, WriteGives(true), "[s]\r\nk=v\r\n"},
      {"empty file", "", {W(s, k, "v")}, WriteGives(true), "[s]\r\nk=v\r\n"},
      {"update keeps the file's spelling, ends the last line",
       "[Sec]\r\nKey=v",
       {W("SEC", "KEY", "New")},
       WriteGives(true),
       "[Sec]\r\nKey=New\r\n"},
      {"store key in another case",
       "[USUARI]\r\nportaretalls=x\r\n",
       {W("Usuari", "Portaretalls", "y")},
       WriteGives(true),
       "[USUARI]\r\nportaretalls=y\r\n"},
      {"the store's own record",
       "[Usuari]\r\nPortaretalls=old\r\n",
       {W("Usuari", "Portaretalls", "Order 17"), R("Usuari", "Portaretalls")},
       WriteGives(true) + ReadGives(8, "Order 17"),
       "[Usuari]\r\nPortaretalls=Order 17\r\n"},
      {"new section at the end",
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n",
       {W("c", "z", "3")},
       WriteGives(true),
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[c]\r\nz=3\r\n"},
      {"new key after the last key, before a closing comment",
       "[a]\r\nx=1\r\n;note\r\n[b]\r\n",
       {W("a", "y", "2")},
       WriteGives(true),
       "[a]\r\nx=1\r\ny=2\r\n;note\r\n[b]\r\n",
       "Wine adds a new key after the comment lines that end the section"},
      {"new key before blank lines",
       "[s]\r\nk=1\r\n\r\n;c\r\n\r\n[t]\r\n",
       {W(s, "j", "2")},
       WriteGives(true),
       "[s]\r\nk=1\r\nj=2\r\n\r\n;c\r\n\r\n[t]\r\n",
       wineRewrites},
      {"new key in a section without keys",
       "[s]\r\n;c\r\nodd line\r\n[t]\r\n",
       {W(s, k, "v")},
       WriteGives(true),
       "[s]\r\nk=v\r\n;c\r\nodd line\r\n[t]\r\n",
       wineRewrites},
      {"new key after an unterminated header",
       "[s]",
       {W(s, k, "v")},
       WriteGives(true),
       "[s]\r\nk=v\r\n"},
      {"new key after an unterminated key",
       "[s]\r\nk=1",
       {W(s, "j", "2")},
       WriteGives(true),
       "[s]\r\nk=1\r\nj=2\r\n"},
      {"new keys keep call order",
       std::nullopt,
       {W(s, "b", "1"), W(s, "a", "2")},
       WriteGives(true) + WriteGives(true),
       "[s]\r\nb=1\r\na=2\r\n"},
      {"empty value", "[s]\r\nk=v\r\n", {W(s, k, "")}, WriteGives(true), "[s]\r\nk=\r\n"},
      {"a value with = ; and quotes is written as given",
       std::nullopt,
       {W(s, k, "a=b;c \"d\""), R(s, k)},
       WriteGives(true) + ReadGives(9, "a=b;c \"d\""),
       "[s]\r\nk=a=b;c \"d\"\r\n"},
      {"a value with a tab is written as given",
       "[s]\r\n",
       {W(s, k, "\"q\" ;c\t")},
       WriteGives(true),
       "[s]\r\nk=\"q\" ;c\t\r\n"},
      {"bytes 0x80-0xFE pass",
       std::nullopt,
       {W(s, k, "\x80\xe9\xfe"), R(s, k)},
       WriteGives(true) + ReadGives(3, "\x80\xe9\xfe"),
       "[s]\r\nk=\x80\xe9\xfe\r\n"},
      {"a trailing space of the value is written",
       std::nullopt,
       {W(s, k, "v "), R(s, k)},
       WriteGives(true) + ReadGives(1, "v"),
       "[s]\r\nk=v \r\n"},
      {"a long value",
       std::nullopt,
       {W(s, k, std::string(3000, 'y'))},
       WriteGives(true),
       "[s]\r\nk=" + std::string(3000, 'y') + "\r\n"},
      {"arguments lose their spaces, the value does not",
       std::nullopt,
       {W("  s  ", "  k  ", " v "), R(s, k)},
       WriteGives(true) + ReadGives(1, "v"),
       "[s]\r\nk= v \r\n",
       "Wine strips only leading blanks, of the value too, and keeps trailing ones of the names"},
      {"a tab around a section argument is kept",
       std::nullopt,
       {W("\ts", k, "v")},
       WriteGives(true),
       "[\ts]\r\nk=v\r\n",
       "Wine trims every blank around names, Windows only spaces"},
      {"duplicate keys: the first is updated",
       "[s]\r\nk=1\r\nk=2\r\n",
       {W(s, k, "3")},
       WriteGives(true),
       "[s]\r\nk=3\r\nk=2\r\n"},
      {"duplicate sections: the first is updated",
       "[s]\r\nk=1\r\n[t]\r\n[s]\r\nk=2\r\n",
       {W(s, k, "3"), R(s, k)},
       WriteGives(true) + ReadGives(1, "3"),
       "[s]\r\nk=3\r\n[t]\r\n[s]\r\nk=2\r\n"},
      {"duplicate sections, the key in the second",
       "[s]\r\n[s]\r\nk=v\r\n",
       {W(s, k, "w")},
       WriteGives(true),
       "[s]\r\nk=w\r\n[s]\r\nk=v\r\n"},
      {"comments inside and around a section stay",
       "; top\r\n[s]\r\n; inside\r\nk=v\r\n; after\r\n",
       {W(s, k, "w")},
       WriteGives(true),
       "; top\r\n[s]\r\n; inside\r\nk=w\r\n; after\r\n"},
      {"a line without = survives",
       "[s]\r\njunk\r\nk=v\r\n",
       {W(s, k, "w")},
       WriteGives(true),
       "[s]\r\njunk\r\nk=w\r\n"},
      {"a line without = longer than a read is no key: the new key goes before it",
       "[s]\r\nj=1\r\nx" + LongBlanks() + "x\r\n",
       {W(s, k, "v")},
       WriteGives(true),
       "[s]\r\nj=1\r\nk=v\r\nx" + LongBlanks() + "x\r\n",
       wineRewrites},
      {"a spaced header keeps its spelling",
       "[ s ]\r\nk=1\r\n",
       {W(s, k, "2")},
       WriteGives(true),
       "[ s ]\r\nk=2\r\n",
       wineRewrites},
      {"blank lines and spaced keys stay",
       "; top\r\n\r\n[s]\r\nk = v\r\n\r\n[t]\r\nx = 1\r\n",
       {W(s, k, "new")},
       WriteGives(true),
       "; top\r\n\r\n[s]\r\nk=new\r\n\r\n[t]\r\nx = 1\r\n",
       wineRewrites},
      {"other lines stay byte for byte",
       "; head\r\n\r\n[s]\r\n  k = old  \r\nodd line\r\n\r\n[t]\r\nk=keep\r\n",
       {W(s, k, "new")},
       WriteGives(true),
       "; head\r\n\r\n[s]\r\nk=new\r\nodd line\r\n\r\n[t]\r\nk=keep\r\n",
       wineRewrites},
      {"LF file keeps its line ends, the changed line ends in CRLF",
       "[s]\nk=1\n[t]\nx=2\n",
       {W(s, k, "2")},
       WriteGives(true),
       "[s]\nk=2\r\n[t]\nx=2\n",
       wineRewrites},
      {"LF file gets a CRLF key",
       "[s]\nk=v\n",
       {W(s, "k2", "w")},
       WriteGives(true),
       "[s]\nk=v\nk2=w\r\n",
       wineRewrites},
      {"CR file keeps its line ends",
       "[s]\rk=v\r",
       {W(s, k, "w")},
       WriteGives(true),
       "[s]\rk=w\r\n",
       wineRewrites},
      {"text before the first section, no line break at the end",
       "Data\0x"s,
       {W(s, k, "v")},
       WriteGives(true),
       "Data\0x\r\n[s]\r\nk=v\r\n"s,
       "Wine cuts a line at a NUL byte"},
      {"NUL bytes before the first section",
       "\0\0junk\r\n[s]\r\nk=1\r\n"s,
       {W(s, k, "2")},
       WriteGives(true),
       "\0\0junk\r\n[s]\r\nk=2\r\n"s,
       "Wine cuts a line at a NUL byte"},
      {"UTF-8 BOM stays and hides its header",
       Bom8 + "[s]\r\nk=v\r\n",
       {W(s, k, "w")},
       WriteGives(true),
       Bom8 + "[s]\r\nk=v\r\n[s]\r\nk=w\r\n",
       "Wine recognises a UTF-8 BOM"},
      {"null value removes the key line",
       "[s]\r\na=1\r\nk=2\r\nb=3\r\n",
       {W(s, k, std::nullopt)},
       WriteGives(true),
       "[s]\r\na=1\r\nb=3\r\n"},
      {"null value for a missing key changes nothing",
       "[s]\r\na=1",
       {W(s, k, std::nullopt)},
       WriteGives(true),
       "[s]\r\na=1"},
  };
}

// Where the file cannot be.
inline std::vector<ProfileCase> FileCases() {
  // The nullptr only fills the place before the file name and means that Wine must agree. A folder
  // at the path counts as no file, both before and after. A read cannot report the failure, as it
  // gives the same empty text as a missing key; a write reports it with 0.
  return {
      {"missing folder: the write fails, nothing is created",
       std::nullopt,
       {W(s, k, "v")},
       WriteGives(false),
       std::nullopt,
       nullptr,
       "missing/TAVCLIP.INI"},
      {"a folder read as a file gives the default",
       std::nullopt,
       {R(s, k)},
       ReadGives(0, ""),
       std::nullopt,
       nullptr,
       "."},
      {"a folder written as a file fails",
       std::nullopt,
       {W(s, k, "v")},
       WriteGives(false),
       std::nullopt,
       nullptr,
       "."},
  };
}

}  // namespace profile_cases

// Every case, reads first.
inline std::vector<ProfileCase> ProfileCases() {
  // The reads come with their expected files already filled in, so nothing here has to tell the
  // groups apart.
  std::vector<ProfileCase> cases = profile_cases::ReadCases();
  // Both lists must have the same type for the braces to form one sequence. Its elements are
  // const, so each group is copied into the loop variable. A further group of cases is run only
  // once it is named here.
  for (auto more : {profile_cases::WriteCases(), profile_cases::FileCases()}) {
    // The source is a separate vector, so its iterators stay valid when the growing list moves to
    // a larger block.
    cases.insert(cases.end(), more.begin(), more.end());
  }
  return cases;
}
