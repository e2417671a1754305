// What a check finds in what a scan credited: new lines that gave no kill,
// and new names that hold part of the lines' fixed text (a time stamp, the
// wording before the killer) because the templates read it into them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checkfindings.h"
#include "config.h"
#include "killmsg.h"
#include "players.h"
#include "serverlog.h"

// Fewest new lines over which a check judges what they credited: a short
// log may well hold no kill, or only players met for the first time.
constexpr int64_t kLinesJudged = 100;

// True when the scan read at least kLinesJudged new lines and none of them
// was a kill line.
bool creditedNoKill(const scanFigures& figures);

// The warning about new lines that credited no kill (see creditedNoKill),
// with its likely cause: rules that dropped every line, templates of a game
// profile (they hold tabs, which only its rules write) read without its
// rules, or templates that fit no line.
void checkNoKill(const configSettings& settings, const killMsg& templates,
                 const scanFigures& figures, sectionBlock& block);

// True when "name" holds a time of day or of a game clock ("0:12",
// "12:34:56") or a date ("2026-12-15", "12/15/2026", "15.12.2026").
bool holdsTimeStamp(std::string_view name);

// What the new names of a scan say about the templates.
struct newNameFinding {
  enum class shape {
    none,
    timeStamps,   // at least 5 of them, and a tenth, hold a time stamp
    wording,      // at least 5, and over half, begin with "wording"
    manyPlayers,  // more new players than kill lines, over kLinesJudged lines
  };
  shape found = shape::none;
  int64_t shaped = 0;   // the new names of that shape (all, for manyPlayers)
  std::string wording;  // the text those names begin with, for wording
  std::vector<std::string> examples;  // the first three names of the shape
};

// Judges "names", the names a scan of "newLines" new lines with "killLines"
// kill lines added to the master list, in the order they were added. A
// shared first word counts as wording when it has 3 characters or more and
// ends in ":" (a label, as in "Kill:"), or when the names that share it
// share the next word too: a clan tag or "Player 2" shares one word only.
newNameFinding judgeNewNames(const std::vector<std::string_view>& names,
                             int64_t killLines, int64_t newLines);

// The records of "players", sorted by address: what namesAddedSince
// compares with.
std::vector<const playerRecord*> recordsOf(const playerList& players);

// The names of the records of "players" that "before" (from recordsOf)
// does not hold, in list order; valid while the records are.
std::vector<std::string_view> namesAddedSince(
    const playerList& players, const std::vector<const playerRecord*>& before);

// The warning about "names", the names the scan with "figures" added to the
// master list, when judgeNewNames finds a shape in them.
void checkNewNames(const std::vector<std::string_view>& names,
                   const scanFigures& figures, sectionBlock& block);
