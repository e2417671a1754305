// What the tests of scans read in parts share: a log with real logs' traps,
// and everything a scan leaves that the order of its reads could change.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "errorlog.h"
#include "killmsg.h"
#include "killtally.h"
#include "namerules.h"
#include "players.h"
#include "rewrite.h"
#include "testutil.h"

// The players of "players" in list order, as "name kills/deaths@lastSeen".
inline std::vector<std::string> stampsOf(const playerList& players) {
  std::vector<std::string> shown;
  for (const playerRecord* p = players.first(); p != nullptr; p = p->next) {
    shown.push_back(std::string(p->nameText()) + " " +
                    std::to_string(p->kills) + "/" + std::to_string(p->deaths) +
                    "@" + std::to_string(p->lastSeen));
  }
  return shown;
}

// A log of kill lines among players old and new, with the traps of real
// logs: chat quoting the wording, names with blanks, quotes, colour codes
// and non-UTF-8 bytes, ignored and aliased names, Windows line ends,
// deaths alone, weapons and headshots; and lines that rules remember.
inline std::string partsLog(std::mt19937& random, int lines) {
  const std::vector<std::string> names = {
      "Ann",      "Big Bob", "bob",  "BOBBY", "^1Cy",
      "Mr \"Q\"", "R\xe9mi", "Bot1", "bot2",  "Dee Dee"};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> kind(0, 12);
  std::string log;
  for (int i = 0; i < lines; ++i) {
    // A new player now and then, so that the order of first names counts.
    const std::string killer = i % 7 == 0
                                   ? numbered("P", i)
                                   : names[static_cast<size_t>(pick(random))];
    const std::string victim = names[static_cast<size_t>(pick(random))];
    const std::string end = i % 5 == 0 ? "\r\n" : "\n";
    switch (kind(random)) {
      case 0:
        log += killer + " says: " + victim + " defeated me" + end;
        break;
      case 1:
        log += victim + " died by lava" + end;
        break;
      case 2:
        log += killer + " defeated " + victim + " with rail headshot" + end;
        break;
      case 3:
        log += killer + " defeated " + victim + " with Shotgun" + end;
        break;
      case 4:
        log += "chat: gg " + killer + end;
        break;
      // What rules that only write their memory keep.
      case 10:
        log += "map q3dm" + std::to_string(i % 19) + end;
        break;
      case 11:
        log += "name " + std::to_string(i % 7) + " " + killer + end;
        break;
      case 12:
        log += i % 3 == 0 ? "warmup" + end : "live" + end;
        break;
      default:
        log += killer + " defeated " + victim + end;
    }
  }
  return log;
}

// Everything a scan leaves that the log's order could change: both lists
// with ratings and times, the status, the figures and the tally.
// "scan" is a serverLog or a logSet.
template <typename Scan>
std::vector<std::string> partsResult(const playerList& master,
                                     const playerList& daily, Scan& server,
                                     const killTally& tally) {
  std::vector<std::string> rows;
  for (const playerList* list : {&master, &daily}) {
    for (const std::string& p : stampsOf(*list)) rows.push_back(p);
    for (const playerRecord* p = list->first(); p != nullptr; p = p->next) {
      rows.push_back(std::to_string(p->rating));
    }
  }
  rows.push_back(server.pendingStatus().content());
  const scanFigures& f = server.figures();
  rows.push_back(testing::PrintToString(
      std::vector<int64_t>{f.logLines, f.kills, f.deathsOnly, f.ignored,
                           f.dropped, f.notCredited, f.newPlayers}));
  rows.push_back(testing::PrintToString(f.perTemplate));
  rows.push_back(testing::PrintToString(f.examples));
  for (const rewriteRules::ruleUse& use : f.rules) {
    rows.push_back("rule " + std::to_string(use.matched));
  }
  rows.push_back(std::to_string(tally.lines()) + "/" +
                 std::to_string(tally.kills()));
  for (size_t i = 0; i < tally.playerNames().size(); ++i) {
    const tallyPlayer& p = tally.byPlayer()[i];
    rows.push_back(testing::PrintToString(std::vector<int64_t>{
                       p.kills, p.deaths, p.headshots, p.leadingKills,
                       p.trailingKills, p.bestInside, p.died}) +
                   tally.playerNames()[i]);
  }
  std::map<std::string, int64_t> pairs;
  tally.forEachWeapon(
      [&](killTally::id player, killTally::id weapon, const tallyWeapon& used) {
        pairs[tally.playerNames()[player] + " with " +
              tally.weaponNames()[weapon]] += used.kills * 1000 + used.deaths;
      });
  tally.forEachVictim([&](killTally::id killer, killTally::id victim,
                          int64_t count) {
    pairs[tally.playerNames()[killer] + " on " + tally.playerNames()[victim]] +=
        count;
  });
  rows.push_back(testing::PrintToString(pairs));
  return rows;
}

// Rules that drop chat and colour codes and only write their memory, which
// a log's parts may so read side by side.
inline constexpr char kOnlyWritingRules[] =
    "/^chat/d\n"
    "s/\\^[0-9]//g\n"
    "s/lava/Lava/\n"
    "/^map (\\S+)\\r?$/ store game[map] = $1\n"
    "/^name ([0-9]+) (.*?)\\r?$/ store name[$1] = $2\n"
    "/^warmup/ set warmup\n"
    "/^live/ clear warmup\n"
    "/^(?:map|name|warmup|live)/d\n";

// A clock that stands still, for reads side by side, and one that moves on
// a second each time it is read, for reads in turn.
inline std::time_t partsFixedClock() { return 1000; }
inline std::time_t partsTickingNow = 0;
inline std::time_t partsTickingClock() { return ++partsTickingNow; }

// Scans with "scan" (a serverLog or a logSet, its parts set), with ratings
// (variant 1), a tally (2), "names" (4) and kOnlyWritingRules (8) each on
// or off; read in turn, the clock moves at each read, side by side it
// stands still. What partsResult shows, and what the rules remembered.
template <typename Scan>
std::vector<std::string> partsScan(Scan& scan, int variant, bool sideThread,
                                   const killMsg& templates,
                                   const nameRules& names) {
  std::optional<rewriteRules> rules;
  if ((variant & 8) != 0) {
    std::string error;
    rules.emplace();
    EXPECT_TRUE(rules->compile(kOnlyWritingRules, error)) << error;
  }
  playerList master;
  playerList daily;
  killTally tally;
  if (!sideThread) scan.setNoThreadForTesting();
  scan.rateKills((variant & 1) != 0);
  if ((variant & 2) != 0) scan.tallyKills(&tally);
  scan.countNearMisses();
  partsTickingNow = 0;
  setTimeSourceForTesting(sideThread ? partsFixedClock : partsTickingClock);
  scan.process(templates, master, daily, rules ? &*rules : nullptr,
               (variant & 4) != 0 ? &names : nullptr);
  setTimeSourceForTesting(nullptr);
  std::vector<std::string> result = partsResult(master, daily, scan, tally);
  if (rules) result.push_back(rules->pendingMemory().content());
  return result;
}

// What a failed comparison of partsScan's "variant" is traced with.
inline std::string partsTrace(int variant, int parts, bool sideThread) {
  return "rate " + std::to_string(variant & 1) + ", tally " +
         std::to_string(variant & 2) + ", names " +
         std::to_string(variant & 4) + ", rules " +
         std::to_string(variant & 8) + ", " + std::to_string(parts) +
         " parts, thread " + std::to_string(sideThread);
}
