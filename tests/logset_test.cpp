// Tests of a log set's scan that look inside it: the progress line of its
// reads, by files and bytes, and its files read side by side.
#include "logset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "killmsg.h"
#include "namerules.h"
#include "players.h"
#include "scanparts.h"
#include "testutil.h"

namespace {

// What "run" writes to standard error.
template <typename Run>
std::string standardErrorOf(Run run) {
  int ends[2];
  EXPECT_EQ(0, ::pipe(ends));
  const int kept = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  run();
  ::dup2(kept, STDERR_FILENO);
  ::close(kept);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(ends[0]);
  return text;
}

void writeGzip(const std::string& path, const std::string& text) {
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(static_cast<int>(text.size()),
            gzwrite(file, text.data(), static_cast<unsigned>(text.size())));
  ASSERT_EQ(Z_OK, gzclose(file));
}

int64_t fileSize(const std::string& path) {
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

class logSetProgressTest : public tempDirTest {
 protected:
  // Scans the set with a progress line drawn from the first byte read: what
  // standard error shows.
  std::string scanShown() {
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    logSet files({"logs/*.log", "logs/*.log.gz"}, "set.status");
    files.showProgressForTesting(0);
    const std::string shown =
        standardErrorOf([&] { files.process(templates, master, daily); });
    // The status file as a run would commit it: the next scan resumes.
    stagedFile& status = files.pendingStatus();
    if (status.isStaged()) writeFile("set.status", status.content());
    return shown;
  }
};

// The line counts the files with bytes ahead and the bytes of them all
// (a compressed file's own), is drawn in place and cleared at the end; a
// scan with nothing new shows nothing.
TEST_F(logSetProgressTest, CountsTheFilesAndBytesAheadOfTheScan) {
  writeFile("msg.txt", "[name1] fragged [name2]\n");
  ASSERT_EQ(0, ::mkdir("logs", 0755));
  const std::string first = "Ann fragged Bob\nchat: Bob fragged me\n";
  writeGzip("logs/a.log.gz", "Bob fragged Ann\n");
  writeFile("logs/b.log", first);
  writeFile("logs/c.log", "Ann fragged Big Bob\r\n");
  ASSERT_TRUE(setModificationTime("logs/a.log.gz", 1765781000));
  ASSERT_TRUE(setModificationTime("logs/b.log", 1765782000));
  ASSERT_TRUE(setModificationTime("logs/c.log", 1765783000));
  const int64_t total = fileSize("logs/a.log.gz") +
                        static_cast<int64_t>(first.size()) +
                        fileSize("logs/c.log");
  const std::string shown = scanShown();
  EXPECT_TRUE(shown.starts_with(
      "\rfile 1 of 3: " + std::to_string(fileSize("logs/a.log.gz")) + " B of " +
      std::to_string(total) + " B"))
      << shown;
  EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
  EXPECT_EQ("", scanShown());
  appendFile("logs/c.log", "Bob fragged Ann\n");
  writeFile("logs/d.log", "Cy fragged Ann\n");
  ASSERT_TRUE(setModificationTime("logs/d.log", 1765784000));
  EXPECT_TRUE(scanShown().starts_with("\rfile 1 of 2: 16 B of 31 B")) << shown;
}

// A set's first scan with its plain files read side by side, on threads or
// in turn, leaves what reading them one after the other leaves, with
// ratings, a tally, name rules and rewrite rules (with their memory) each
// on or off. A gzip file among them, a file whose last line has no
// newline, and a file longer than a share, read in stretches side by side,
// stand where the order of reads could slip.
TEST_F(tempDirTest, FilesReadSideBySideGiveWhatOneReaderGives) {
  writeFile("msg.txt",
            "[name1] defeated [name2] with [weapon] [headshot]\n"
            "[name1] defeated [name2]\n"
            "[name2] died by [weapon]\n");
  ASSERT_EQ(0, ::mkdir("logs", 0755));
  std::mt19937 random(20270104);
  for (int i = 0; i < 9; ++i) {
    const std::string path = numbered("logs/server", i) + ".log";
    std::string text = partsLog(random, i == 2 ? 2500 : 200 + 37 * i);
    if (i == 4) {
      writeGzip(path + ".gz", text);
      ASSERT_TRUE(setModificationTime(path + ".gz", 1765781000 + i));
      continue;
    }
    if (i == 6) text += "Ann defeated Bo";
    writeFile(path, text);
    ASSERT_TRUE(setModificationTime(path, 1765781000 + i));
  }
  const killMsg templates("msg.txt");
  const nameRules names = rulesOf("bot.*\n", "Big Bob\tbob\tBobby\n");
  auto scanIn = [&](int variant, int parts, bool sideThread) {
    logSet files({"logs/*.log", "logs/*.log.gz"}, "set.status");
    files.setPartsForTesting(parts);
    files.setStretchBytesForTesting(1);
    return partsScan(files, variant, sideThread, templates, names);
  };
  for (int variant = 0; variant < 16; ++variant) {
    for (const bool sideThread : {true, false}) {
      const std::vector<std::string> whole = scanIn(variant, 1, sideThread);
      for (const int parts : {2, 3, 16}) {
        SCOPED_TRACE(partsTrace(variant, parts, sideThread));
        EXPECT_EQ(whole, scanIn(variant, parts, sideThread));
      }
    }
  }
}

}  // namespace
