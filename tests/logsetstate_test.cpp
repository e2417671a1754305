// The status file of a log set: its text read back as written, texts it
// never writes refused, the finished files bounded, and the marks that know
// a file by its content.
#include "logsetstate.h"

#include <fcntl.h>

#include <string>

#include "errorlog.h"
#include "safepath.h"
#include "testutil.h"
#include "textio.h"

namespace {

// These tests take a log set's state through its text form and back, and tell files apart by marks
// taken from their bytes. Building, rendering and parsing states needs no file on disk. The tests
// of marks write small logs by relative path and compare them through open descriptors.
class logSetStateTest : public tempDirTest {};

// The head hash and the modification time both grow with "end", so marks of different ends differ
// and a larger end also means a newer file: someMark(7, 1) is modified at 1700000007.
fileMark someMark(int64_t end, uint64_t inode) {
  fileMark mark;
  mark.end = end;
  mark.headHash = 0xfedcba9876543210ULL + static_cast<uint64_t>(end);
  mark.tailHash = 0x0123456789abcdefULL;
  mark.modified = 1700000000 + end;
  mark.device = 2049;
  mark.inode = inode;
  return mark;
}

TEST_F(logSetStateTest, ReadsBackWhatItWrites) {
  logSetState empty;
  logSetState inHand;
  inHand.hasHand = true;
  inHand.hand = someMark(18342, 131);
  inHand.handLines = 311;
  // The blank in the path and the carriage return that ends the last line must both survive the
  // round trip.
  inHand.handPath = "logs/my server.log";
  inHand.lastLine = "Ann Lee killed Bob Smith\r";
  logSetState finished = inHand;
  // The second inode is the largest unsigned 64-bit number, which a signed parse could not hold.
  finished.finished = {someMark(90112, 130),
                       someMark(7, 18446744073709551615ULL)};
  finished.forgottenUpTo = 1765000000;
  // Gzip files read to their end: one finished, one in hand.
  logSetState packed = finished;
  packed.finished[0].packed = {1932, 0x77aa01c2e3f40516ULL, 0x5d4c3b2a1908ULL};
  packed.hand.packed = {611, 0x44aa01c2e3f40516ULL, 1};
  for (const logSetState* state : {&empty, &inHand, &finished, &packed}) {
    const std::string text = renderLogSetState(*state);
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseLogSetState(text, "status.txt") == *state);
  }
  // No text at all is not an error: it reads as the default state.
  EXPECT_TRUE(parseLogSetState("", "status.txt") == empty);
}

TEST_F(logSetStateTest, RefusesTextsItNeverWrites) {
  // Nearly every text has the right first line and one fault after it, such as a digit that is not
  // hexadecimal, a negative number, a field too few or too many, or a missing final newline.
  const char* texts[] = {
      "1742\n1765781234\nAnn defeated Bob",  // the status file of one Log
      "fragladder log set 2\n",
      "fragladder log set 1\nhand 1 2 zz 00 1 1 1 x\n",
      "fragladder log set 1\nhand -1 2 00 00 1 1 1 x\n",
      "fragladder log set 1\nfinished 1 00 00 1 1 1 extra\n",
      "fragladder log set 1\nfinished 1 00 00 1 1\n",
      "fragladder log set 1\nforgotten\n",
      "fragladder log set 1\nfinished 1 00 00 1 1 1 gzip\n",
      "fragladder log set 1\nfinished 1 00 00 1 1 1 gzip 0 00 00\n",
      "fragladder log set 1\nfinished 1 00 00 1 1 1 gzip 5 00 00 x\n",
      "fragladder log set 1\ngzip 5 00 00\n",  // no file in hand
      "fragladder log set 1\nhand 1 2 00 00 1 1 1 x\ngzip 5 00\n",
      "fragladder log set 1\nlast cut short",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(printable(text));
    const fatalError error =
        thrownFatal([&] { parseLogSetState(text, "status.txt"); });
    // Position 0 means that the message begins with this prefix, which names the path given to the
    // parser.
    EXPECT_EQ(0u, error.message.find("Unreadable log set status status.txt: "))
        << error.message;
  }
}

TEST_F(logSetStateTest, KeepsTheNewestFinishedFiles) {
  logSetState state;
  // Three marks more than are kept: those with ends 1, 2 and 3 drop out, which leaves 4 in front
  // and 1700000003 as the newest time forgotten.
  for (int64_t i = 1; i <= static_cast<int64_t>(kFinishedKept) + 3; ++i) {
    state.finish(someMark(i, static_cast<uint64_t>(i)));
  }
  // Were the repeat counted as a new file, the mark with end 4 would drop out too and both checks
  // below would fail.
  state.finish(state.finished.back());  // twice is once
  ASSERT_EQ(kFinishedKept, state.finished.size());
  EXPECT_EQ(4, state.finished.front().end);
  EXPECT_EQ(someMark(3, 3).modified, state.forgottenUpTo);
}

TEST_F(logSetStateTest, MarksTellFilesThatBeginAlike) {
  // Quake III logs begin with the same separator line.
  const std::string top(
      "------------------------------------------------------------\n");
  writeFile("old.log",
            top + "  0:00 InitGame: \\mapname\\q3dm17\nAnn killed Bob\n");
  // As long as old.log and alike up to the last line, so neither its length nor its beginning
  // tells it apart.
  writeFile("new.log",
            top + "  0:00 InitGame: \\mapname\\q3dm17\nBob killed Ann\n");
  writeFile("grown.log", readFile("old.log") + "Cy killed Dee\n");
  writeFile("short.log", top);
  const ownedFd old = openToRead("old.log", O_RDONLY);
  const int64_t length = static_cast<int64_t>(readFile("old.log").size());
  fileMark mark;
  ASSERT_TRUE(markOf(old.get(), length, mark));
  struct Case {
    const char* path;
    bool holds;
  };
  // The mark covers all of old.log. The grown file still holds it because its first "length" bytes
  // are unchanged, though it is another file on disk; short.log ends before the mark does.
  const Case cases[] = {{"old.log", true},
                        {"grown.log", true},
                        {"new.log", false},
                        {"short.log", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ownedFd file = openToRead(c.path, O_RDONLY);
    const int64_t size = static_cast<int64_t>(readFile(c.path).size());
    EXPECT_EQ(c.holds, holdsMark(file.get(), size, mark));
  }
}

}  // namespace
