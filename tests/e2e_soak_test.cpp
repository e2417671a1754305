// The soak: a seeded generator writes a server log in random batches, the
// built program runs after each batch, and both lists must hold exactly the
// kills that the generator wrote, player by player.
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace {

using scores::scoreTable;

#if defined(__SANITIZE_ADDRESS__)
// The sanitized program runs several times slower.
constexpr int kRuns = 100;
#else
constexpr int kRuns = 300;
#endif

// Names with blanks, and every name is written in three spellings of case
// that all denote one player.
const char* const kPlayers[] = {"Ann",   "Bob",           "Cy", "Dee",
                                "Mr Ed", "Zed the Quick", "Xi"};
// Lines that match no wording; the last comes close to the third.
const char* const kChatter[] = {"Ann says: nice shot", "Bob joined the game",
                                "Server: round over",
                                "Cy hit Dee with a stone"};

enum class batchKind { none, touch, few, thousands, partial, rotate };

const char* nameOf(batchKind kind) {
  switch (kind) {
    case batchKind::none:
      return "none";
    case batchKind::touch:
      return "touch";
    case batchKind::few:
      return "few";
    case batchKind::thousands:
      return "thousands";
    case batchKind::partial:
      return "partial";
    case batchKind::rotate:
      return "rotate";
  }
  return "?";
}

struct logLine {
  std::string text;  // without its newline
  std::optional<std::pair<std::string, std::string>> kill;  // killer, victim
};

// Writes the server log and keeps the truth: every kill line of every log,
// counted once when its newline is written. It also knows what the program
// remembers of the log (its count of complete lines and the last of them),
// so that it never writes a new log that the program would take for the old.
class logGenerator {
 public:
  explicit logGenerator(uint32_t seed) : random(seed) {}

  batchKind nextKind() {
    int roll = pick(0, 99);
    if (roll < 8) return batchKind::none;
    if (roll < 16) return batchKind::touch;
    if (roll < 60) return batchKind::few;
    if (roll < 68) return batchKind::thousands;
    if (roll < 88) return batchKind::partial;
    return batchKind::rotate;
  }

  // Writes one batch; false when the log was left as it was (no new date).
  bool write(batchKind kind) {
    switch (kind) {
      case batchKind::none:
        return false;
      case batchKind::touch:
        return true;
      case batchKind::few:
        append(finishPartial(), pick(1, 20), false);
        return true;
      case batchKind::thousands:
        append(finishPartial(), pick(1000, 4000), false);
        return true;
      case batchKind::partial:
        append(finishPartial(), pick(0, 5), true);
        return true;
      case batchKind::rotate:
        rotate();
        return true;
    }
    return false;
  }

  const scoreTable& truth() const { return counted; }
  int64_t lineCount() const { return count; }
  const std::string& lastLine() const { return last; }
  int64_t kills() const { return killCount; }

 private:
  int pick(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  }

  std::string spelling(const char* name) {
    std::string text = name;
    int variant = pick(0, 3);
    for (char& c : text) {
      if (variant == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (variant == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
  }

  logLine nextLine() {
    if (pick(0, 4) == 0) return {kChatter[pick(0, 3)], std::nullopt};
    constexpr int kLast = static_cast<int>(std::size(kPlayers)) - 1;
    std::string killer = spelling(kPlayers[pick(0, kLast)]);
    std::string victim = spelling(kPlayers[pick(0, kLast)]);
    return {scores::killLine(pick(0, 2), killer, victim),
            std::make_pair(killer, victim)};
  }

  // A line is counted once its newline is in the log.
  void completed(const logLine& line) {
    ++count;
    last = line.text;
    if (line.kill) {
      scores::credit(counted, line.kill->first, line.kill->second);
      ++killCount;
    }
  }

  std::string lines(int number) {
    std::string text;
    for (int i = 0; i < number; ++i) {
      logLine line = nextLine();
      text += line.text + "\n";
      completed(line);
    }
    return text;
  }

  // The first part of a line, cut anywhere up to just before its newline.
  std::string startPartial() {
    logLine line = nextLine();
    size_t cut =
        static_cast<size_t>(pick(1, static_cast<int>(line.text.size())));
    std::string written = line.text.substr(0, cut);
    partialRest = line.text.substr(cut) + "\n";
    partial = std::move(line);
    return written;
  }

  std::string finishPartial() {
    if (!partial) return "";
    completed(*partial);
    partial.reset();
    return std::exchange(partialRest, "");
  }

  // Appends "text", then "number" new lines, then maybe an unfinished line.
  void append(std::string text, int number, bool unfinished) {
    text += lines(number);
    if (unfinished) text += startPartial();
    appendFile("server.log", text);
  }

  // The old log goes aside and a new one, maybe empty, maybe ending in an
  // unfinished line, takes its place; the unfinished line of the old log is
  // never finished.
  void rotate() {
    const int64_t remembered = count;
    const std::string rememberedLast = last.substr(0, 99);
    std::rename("server.log", "server.log.1");
    partial.reset();
    partialRest.clear();
    count = 0;
    last.clear();

    std::vector<logLine> fresh;
    for (int i = pick(0, 30); i > 0; --i) fresh.push_back(nextLine());
    // A new log whose line at the remembered count begins with the
    // remembered last line is taken for the old one, read on from there.
    if (remembered >= 1 && static_cast<int64_t>(fresh.size()) >= remembered &&
        fresh[remembered - 1].text.starts_with(rememberedLast)) {
      fresh[remembered - 1] = {
          "Server: new log " + std::to_string(++logs) + ".", std::nullopt};
    }
    std::string text;
    for (const logLine& line : fresh) {
      text += line.text + "\n";
      completed(line);
    }
    if (pick(0, 3) == 0) text += startPartial();
    writeFile("server.log", text);
  }

  std::mt19937 random;
  scoreTable counted;
  int64_t count = 0;  // complete lines in the current log
  std::string last;   // the last of them
  int64_t killCount = 0;
  int logs = 0;
  std::optional<logLine> partial;  // the unfinished last line, if any
  std::string partialRest;         // what finishes it, with its newline
};

class soakTest : public tempDirTest {};

TEST_F(soakTest, EveryKillIsCountedOnceAcrossRuns) {
  writeSection();
  writeFile("server.log", "");
  logGenerator generator(20251215);
  datedLog log;
  int rotations = 0, partials = 0, scans = 0;

  for (int run = 1; run <= kRuns; ++run) {
    batchKind kind = run == 1 ? batchKind::few : generator.nextKind();
    SCOPED_TRACE("run " + std::to_string(run) + " after a batch \"" +
                 nameOf(kind) + "\"");
    if (generator.write(kind)) {
      log.touch();
      ++scans;
    }
    rotations += kind == batchKind::rotate;
    partials += kind == batchKind::partial;

    runResult result = runBinary(PROGRAM_PATH, {});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    ASSERT_TRUE(scores::listHolds("master.txt", generator.truth()));
    ASSERT_TRUE(scores::listHolds("daily.txt", generator.truth()));
    ASSERT_EQ(
        statusText(generator.lineCount(), log.time(), generator.lastLine()),
        readFile("status.txt"));
  }
  EXPECT_GT(rotations, 0);
  EXPECT_GT(partials, 0);
  std::printf(
      "soaked %d runs (%d scans, %d new logs, %d unfinished lines), "
      "%lld kills\n",
      kRuns, scans, rotations, partials,
      static_cast<long long>(generator.kills()));
}

}  // namespace
