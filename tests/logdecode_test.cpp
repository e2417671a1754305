// Tests of the log encodings: detection, UTF-16 decoded to UTF-8 however
// its bytes are cut, and the piece reader reading a UTF-16 log as the
// UTF-8 file it decodes to.
#include "logdecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "textio.h"

namespace {

// "text", UTF-8, as UTF-16 of "encoding", with a byte-order mark when
// "mark"; characters past U+FFFF as surrogate pairs.
std::string utf16Of(const std::string& text, logEncoding encoding,
                    bool mark = false) {
  std::vector<uint32_t> units;
  if (mark) units.push_back(0xfeff);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t code = length == 1   ? c
                    : length == 2 ? c & 0x1f
                    : length == 3 ? c & 0x0f
                                  : c & 0x07;
    for (size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    if (code >= 0x10000) {
      units.push_back(0xd800 + ((code - 0x10000) >> 10));
      units.push_back(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      units.push_back(code);
    }
  }
  std::string bytes;
  for (uint32_t unit : units) {
    const char low = static_cast<char>(unit & 0xff);
    const char high = static_cast<char>(unit >> 8);
    bytes += encoding == logEncoding::utf16be ? high : low;
    bytes += encoding == logEncoding::utf16be ? low : high;
  }
  return bytes;
}

// The whole of "bytes" decoded in one call.
std::string decoded(const std::string& bytes, logEncoding encoding) {
  std::string out(bytes.size() * 2 + 8, '\0');
  const decodeCount count = decodeUtf16(
      encoding, reinterpret_cast<const unsigned char*>(bytes.data()),
      bytes.size(), out.data(), out.size(), true);
  EXPECT_EQ(bytes.size(), count.read);
  out.resize(count.written);
  return out;
}

// An Unreal-Tournament-like log, tab-separated, with CRLF line ends and
// names beyond ASCII (and beyond the first plane).
const std::string kGameLog =
    "0.00\tinfo\tLog_Standard\tngLog\r\n"
    "0.00\tplayer\tRename\tadrak0\t0\r\n"
    "0.00\tplayer\tRename\tB\xc3\xb6rk \xe2\x98\x85\t1\r\n"
    "0.00\tplayer\tRename\t\xf0\x9f\x92\x80Skull\t2\r\n"
    "18.04\tkill\t0\tEnforcer\t1\tShock Rifle\tshot\r\n"
    "19.50\tkill\t2\tRedeemer\t0\tEnforcer\tRedeemerDeath\r\n";

TEST(logEncodingTest, TellsUtf16FromItsFirstBytes) {
  struct Case {
    const char* what;
    std::string first;
    logEncoding expected;
  };
  const Case cases[] = {
      {"little-endian mark",
       std::string("\xff\xfe"
                   "a\0",
                   4),
       logEncoding::utf16le},
      {"big-endian mark", std::string("\xfe\xff\0a", 4), logEncoding::utf16be},
      // Bytes FF FE before text with no NUL are no UTF-16.
      {"a mark before bytes", "\xff\xfe says: gg\n", logEncoding::utf8},
      {"a mark alone", "\xff\xfe", logEncoding::utf8},
      {"little-endian without mark", utf16Of(kGameLog, logEncoding::utf16le),
       logEncoding::utf16le},
      {"big-endian without mark", utf16Of(kGameLog, logEncoding::utf16be),
       logEncoding::utf16be},
      {"UTF-8", kGameLog, logEncoding::utf8},
      {"UTF-8 with its own mark", "\xef\xbb\xbf" + kGameLog, logEncoding::utf8},
      {"too short to tell", std::string("a\0b\0", 4), logEncoding::utf8},
      {"empty", "", logEncoding::utf8},
      // A few NULs in a binary-looking file are not UTF-16.
      {"some NULs", std::string("ab\0cdefgh\0ijklmnop", 18), logEncoding::utf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, sniffEncoding(c.first)) << c.what;
  }
}

TEST(logEncodingTest, NamesTheSettingsValues) {
  struct Case {
    const char* setting;
    bool known;
    logEncoding expected;
  };
  const Case cases[] = {
      {"", true, logEncoding::automatic},
      {"utf-8", true, logEncoding::utf8},
      {"UTF-16LE", true, logEncoding::utf16le},
      {"utf-16be", true, logEncoding::utf16be},
      {"utf-16", false, logEncoding::automatic},
      {"latin1", false, logEncoding::automatic},
  };
  for (const Case& c : cases) {
    logEncoding named = logEncoding::automatic;
    EXPECT_EQ(c.known, encodingNamed(c.setting, named)) << c.setting;
    if (c.known) {
      EXPECT_EQ(c.expected, named) << c.setting;
    }
  }
}

TEST(logEncodingTest, DecodesEveryKindOfCharacter) {
  const std::string replacement = "\xef\xbf\xbd";
  struct Case {
    const char* what;
    std::string bytes;  // little-endian
    std::string expected;
  };
  const Case cases[] = {
      {"the game log", utf16Of(kGameLog, logEncoding::utf16le), kGameLog},
      {"a pair", std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
      {"a high surrogate alone",
       std::string("\x3d\xd8"
                   "a\0",
                   4),
       replacement + "a"},
      {"a low surrogate alone",
       std::string("\x00\xde"
                   "a\0",
                   4),
       replacement + "a"},
      {"a high surrogate at the end", std::string("a\0\x3d\xd8", 4),
       "a" + replacement},
      {"an odd last byte", std::string("a\0b", 3), "a" + replacement},
      {"a NUL", std::string("\0\0", 2), std::string("\0", 1)},
      {"two-byte and three-byte characters", std::string("\xe9\x00\xac\x20", 4),
       "\xc3\xa9\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, decoded(c.bytes, logEncoding::utf16le)) << c.what;
  }
  EXPECT_EQ(kGameLog, decoded(utf16Of(kGameLog, logEncoding::utf16be),
                              logEncoding::utf16be));
}

TEST(logEncodingTest, DecodesTheSameWhereverTheInputAndOutputAreCut) {
  const std::string bytes = utf16Of(kGameLog, logEncoding::utf16le);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t inStep = 1; inStep <= 9; ++inStep) {
    // Four bytes of room hold any character.
    for (size_t room = 4; room <= 9; ++room) {
      std::string out;
      size_t read = 0;
      size_t given = 0;
      for (int rounds = 0; read < bytes.size() && rounds < 10000; ++rounds) {
        given = std::min(bytes.size(), given + inStep);
        char chunk[16];
        const decodeCount count =
            decodeUtf16(logEncoding::utf16le, in + read, given - read, chunk,
                        room, given == bytes.size());
        read += count.read;
        out.append(chunk, count.written);
      }
      EXPECT_EQ(kGameLog, out) << "in steps of " << inStep << ", room " << room;
    }
  }
}

TEST(logEncodingTest, FindsNewlineUnitsOnlyAtUnitStarts) {
  // U+0A0A's bytes hold a newline byte in both halves, and so does "\n\0"
  // read one byte late.
  const std::string le = std::string(
      "\x0a\x0a"
      "a\0\n\0",
      6);
  EXPECT_EQ(4u, newlineUnit(logEncoding::utf16le,
                            reinterpret_cast<const unsigned char*>(le.data()),
                            le.size()));
  const std::string be = std::string("\x0a\x0a\0a\0\n", 6);
  EXPECT_EQ(4u, newlineUnit(logEncoding::utf16be,
                            reinterpret_cast<const unsigned char*>(be.data()),
                            be.size()));
  // No newline: the length.
  EXPECT_EQ(2u, newlineUnit(logEncoding::utf16le,
                            reinterpret_cast<const unsigned char*>("a\0"), 2));
}

class decodingReaderTest : public tempDirTest {};

// Every piece of "path" read as "encoding", and their offsets after each.
std::vector<std::string> piecesRead(const std::string& path,
                                    logEncoding encoding,
                                    std::vector<off_t>* offsets = nullptr) {
  pieceReader reader;
  EXPECT_TRUE(reader.open(path));
  reader.decodeAs(encoding);
  std::vector<std::string> pieces;
  std::string_view piece;
  while (reader.next(kLogPieceLength, piece)) {
    pieces.emplace_back(piece);
    if (offsets != nullptr) offsets->push_back(reader.offset());
  }
  return pieces;
}

// A log of many lines, long and short, so that the decoded text crosses
// the reader's buffers with characters of every length at their edges.
std::string longLog() {
  std::string text;
  const char* const kNames[] = {"adrak0", "B\xc3\xb6rk \xe2\x98\x85",
                                "\xf0\x9f\x92\x80Skull", "Zo\xc3\xab"};
  for (int i = 0; text.size() < 700 * 1024; ++i) {
    text += std::to_string(i) + ".25\tkill\t" + kNames[i % 4] + "\tEnforcer\t" +
            kNames[(i + 1) % 4] + "\tShock Rifle\tshot";
    if (i % 97 == 0) text += std::string(12000, 'x');  // longer than a piece
    text += i % 3 == 0 ? "\n" : "\r\n";
  }
  return text;
}

TEST_F(decodingReaderTest, ReadsUtf16AsTheUtf8FileItDecodesTo) {
  const std::string text = longLog() + "unfinished \xc3\xa9";
  writeFile("plain.log", text);
  const std::vector<std::string> expected =
      piecesRead("plain.log", logEncoding::automatic);
  struct Case {
    const char* what;
    logEncoding written;
    bool mark;
    logEncoding read;
  };
  const Case cases[] = {
      {"little-endian, found", logEncoding::utf16le, false,
       logEncoding::automatic},
      {"little-endian with a mark, found", logEncoding::utf16le, true,
       logEncoding::automatic},
      {"big-endian, found", logEncoding::utf16be, false,
       logEncoding::automatic},
      {"big-endian with a mark, named", logEncoding::utf16be, true,
       logEncoding::utf16be},
      {"little-endian, named", logEncoding::utf16le, false,
       logEncoding::utf16le},
  };
  for (const Case& c : cases) {
    writeFile("wide.log", utf16Of(text, c.written, c.mark));
    EXPECT_EQ(expected, piecesRead("wide.log", c.read)) << c.what;
  }
  // Named UTF-8, the bytes stand as they are: the NULs stay.
  writeFile("wide.log", utf16Of("ab\n", logEncoding::utf16le));
  EXPECT_EQ((std::vector<std::string>{std::string("a\0b\0\n", 5),
                                      std::string("\0", 1)}),
            piecesRead("wide.log", logEncoding::utf8));
}

TEST_F(decodingReaderTest, SkipsSeeksAndTellsLineEndsInDecodedText) {
  const std::string text = longLog();
  writeFile("wide.log", utf16Of(text, logEncoding::utf16le, true));
  std::vector<off_t> offsets;
  const std::vector<std::string> pieces =
      piecesRead("wide.log", logEncoding::automatic, &offsets);
  ASSERT_GT(pieces.size(), 3000u);
  // After a skip, and after a seek to where a piece began, the next piece
  // is the one after those.
  for (size_t at : {size_t{0}, size_t{1}, size_t{2999}, pieces.size() - 1}) {
    pieceReader reader;
    ASSERT_TRUE(reader.open("wide.log"));
    reader.decodeAs(logEncoding::automatic);
    EXPECT_EQ(at, reader.skip(at, kLogPieceLength));
    std::string_view piece;
    ASSERT_TRUE(reader.next(kLogPieceLength, piece));
    EXPECT_EQ(pieces[at], piece) << "after skipping " << at;
    if (at == 0) continue;
    pieceReader other;
    ASSERT_TRUE(other.openSame(reader));
    ASSERT_TRUE(other.seek(offsets[at - 1]));
    ASSERT_TRUE(other.next(kLogPieceLength, piece));
    EXPECT_EQ(pieces[at], piece) << "after a seek to piece " << at;
  }
  // A piece cut from a long line: its line completes in the file; an
  // unfinished last line does not.
  writeFile("cut.log",
            utf16Of(std::string(kLogPieceLength + 5, 'x') + "\r\nnot yet",
                    logEncoding::utf16le));
  pieceReader reader;
  ASSERT_TRUE(reader.open("cut.log"));
  reader.decodeAs(logEncoding::automatic);
  std::string_view piece;
  ASSERT_TRUE(reader.next(kLogPieceLength, piece));
  EXPECT_EQ(kLogPieceLength, piece.size());
  EXPECT_TRUE(reader.lineCompletes());
  ASSERT_TRUE(reader.next(kLogPieceLength, piece));
  ASSERT_TRUE(reader.next(kLogPieceLength, piece));
  EXPECT_EQ("not yet", piece);
  EXPECT_FALSE(reader.lineCompletes());
}

}  // namespace
