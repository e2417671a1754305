// End to end: a log written in UTF-16, as Unreal Tournament writes its
// ngLog, credits what the same lines in UTF-8 credit, however its encoding
// is found, across runs that resume; and a status file that a read of its
// bytes left has the log counted again.
#include <gtest/gtest.h>

#include <string>

#include "e2e_fixture.h"

namespace {

// A tab-separated log in the manner of an ngLog, with Windows line ends and
// names beyond ASCII; the kill lines name the players where the game writes
// their numbers, which a rules file cannot look up.
const char kFirstPart[] =
    "0.00\tinfo\tLog_Standard\tngLog\r\n"
    "0.00\tplayer\tRename\tadrak0\t0\r\n"
    "0.00\tplayer\tRename\tB\xc3\xb6rk \xe2\x98\x85\t1\r\n"
    "18.04\tkill\tadrak0\tEnforcer\tB\xc3\xb6rk \xe2\x98\x85\tShock "
    "Rifle\tshot\r\n"
    "19.50\tkill\t\xf0\x9f\x92\x80Skull\tRedeemer\tadrak0\tEnforcer\t"
    "RedeemerDeath\r\n";
const char kSecondPart[] =
    "21.00\tsay\tadrak0\tgg kill\r\n"
    "22.75\tkill\tB\xc3\xb6rk \xe2\x98\x85\tShock Rifle\t\xf0\x9f\x92\x80"
    "Skull\tShock Rifle\tshot\r\n";
const char kLastLine[] =
    "22.75\tkill\tB\xc3\xb6rk \xe2\x98\x85\tShock Rifle\t\xf0\x9f\x92\x80"
    "Skull\tShock Rifle\tshot\r";
const char kRules[] =
    "# kill lines only\n"
    "/^[0-9.]+\\tkill\\t/!d\n"
    "s/^[0-9.]+\\tkill\\t([^\\t]+)\\t[^\\t]*\\t([^\\t]+)\\t.*$/$1 killed $2/\n";

const scores::scoreTable kCredited = {{"adrak0", {1, 1}},
                                      {"b\xc3\xb6rk \xe2\x98\x85", {1, 1}},
                                      {"\xf0\x9f\x92\x80skull", {1, 1}}};

enum class order { little, big };

// "text" (UTF-8 of at most three bytes a character, or four for a pair) in
// UTF-16, with a byte-order mark when "mark".
std::string utf16(const std::string& text, order bytes, bool mark = false) {
  std::string out;
  auto unit = [&](uint32_t value) {
    const char low = static_cast<char>(value & 0xff);
    const char high = static_cast<char>(value >> 8);
    out += bytes == order::big ? high : low;
    out += bytes == order::big ? low : high;
  };
  if (mark) unit(0xfeff);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t code = c & (length == 1 ? 0x7f : 0x3f >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    if (code >= 0x10000) {
      unit(0xd800 + ((code - 0x10000) >> 10));
      unit(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      unit(code);
    }
  }
  return out;
}

// Writes the section, with the rules and "extra" settings.
void writeGameSection(const std::string& extra) {
  writeSection({.config = sectionConfig() + "Rewrite = rules.txt\n" + extra});
  writeFile("rules.txt", kRules);
}

class utf16Test : public tempDirTest {};

TEST_F(utf16Test, CreditsWhatTheSameLinesInUtf8Credit) {
  struct Case {
    const char* what;
    bool wide;
    order bytes;
    bool mark;
    std::string setting;
  };
  const Case cases[] = {
      {"UTF-8", false, order::little, false, ""},
      {"little-endian, no mark", true, order::little, false, ""},
      {"little-endian, a mark", true, order::little, true, ""},
      {"big-endian, a mark", true, order::big, true, ""},
      {"big-endian, no mark", true, order::big, false, ""},
      {"little-endian, named", true, order::little, false,
       "LogEncoding = UTF-16LE\n"},
      {"big-endian with a mark, named", true, order::big, true,
       "LogEncoding = utf-16be\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scopedTempDir folder;
    writeGameSection(c.setting);
    datedLog log;
    log.write(c.wide ? utf16(kFirstPart, c.bytes, c.mark) : kFirstPart);
    runResult first = runBinary(PROGRAM_PATH, {}, 60);
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_EQ("", first.err);
    log.append(c.wide ? utf16(kSecondPart, c.bytes) : kSecondPart);
    runResult second = runBinary(PROGRAM_PATH, {}, 60);
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_TRUE(scores::listHolds("master.txt", kCredited));
    EXPECT_TRUE(scores::listHolds("daily.txt", kCredited));
    // Counted and kept as the UTF-8 text: seven lines.
    EXPECT_EQ(statusText(7, log.time(), kLastLine), readFile("status.txt"));
    // A recount of the decoded log credits the same.
    runResult again = runBinary(PROGRAM_PATH, {"--recount"}, 60);
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_TRUE(scores::listHolds("master.txt", kCredited));
  }
}

// Before the log was decoded, its bytes were counted and matched nothing;
// the status file kept its last line as bytes. The first run that decodes
// finds that line changed and counts the whole log again.
TEST_F(utf16Test, ALogReadAsBytesBeforeIsCountedAgainWhole) {
  writeGameSection("LogEncoding = utf-8\n");
  datedLog log;
  log.write(utf16(kFirstPart, order::little));
  runResult bytes = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, bytes.status) << bytes.err;
  EXPECT_TRUE(scores::listHolds("master.txt", {}));
  writeGameSection("");
  log.append(utf16(kSecondPart, order::little));
  runResult decoded = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, decoded.status) << decoded.err;
  EXPECT_TRUE(scores::listHolds("master.txt", kCredited));
  EXPECT_EQ(statusText(7, log.time(), kLastLine), readFile("status.txt"));
}

TEST_F(utf16Test, ACheckNotesHowItReadsTheLog) {
  struct Case {
    std::string setting;
    const char* expected;
  };
  const Case cases[] = {
      {"", "note: the log server.log is read as utf-16le (its first bytes"},
      {"LogEncoding = utf-16le\n",
       "note: the log server.log is read as utf-16le, as LogEncoding says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    scopedTempDir folder;
    writeGameSection(c.setting);
    datedLog log;
    log.write(utf16(std::string(kFirstPart) + kSecondPart, order::little));
    runResult check = runBinary(PROGRAM_PATH, {"--check"}, 60);
    EXPECT_EQ(0, check.status) << check.out;
    EXPECT_NE(std::string::npos, check.out.find(c.expected)) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("credited: 3 kills"))
        << check.out;
    EXPECT_EQ(std::string::npos, check.out.find("warning:")) << check.out;
  }
}

TEST_F(utf16Test, AnUnknownLogEncodingEndsTheSectionAndWritesNothing) {
  writeGameSection("LogEncoding = ucs-2\n");
  datedLog log;
  log.write(utf16(kFirstPart, order::little));
  const auto before = snapshot();
  runResult run = runBinary(PROGRAM_PATH, {}, 60);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("config.ini ==> Unknown LogEncoding 'ucs-2' before "
                         "line 13"))
      << run.err;
  EXPECT_EQ(before, snapshot());
}

}  // namespace
