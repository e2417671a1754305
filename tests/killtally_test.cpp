// The kills of a scan summed for the database: the sums and streaks of a
// tally, a tally appended to another, and a scan's tally, whole or in
// halves, through the name rules.
#include "killtally.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errorlog.h"
#include "killmsg.h"
#include "logset.h"
#include "namerules.h"
#include "players.h"
#include "serverlog.h"
#include "testutil.h"

namespace {

// A log is read in two halves only from this size on: never, in a test.
constexpr int64_t kNeverSplit = int64_t{1} << 40;

// Everything a tally holds, as text: the lines and kills, then each player
// in number order as "name k/d h lead/trail/best" ("+" once it died), then
// the sorted rows by weapon and by victim, with names for numbers.
std::vector<std::string> shown(const killTally& tally) {
  const auto& players = tally.playerNames();
  const auto& weapons = tally.weaponNames();
  std::vector<std::string> rows = {std::to_string(tally.lines()) + " lines " +
                                   std::to_string(tally.kills()) + " kills"};
  for (size_t i = 0; i < players.size(); ++i) {
    const tallyPlayer& p = tally.byPlayer()[i];
    rows.push_back(
        players[i] + " " + std::to_string(p.kills) + "/" +
        std::to_string(p.deaths) + " " + std::to_string(p.headshots) + " " +
        std::to_string(p.leadingKills) + "/" + std::to_string(p.trailingKills) +
        "/" + std::to_string(p.bestInside) + (p.died ? "+" : ""));
  }
  std::vector<std::string> keyed;
  tally.forEachWeapon(
      [&](killTally::id player, killTally::id weapon, const tallyWeapon& used) {
        keyed.push_back(players[player] + " with " + weapons[weapon] + " " +
                        std::to_string(used.kills) + "/" +
                        std::to_string(used.deaths) + " " +
                        std::to_string(used.headshots));
      });
  tally.forEachVictim(
      [&](killTally::id killer, killTally::id victim, int64_t count) {
        keyed.push_back(players[killer] + " killed " + players[victim] + " " +
                        std::to_string(count));
      });
  std::sort(keyed.begin(), keyed.end());
  rows.insert(rows.end(), keyed.begin(), keyed.end());
  return rows;
}

// One kill line for a tally: names, none for "".
struct kill {
  std::string killer, victim, weapon;
  bool headshot = false;
};

void addAll(killTally& tally, const std::vector<kill>& kills, size_t from,
            size_t to) {
  auto number = [&](const std::string& name, bool isWeapon) {
    if (name.empty()) return killTally::kNone;
    return isWeapon ? tally.weapon(name) : tally.player(name);
  };
  for (size_t i = from; i < to; ++i) {
    const kill& k = kills[i];
    // The victim first: numbers need not follow the order of the names.
    const killTally::id victim = number(k.victim, false);
    tally.add(number(k.killer, false), victim, number(k.weapon, true),
              k.headshot);
  }
}

const std::vector<kill> kSomeKills = {
    {"Ann", "Bob", "rail", true}, {"Ann", "Cy", "rail"},
    {"", "Ann", "lava"},          {"Bob", "Ann", "shotgun", true},
    {"Ann", "Bob", ""},           {"Ann", "Bob", "rail"},
    {"Cy", "", "rail"},           {"Cy", "Bob", "shotgun"},
    {"Ann", "Ann", "rocket"},     {"Bob", "Cy", "rail", true},
    {"Bob", "Cy", "rail"},        {"Bob", "Ann", "rail"},
};

TEST(killTallyTest, SumsAndStreaksOfKillsInLogOrder) {
  killTally tally;
  addAll(tally, kSomeKills, 0, kSomeKills.size());
  // Ann: two kills before her first death, three after her second up to
  // her suicide, which ends the streak it adds to; Bob: none before his
  // first death, one between his first and second, three since his last.
  EXPECT_EQ((std::vector<std::string>{
                "12 lines 11 kills",
                "Bob 4/4 2 0/3/1+",
                "Ann 5/4 1 2/0/3+",
                "Cy 2/3 0 0/0/2+",
                "Ann killed Ann 1",
                "Ann killed Bob 3",
                "Ann killed Cy 1",
                "Ann with lava 0/1 0",
                "Ann with rail 3/1 1",
                "Ann with rocket 1/1 0",
                "Ann with shotgun 0/1 0",
                "Bob killed Ann 2",
                "Bob killed Cy 2",
                "Bob with rail 3/2 1",
                "Bob with shotgun 1/1 1",
                "Cy killed Bob 1",
                "Cy with rail 1/3 0",
                "Cy with shotgun 1/0 0",
            }),
            shown(tally));
}

// Whatever line the second tally begins at, appending it gives what one
// tally of every line gives; names given for its players decide whom its
// figures join.
TEST(killTallyTest, AppendingALaterTallyEqualsAddingItsLines) {
  killTally whole;
  addAll(whole, kSomeKills, 0, kSomeKills.size());
  for (size_t seam = 0; seam <= kSomeKills.size(); ++seam) {
    SCOPED_TRACE(testing::Message() << "second tally from line " << seam);
    killTally first;
    killTally second;
    addAll(first, kSomeKills, 0, seam);
    addAll(second, kSomeKills, seam, kSomeKills.size());
    first.append(second);
    EXPECT_EQ(shown(whole), shown(first));
  }
  killTally renamed;
  killTally later;
  addAll(renamed, {{"Ann", "Bob", "rail"}}, 0, 1);
  addAll(later, {{"ann", "Dee", "rail"}, {"Dee", "ann", ""}}, 0, 2);
  // The later tally numbered Dee first.
  const std::vector<std::string> names = {"Bob", "Ann"};
  killTally empty;
  killTally copied = later;
  empty.append(std::move(copied), &names);
  // Moved whole into an empty tally, under the names given.
  EXPECT_EQ((std::vector<std::string>{"2 lines 2 kills", "Bob 1/1 0 0/1/0+",
                                      "Ann 1/1 0 1/0/0+", "Ann killed Bob 1",
                                      "Ann with rail 1/0 0", "Bob killed Ann 1",
                                      "Bob with rail 0/1 0"}),
            shown(empty));
  renamed.append(later, &names);
  EXPECT_EQ((std::vector<std::string>{"3 lines 3 kills", "Bob 1/2 0 0/1/0+",
                                      "Ann 2/1 0 2/0/0+", "Ann killed Bob 2",
                                      "Ann with rail 2/0 0", "Bob killed Ann 1",
                                      "Bob with rail 0/2 0"}),
            shown(renamed));
}

// Thousands of pairs, as a busy server gives: every pair keeps its own
// count through the sums' growth and through an append.
TEST(killTallyTest, KeepsEveryPairOfAManyPlayerLog) {
  std::map<std::pair<std::string, std::string>, int64_t> expected;
  std::vector<kill> kills;
  uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245 + 12345;
    const std::string killer = "P" + std::to_string(state % 300);
    const std::string victim = "P" + std::to_string((state >> 12) % 300);
    kills.push_back({killer, victim, "w" + std::to_string(state >> 28)});
    ++expected[{killer, victim}];
  }
  killTally first;
  killTally second;
  addAll(first, kills, 0, kills.size() / 3);
  addAll(second, kills, kills.size() / 3, kills.size());
  first.append(second);
  std::map<std::pair<std::string, std::string>, int64_t> found;
  const auto& names = first.playerNames();
  first.forEachVictim(
      [&](killTally::id killer, killTally::id victim, int64_t count) {
        found[{names[killer], names[victim]}] = count;
      });
  EXPECT_EQ(expected, found);
  int64_t weaponKills = 0;
  first.forEachWeapon(
      [&](killTally::id, killTally::id, const tallyWeapon& used) {
        weaponKills += used.kills;
      });
  EXPECT_EQ(static_cast<int64_t>(kills.size()), weaponKills);
}

// The sums go from matrices to keyed sums as players and weapons grow
// past the matrices' room, and a pair's count past a byte carries: each
// case, in one tally or appended at any seam (a small tally taking a large
// one, a large one a small one), keeps every figure.
TEST(killTallyTest, KeepsEveryFigureInMatricesAndKeyedSums) {
  struct sizes {
    int players, weapons, repeats;
    bool denseVictims, denseWeapons;
  };
  const sizes cases[] = {
      {3, 2, 255, true, true},      {3, 2, 256, true, true},
      {3, 2, 513, true, true},      {3, 2, 400, true, true},
      {5000, 3, 1, false, true},    {2100, 300, 1, true, false},
      {5000, 300, 2, false, false},
  };
  for (const sizes& c : cases) {
    SCOPED_TRACE(testing::Message() << c.players << " players, " << c.weapons
                                    << " weapons, " << c.repeats << " times");
    std::vector<kill> kills;
    for (int round = 0; round < c.repeats; ++round) {
      for (int i = 0; i < c.players; ++i) {
        kills.push_back({"P" + std::to_string(i),
                         "P" + std::to_string((i * 7 + 1) % c.players),
                         "w" + std::to_string(i % c.weapons), i % 2 == 0});
      }
    }
    killTally whole;
    addAll(whole, kills, 0, kills.size());
    EXPECT_EQ(c.denseVictims, whole.denseVictims());
    EXPECT_EQ(c.denseWeapons, whole.denseWeapons());
    const std::vector<std::string> expected = shown(whole);
    EXPECT_EQ(c.players, whole.pairs());
    const int64_t each =
        whole.victimKills(whole.player("P0"), whole.player("P1"));
    EXPECT_EQ(c.repeats, each);
    killTally moved;
    killTally source;
    addAll(source, kills, 0, kills.size());
    moved.append(std::move(source));
    EXPECT_EQ(expected, shown(moved)) << "moved into an empty tally";
    for (const size_t seam : {size_t{1}, kills.size() / 2, kills.size() - 1}) {
      killTally first;
      killTally second;
      addAll(first, kills, 0, seam);
      addAll(second, kills, seam, kills.size());
      first.append(second);
      EXPECT_EQ(expected, shown(first)) << "seam at " << seam;
      // Tallies that share their cells, as a scan's parts do, add their
      // matrices row by row, with the counts that wrap at the seam.
      const auto cells = std::make_shared<tallyCells>();
      killTally sharing(cells);
      killTally after(cells);
      addAll(sharing, kills, 0, seam);
      addAll(after, kills, seam, kills.size());
      sharing.append(after);
      EXPECT_EQ(expected, shown(sharing)) << "cells shared, seam at " << seam;
    }
  }
}

// --- a scan's tally ------------------------------------------------------

// scan(): scans "log" through the name rules into lists whose master list
// already holds "aNN", whole or in two halves, rating kills when asked and
// into a tally when given one; the clock stands still. Hands back the
// lists' players ("name kills/deaths rating@seen"), then the status.
class scanTallyTest : public tempDirTest {
 protected:
  std::vector<std::string> scan(const std::string& log, bool split,
                                bool sideThread, killTally* tally,
                                bool rate = false) {
    writeFile("msg.txt",
              "[name1] defeated [name2] with [weapon] [headshot]\n"
              "[name1] defeated [name2]\n"
              "[name2] died by [weapon]\n");
    writeFile("log.txt", log);
    // The status file keeps the log's time: the same in every scan.
    EXPECT_TRUE(setModificationTime("log.txt", standingClock()));
    writeFile("status.txt", "");
    writeFile("master.txt", "Dec 14 2025\naNN:2:0:1\n");
    const nameRules rules = rulesOf("bot.*\n", "Big Bob\tbob\tBobby\n");
    killMsg templates("msg.txt");
    playerList master;
    playerList daily;
    master.load("master.txt", INT32_MAX);
    serverLog server("log.txt", "status.txt");
    server.setSplitBytesForTesting(split ? 1 : kNeverSplit);
    if (!sideThread) server.setNoThreadForTesting();
    server.tallyKills(tally);
    server.rateKills(rate);
    setTimeSourceForTesting(standingClock);
    server.process(templates, master, daily, nullptr, &rules);
    setTimeSourceForTesting(nullptr);
    std::vector<std::string> rows;
    for (const playerList* list : {&master, &daily}) {
      for (const playerRecord* p = list->first(); p != nullptr; p = p->next) {
        rows.push_back(
            std::string(p->nameText()) + " " + std::to_string(p->kills) + "/" +
            std::to_string(p->deaths) + " " + std::to_string(p->rating) + "@" +
            std::to_string(p->lastSeen));
      }
      rows.push_back("--");
    }
    rows.push_back(server.pendingStatus().content());
    return rows;
  }
  std::vector<std::string> tallied(const std::string& log, bool split,
                                   bool sideThread) {
    killTally tally;
    scan(log, split, sideThread, &tally);
    return shown(tally);
  }
  static std::time_t standingClock() { return 1765781234; }
};

const std::string kLongName(50, 'Z');
const std::string kKills =
    "Ann defeated Cy with rail headshot\n"
    "ann defeated bob\n"  // the list's aNN; Big Bob by the alias
    "Cy defeated Bot1\n"  // an ignored name: not added
    "Ann joined the game\n"
    "Ann defeated Cy\r\n"
    "Cy died by lava\n"  // a death alone
    "BOBBY defeated Ann with Shotgun\n"
    "Ann defeated Big Bob\n"
    "Ann defeated Cy\n"
    "Cy defeated Ann\n"
    "Ann died by\n"
    "Ann defeated Cy with rail\n" +
    kLongName + " defeated Cy\n";

// The log after "before" lines that match nothing and before the rest of
// them: as "before" goes up to paddingLines(), the middle of the log moves
// over each of its lines.
size_t paddingLines() { return kKills.size() / 2 + 2; }
std::string paddedKills(size_t before) {
  std::string padding;
  for (size_t i = 0; i < paddingLines(); ++i) padding += "x\n";
  return padding.substr(0, 2 * before) + kKills + padding.substr(2 * before);
}

// Every kill line that credits anybody, with the weapon its template
// places, in log order: the same whole, in halves side by side, or in
// halves one after the other.
TEST_F(scanTallyTest, AddsEachCreditingKillLineWithTheListsNames) {
  const std::string longName = kLongName.substr(0, kMaxNameLength);
  const std::vector<std::string> expected = {
      "11 lines 9 kills",
      "aNN 6/3 1 3/1/2+",
      "Cy 1/6 0 0/0/1+",
      "Big Bob 1/2 0 0/0/1+",
      longName + " 1/0 0 1/1/0",
      "Big Bob killed aNN 1",
      "Big Bob with Shotgun 1/0 0",
      "Cy killed aNN 1",
      "Cy with lava 0/1 0",
      "Cy with rail 0/2 0",
      longName + " killed Cy 1",
      "aNN killed Big Bob 2",
      "aNN killed Cy 4",
      "aNN with Shotgun 0/1 0",
      "aNN with rail 2/0 1",
  };
  EXPECT_EQ(expected, tallied(kKills, false, true));
  for (size_t before = 0; before <= paddingLines(); ++before) {
    SCOPED_TRACE(testing::Message() << before << " lines before");
    EXPECT_EQ(expected, tallied(paddedKills(before), true, true));
    EXPECT_EQ(expected, tallied(paddedKills(before), true, false));
  }
}

// A tally changes nothing else: the lists, their ratings and the status
// are those of a scan without one, whole or in halves.
TEST_F(scanTallyTest, LeavesTheListsAsAScanWithoutATally) {
  for (const bool split : {false, true}) {
    for (size_t before = 0; before <= paddingLines(); before += 3) {
      SCOPED_TRACE(testing::Message()
                   << before << " lines before, split " << split);
      const std::string log = paddedKills(before);
      killTally tally;
      const std::vector<std::string> plain =
          scan(log, split, true, nullptr, true);
      EXPECT_EQ(plain, scan(log, split, true, &tally, true));
      EXPECT_EQ(9, tally.kills());
    }
  }
}

// A Logs section's files go to the tally in the order they are read.
TEST_F(scanTallyTest, AddsTheKillLinesOfALogSetInReadingOrder) {
  writeFile("msg.txt", "[name1] defeated [name2] with [weapon]\n");
  writeFile("a.log", "Ann defeated Bob with rail\nBob defeated Ann with axe\n");
  writeFile("b.log", "Ann defeated Bob with axe\n");
  ASSERT_TRUE(setModificationTime("a.log", 1765781000));
  ASSERT_TRUE(setModificationTime("b.log", 1765782000));
  killMsg templates("msg.txt");
  playerList master;
  playerList daily;
  killTally tally;
  logSet files({"*.log"}, "set.status");
  files.tallyKills(&tally);
  files.process(templates, master, daily);
  EXPECT_EQ(
      (std::vector<std::string>{
          "3 lines 3 kills", "Ann 2/1 0 1/1/0+", "Bob 1/2 0 0/0/1+",
          "Ann killed Bob 2", "Ann with axe 1/1 0", "Ann with rail 1/0 0",
          "Bob killed Ann 1", "Bob with axe 1/1 0", "Bob with rail 0/1 0"}),
      shown(tally));
}

// Files read side by side in several batches give the tally of one read
// in turn: each batch's sums are held by folded name until the flush names
// them by the master records, whose spelling is the first credited one.
TEST_F(scanTallyTest, ASetReadInBatchesTalliesAsOneReadInTurn) {
  writeFile("msg.txt", "[name1] defeated [name2] with [weapon]\n");
  const char* names[] = {"Ann", "bob", "Cy Two", "^1Dee", "ANN", "Bob"};
  std::string all;
  for (int file = 0; file < 40; ++file) {
    std::string lines;
    for (int line = 0; line < 12; ++line) {
      const int k = (file * 7 + line * 3) % 6;
      const int v = (file + line * 5 + 1) % 6;
      if (k % 3 == v % 3) continue;  // Ann and ANN are one player
      lines += std::string(names[k]) + " defeated " + names[v] + " with " +
               (line % 4 == 0 ? "rail" : "axe") + "\r\n";
    }
    char path[32];
    std::snprintf(path, sizeof path, "f%03d.log", file);
    writeFile(path, lines);
    all += lines;
    ASSERT_TRUE(setModificationTime(path, 1765781000 + file));
  }
  killMsg templates("msg.txt");
  // The reference: one Log of the files' lines, in the set's order.
  const std::vector<std::string> whole = [&] {
    writeFile("all.txt", all);
    playerList master;
    playerList daily;
    killTally tally;
    serverLog server("all.txt", "all.status");
    server.setSplitBytesForTesting(kNeverSplit);
    server.tallyKills(&tally);
    server.process(templates, master, daily);
    return shown(tally);
  }();
  const auto tallyOf = [&](int parts, const std::string& status) {
    playerList master;
    playerList daily;
    killTally tally;
    logSet files({"*.log"}, status);
    files.setPartsForTesting(parts);
    files.tallyKills(&tally);
    files.process(templates, master, daily);
    return shown(tally);
  };
  EXPECT_GT(whole.size(), 10u);
  for (const int parts : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << parts << " at once");
    EXPECT_EQ(whole, tallyOf(parts, "set" + std::to_string(parts) + ".status"));
  }
}

}  // namespace
