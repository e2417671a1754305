// Tests of the shared text helpers: pieces and the number rule.
#include "textio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "testutil.h"

namespace {

std::vector<std::string> piecesOf(const std::string& content, size_t limit) {
  writeFile("input.txt", content);
  std::vector<std::string> pieces;
  forEachPiece("input.txt", limit,
               [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

class textioTest : public tempDirTest {};

TEST_F(textioTest, ReadsLinesInPiecesLikeAFixedBuffer) {
  const std::string a98(98, 'a'), b99(99, 'b'), c150(150, 'c');
  struct Case {
    std::string content;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {a98 + "\nx\n", {a98 + "\n", "x\n"}},
      {b99 + "\nx\n", {b99, "\n", "x\n"}},
      {c150 + "\n", {std::string(99, 'c'), std::string(51, 'c') + "\n"}},
      {"one\ntwo", {"one\n", "two"}},
      {"crlf\r\n", {"crlf\r\n"}},
      {"", {}},
      {"\n\n", {"\n", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    EXPECT_EQ(c.pieces, piecesOf(c.content, kPieceLength));
  }
}

// A carriage return right before a newline is part of the line end, even
// where a piece is cut between the two, and so is one that ends the text; a
// carriage return anywhere else is a character of the line.
TEST(lineEndTest, ACarriageReturnBeforeANewlineEndsTheLine) {
  const std::string a97(97, 'a'), b98(98, 'b'), c99(99, 'c');
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // each piece's text, "+" when it ends
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", {"one+", "two+"}},
      {"one\ntwo\r\n", {"one+", "two+"}},
      {"\r\n\r\n", {"+", "+"}},
      // Only the one right before the newline.
      {"two\r\r\n", {"two\r+"}},
      {"a\rb\r\n", {"a\rb+"}},
      // The text's end ends its last line, a carriage return with it.
      {"last\r", {"last+"}},
      {"last", {"last+"}},
      {"\r", {"+"}},
      // 97 characters, a carriage return and a newline fit a piece; with
      // 98 the piece is cut before the newline, which joins the line end.
      {a97 + "\r\nx\r\n", {a97 + "+", "x+"}},
      {b98 + "\r\nx\r\n", {b98 + "+", "x+"}},
      {b98 + "\r", {b98 + "+"}},
      // 99 characters: the line end is a piece of its own, as with "\n".
      {c99 + "\r\nx", {c99, "+", "x+"}},
      // A cut piece whose carriage return no newline follows keeps it.
      {b98 + "\ryz\r\n", {b98 + "\r", "yz+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.text));
    std::vector<std::string> lines;
    forEachLineOf(c.text, kPieceLength,
                  [&](std::string_view line, bool endsLine) {
                    lines.push_back(std::string(line) + (endsLine ? "+" : ""));
                  });
    EXPECT_EQ(c.lines, lines);
  }
}

// A log's piece: a carriage return before its newline is part of its line
// end; one that ends a piece cut from a longer line is not, unless the text
// ends there.
TEST(lineEndTest, APieceLosesItsLineEndOnly) {
  struct Case {
    std::string piece;
    bool lastOfText;
    std::string line;
  };
  const Case cases[] = {
      {"Ann killed Bob\r\n", false, "Ann killed Bob"},
      {"Ann killed Bob\n", false, "Ann killed Bob"},
      {"Ann killed Bob\r\r\n", false, "Ann killed Bob\r"},
      {"\r\n", false, ""},
      {"\n", false, ""},
      {"", false, ""},
      {"cut\r", false, "cut\r"},
      {"cut\r", true, "cut"},
      {"\r", true, ""},
      {"a\rb", true, "a\rb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.piece) + (c.lastOfText ? " last" : ""));
    EXPECT_EQ(c.line, withoutLineEnd(c.piece, c.lastOfText));
  }
}

TEST_F(textioTest, LogPiecesAreAtMost9999Characters) {
  std::string line(20000, 'x');
  auto pieces = piecesOf(line + "\nend\n", kLogPieceLength);
  ASSERT_EQ(4u, pieces.size());
  EXPECT_EQ(9999u, pieces[0].size());
  EXPECT_EQ(9999u, pieces[1].size());
  EXPECT_EQ(std::string(2, 'x') + "\n", pieces[2]);
  EXPECT_EQ("end\n", pieces[3]);
}

TEST_F(textioTest, KnowsWhetherALineIsCompleteAndCanSeekBack) {
  writeFile("log", "done\n" + std::string(300000, 'p') + "\nopen");
  pieceReader reader;
  ASSERT_TRUE(reader.open("log"));
  std::string_view piece;
  ASSERT_TRUE(reader.next(kLogPieceLength, piece));
  off_t second = reader.offset();
  EXPECT_EQ(5, second);
  ASSERT_TRUE(reader.next(kLogPieceLength, piece));
  EXPECT_TRUE(reader.lineCompletes());  // the newline is far beyond the buffer
  int pieces = 1;
  while (reader.next(kLogPieceLength, piece) && piece != "open") ++pieces;
  EXPECT_EQ(31, pieces);  // 300000 characters and a newline
  EXPECT_EQ("open", piece);
  EXPECT_FALSE(reader.lineCompletes());
  EXPECT_FALSE(reader.next(kLogPieceLength, piece));
  ASSERT_TRUE(reader.seek(second));
  ASSERT_TRUE(reader.next(3, piece));
  EXPECT_EQ("ppp", piece);
  ASSERT_TRUE(reader.rewind());
  ASSERT_TRUE(reader.next(kPieceLength, piece));
  EXPECT_EQ("done\n", piece);
}

TEST_F(textioTest, ADirectoryIsNoFileToRead) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  pieceReader reader;
  errno = 0;
  EXPECT_FALSE(reader.open("folder"));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_FALSE(reader.isOpen());
  EXPECT_FALSE(forEachPiece("folder", kPieceLength, [](std::string_view) {}));
}

// A FIFO is opened without waiting for a writer. Without one it reads as
// empty, or, where a writer is required (the server log), is refused;
// with one its bytes are read and skipped like a file's, the buffer
// growing past its small start.
TEST_F(textioTest, AFifoIsOpenedWithoutWaitingForAWriter) {
  ASSERT_EQ(0, mkfifo("fifo", 0600));
  pieceReader reader;
  std::string_view piece;
  ASSERT_TRUE(reader.open("fifo"));
  EXPECT_FALSE(reader.next(kPieceLength, piece));
  EXPECT_FALSE(reader.open("fifo", pieceReader::fifoWriter::required));
  EXPECT_FALSE(reader.isOpen());

  int writer = open("fifo", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string lines = std::string(20000, '\n') + "last\n";
  ASSERT_TRUE(reader.open("fifo", pieceReader::fifoWriter::required));
  ASSERT_EQ(static_cast<ssize_t>(lines.size()),
            write(writer, lines.data(), lines.size()));
  close(writer);
  EXPECT_EQ(20000u, reader.skip(20000, kLogPieceLength));
  ASSERT_TRUE(reader.next(kLogPieceLength, piece));
  EXPECT_EQ("last\n", piece);
  EXPECT_FALSE(reader.next(kLogPieceLength, piece));
}

TEST_F(textioTest, SkipStepsOverPiecesAsNextWould) {
  // Lines of many lengths, some far past a piece, and an unfinished end.
  std::string content;
  for (size_t length : {0, 1, 7, 8, 9, 98, 99, 100, 150, 300, 20000, 9998, 9999,
                        10000, 5, 0, 260000, 3}) {
    content += std::string(length, 'a' + length % 26) + "\n";
  }
  content += std::string(12345, 'z');
  writeFile("input.txt", content);
  for (size_t limit : {size_t{1}, size_t{3}, kPieceLength, kLogPieceLength}) {
    std::vector<off_t> offsets;  // where each piece ends, read by next()
    pieceReader reader;
    ASSERT_TRUE(reader.open("input.txt"));
    std::string_view piece;
    while (reader.next(limit, piece)) offsets.push_back(reader.offset());
    for (size_t count :
         {size_t{1}, size_t{2}, size_t{17}, offsets.size() / 2,
          offsets.size() - 1, offsets.size(), offsets.size() + 5}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << ", skip " << count
                                      << " of " << offsets.size());
      ASSERT_TRUE(reader.rewind());
      size_t skipped = reader.skip(count, limit);
      EXPECT_EQ(std::min(count, offsets.size()), skipped);
      EXPECT_EQ(offsets[skipped - 1], reader.offset());
    }
  }
}

TEST(parseNumberTest, FollowsTheNumberRule) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"  -12abc", -12},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"\t\n\v\f\r 7", 7},
      {"12\r", 12},
      {"+-3", 0},
      {"abc", 0},
      {"007", 7},
      {"99999999999999999999999999", INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, parseNumber(c.text));
  }
}

// Times take the same rule over 64 bits.
TEST(parseNumberTest, WideNumbersSaturateAtThe64BitLimits) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"4294967295", 4294967295LL},
      {" 32503680000x", 32503680000LL},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-99999999999999999999999999", INT64_MIN},
      {"99999999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, parseWideNumber(c.text));
  }
}

}  // namespace
