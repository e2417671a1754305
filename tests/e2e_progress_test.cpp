// End to end: the progress line of a long read. With standard error on a
// terminal it shows after a second of work, is redrawn in place with a
// carriage return and is cleared at the end; with standard error anything
// else nothing is written there. The read is long because its log is a
// FIFO whose writer pauses between lines, never because the machine is
// slow: the checks are on what is shown, not on when.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace {

// Appends what the descriptor "fd" has to "text", waiting for it at most
// "milliseconds"; false once it has ended (a terminal whose other side
// every process closed reads EIO).
bool readSome(int fd, std::string& text, int milliseconds) {
  pollfd wanted{fd, POLLIN, 0};
  if (poll(&wanted, 1, milliseconds) <= 0) return true;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return got < 0 && errno == EAGAIN;
  text.append(buffer, static_cast<size_t>(got));
  return true;
}

// The draws of the progress line in "shown", each "\r" TEXT "\033[K": their
// texts in order; "cleared" tells whether "\r\033[K" ends it all. Anything
// else in "shown" fails the test.
std::vector<std::string> drawsIn(const std::string& shown, bool& cleared) {
  std::vector<std::string> draws;
  const std::regex draw("\r([^\r\033]*)\033\\[K");
  auto at = shown.cbegin();
  std::smatch found;
  while (std::regex_search(at, shown.cend(), found, draw,
                           std::regex_constants::match_continuous)) {
    draws.push_back(found[1]);
    at = found[0].second;
  }
  EXPECT_EQ(shown.cend(), at)
      << "not a draw: " << printable({at, shown.cend()});
  cleared = !draws.empty() && draws.back().empty();
  if (cleared) draws.pop_back();
  return draws;
}

class progressTest : public tempDirTest {
 protected:
  progressTest() {
    writeSection();
    EXPECT_EQ(0, mkfifo("server.log", 0600));
    // The writer is there before the program: it reads the pipe at once.
    fifo = open("server.log", O_RDWR | O_CLOEXEC);
    EXPECT_GE(fifo, 0);
  }
  ~progressTest() override {
    if (fifo >= 0) close(fifo);
  }

  // Runs the program with "err" as its standard error, writing a kill line
  // to the log, a pause after each, until "enough" says so; then ends the
  // log, and reads "err"'s other side "errReader" into "shown" until the
  // program is gone. Returns the program's exit status and standard output.
  runResult runWhileWriting(int err, int errReader,
                            const std::function<bool(int)>& enough) {
    int out[2];
    EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
    const pid_t child =
        startProgram(PROGRAM_PATH, {}, {.out = out[1], .err = err});
    close(out[1]);
    close(err);
    for (int lines = 0; !enough(lines) && lines < 600; ++lines) {
      const std::string line =
          scores::killLine(lines, numbered("Ann ", lines % 7), "Bob") + "\n";
      scores::credit(truth, numbered("Ann ", lines % 7), "Bob");
      EXPECT_EQ(static_cast<ssize_t>(line.size()),
                write(fifo, line.data(), line.size()));
      if (errReader >= 0) {
        readSome(errReader, shown, 100);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    close(fifo);
    fifo = -1;
    runResult result;
    while (readSome(out[0], result.out, 100) ||
           (errReader >= 0 && readSome(errReader, shown, 100))) {
    }
    while (errReader >= 0 && readSome(errReader, shown, 100)) {
    }
    close(out[0]);
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return result;
  }

  int fifo = -1;
  std::string shown;  // what the program wrote to the terminal
  scores::scoreTable truth;
};

TEST_F(progressTest, OnATerminalTheLineIsDrawnRedrawnAndCleared) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(0, grantpt(terminal));
  ASSERT_EQ(0, unlockpt(terminal));
  const int other = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  // The bytes as written: no newline turned into two bytes on the way.
  termios mode;
  ASSERT_EQ(0, tcgetattr(other, &mode));
  cfmakeraw(&mode);
  ASSERT_EQ(0, tcsetattr(other, TCSANOW, &mode));
  // Two draws seen: the line and a redraw of it.
  bool cleared = false;
  const runResult result = runWhileWriting(other, terminal, [&](int) {
    return shown.find('\r', shown.find('\r') + 1) != std::string::npos;
  });
  close(terminal);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(std::string(kSectionLines) + "ALL DONE\n", result.out);
  const std::vector<std::string> draws = drawsIn(shown, cleared);
  EXPECT_TRUE(cleared) << printable(shown);
  ASSERT_GE(draws.size(), 2u) << printable(shown);
  // A pipe has no size: bytes read and the rate, each draw more bytes.
  const std::regex text("([0-9]+) B(, [0-9.]+ (B|KiB)/s)?");
  long previous = 0;
  for (const std::string& each : draws) {
    std::smatch found;
    ASSERT_TRUE(std::regex_match(each, found, text)) << each;
    const long bytes = std::strtol(found[1].str().c_str(), nullptr, 10);
    EXPECT_GT(bytes, previous) << printable(shown);
    previous = bytes;
  }
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
}

// Standard error a pipe, the same long read: nothing on it, and standard
// output as ever.
TEST_F(progressTest, OffATerminalNothingIsDrawn) {
  int err[2];
  ASSERT_EQ(0, pipe2(err, O_CLOEXEC | O_NONBLOCK));
  // Fifteen lines a tenth of a second apart: past the first second.
  const runResult result =
      runWhileWriting(err[1], err[0], [](int lines) { return lines == 15; });
  close(err[0]);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(std::string(kSectionLines) + "ALL DONE\n", result.out);
  EXPECT_EQ("", shown);
  EXPECT_TRUE(scores::listHolds("master.txt", truth));
}

}  // namespace
