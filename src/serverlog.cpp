// The scan of the server log: skip the lines counted before, match the new
// ones against the kill-message templates, credit the kills.
//
// The log is plain text that the game server keeps appending to:
//
//   Ann joined the game
//   Ann defeated Bob
//   Bob says: again!
//
// It is read in pieces of at most 9999 characters (a longer line counts as
// several lines), of which the first 100 take part in matching. How far it
// was read is a count of lines kept in the status file; every run reads the
// log from its top, skips that many lines and checks that the last of them
// still begins with the text saved for it, else it starts over.
#include <algorithm>
#include <optional>

#include "errorlog.h"
#include "logscan.h"
#include "players.h"
#include "rewrite.h"

serverLog::serverLog(const std::string& log, const std::string& statusFile)
    : logPath(log), statusPath(statusFile) {
  if (!logFile.open(logPath)) {
    fatalError("Error opening " + logPath, echoToOutput::yes);
  }
}

void serverLog::process(const killMsg& templates, playerList& master,
                        playerList& daily, rewriteRules* rules) {
  // Lines that arrive in this second or later may be missed by the scan.
  const std::time_t scanStart = currentTime();
  myLog memory;
  lineLength = 0;
  lineCount = 0;
  previousCount = 0;
  memory.open(logPath, statusPath, previousCount);
  // An unchanged log is not read; the status file stays as it is.
  if (!memory.logChanged()) return;

  if (previousCount >= 1) {
    // The lines before the N-th are only counted; the N-th is read.
    size_t before = static_cast<size_t>(previousCount) - 1;
    bool reached =
        logFile.skip(before, kLogPieceLength) == before && readLine();
    // A log that ended early, or whose line at the stored count is not the
    // one saved, was cut back or replaced: every line counts again.
    if (!reached || !memory.isLastLine(line())) {
      // A log that cannot seek back is not a regular file; it is read on.
      logFile.rewind();
      previousCount = 0;
      lineLength = 0;
    }
  } else {
    previousCount = 0;
  }

  lineCount = previousCount;
  while (readLine()) {
    ++lineCount;
    std::string_view text = fullLine;
    if (rules != nullptr) {
      // The rules see the whole line as read; a dropped line is only counted.
      std::optional<std::string_view> rewritten = rules->apply(text);
      if (!rewritten) continue;
      text = *rewritten;
    }
    if (std::optional<killMatch> match = matchLine(templates, text)) {
      attribute(*match, master, daily);
    }
  }
  memory.save(lineCount, line(), scanStart, status);
}

bool serverLog::readLine() {
  std::string_view piece;
  if (!logFile.next(kLogPieceLength, piece)) return false;
  if (piece.back() == '\n') {
    piece.remove_suffix(1);
  } else if (!logFile.lineCompletes()) {
    // The server has not finished this line yet; a later run reads it whole.
    return false;
  }
  fullLine = piece;
  lineLength = std::min(piece.size(), kLogLineLength);
  std::copy_n(piece.data(), lineLength, lineText);
  return true;
}

void serverLog::attribute(const killMatch& match, playerList& master,
                          playerList& daily) {
  // The killer is credited before the victim; empty names count as names.
  std::optional<std::string_view> killer = match.killer();
  std::optional<std::string_view> victim = match.victim();
  // Each name goes to both lists: it is cut and hashed once, not per list.
  std::optional<playerKey> killerKey;
  std::optional<playerKey> victimKey;
  if (killer) killerKey = playerList::keyOf(*killer);
  if (victim) victimKey = playerList::keyOf(*victim);
  for (playerList* players : {&master, &daily}) {
    if (killerKey) players->credit(*killerKey, 0, 1);
    if (victimKey) players->credit(*victimKey, 1, 0);
  }
}
