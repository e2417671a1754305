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
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "errorlog.h"
#include "logscan.h"
#include "players.h"
#include "rewrite.h"

// The credits of one scan, by a name's spelling as it stands in the log.
//
// A log names few players, again and again, and crediting each name of each
// kill line in both lists (fold, hash, look up, update two records) cost more
// than matching the line. Here a spelling is hashed as it stands and leads
// to a small entry that counts its credits; only the first credit of a
// spelling goes to the lists at once, so that a new player takes its place
// in them in log order. When the scan ends, every entry's counts go to its
// two records (see flush).
class creditCache {
 public:
  creditCache() : slots(kFirstSlots, 0), mask(kFirstSlots - 1) {}

  // Credits "name" with "deaths" and "kills" at "now" to "master" and
  // "daily", in this order.
  void credit(std::string_view name, int32_t deaths, int32_t kills,
              uint32_t now, playerList& master, playerList& daily) {
    name = cutName(name);
    ++sequence;
    const uint64_t hash = hashOf(name);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    if (2 * (entries.size() + 1) > slots.size()) grow();
    size_t slot = hash & mask;
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      if (static_cast<uint32_t>(slots[slot] >> 32) != tag) continue;
      entry& known = entries[static_cast<uint32_t>(slots[slot]) - 1];
      if (known.spelling() != name) continue;
      known.kills += kills;
      known.deaths += deaths;
      known.lastNow = now;
      known.lastSequence = sequence;
      return;
    }
    // First met: credited at once, cut and hashed once for both lists.
    const playerKey key = playerList::keyOf(name);
    entry& made = entries.emplace_back();
    made.master = master.creditAndFind(key, deaths, kills, now);
    made.daily = daily.creditAndFind(key, deaths, kills, now);
    made.lastNow = now;
    made.lastSequence = sequence;
    made.length = static_cast<uint8_t>(name.size());
    std::memcpy(made.name, name.data(), name.size());
    slots[slot] = uint64_t{tag} << 32 | entries.size();
  }

  // Adds the counted credits to the records and stamps each with the time
  // of its last credit, as crediting each time would have left them. A
  // record that several spellings lead to takes the time of the latest.
  void flush(playerList& master, playerList& daily) {
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) {
                return a.lastSequence < b.lastSequence;
              });
    for (const entry& counted : entries) {
      master.creditRecord(*counted.master, counted.deaths, counted.kills,
                          counted.lastNow);
      daily.creditRecord(*counted.daily, counted.deaths, counted.kills,
                         counted.lastNow);
    }
    entries.clear();
  }

 private:
  struct entry {
    playerRecord* master = nullptr;
    playerRecord* daily = nullptr;
    int64_t kills = 0;  // credits after the first
    int64_t deaths = 0;
    uint64_t lastSequence = 0;  // which credit of the scan was the last
    uint32_t lastNow = 0;
    uint8_t length = 0;
    char name[kMaxNameLength] = {};
    std::string_view spelling() const { return {name, length}; }
  };
  static_assert(kMaxNameLength <= UINT8_MAX);
  static constexpr size_t kFirstSlots = 1024;

  // Keyed: names come from the game, and a player who could choose names
  // that collide would make every credit walk them all.
  static uint64_t hashOf(std::string_view name) { return spellingHash(name); }

  void grow() {
    slots.assign(2 * slots.size(), 0);
    mask = slots.size() - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint64_t hash = hashOf(entries[i].spelling());
      size_t slot = hash & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = (hash >> 32) << 32 | (i + 1);
    }
  }

  // A slot holds the high half of a spelling's hash and its entry's number
  // counted from 1; 0 is a free slot. A power of two of them, at most half
  // used.
  std::vector<uint64_t> slots;
  size_t mask;
  std::vector<entry> entries;
  uint64_t sequence = 0;
};

namespace {

// Copies "count" bytes, at most kLogLineLength, in blocks of fixed sizes
// that overlap at the end. Every line of the log is copied: a copy of a
// length unknown to the compiler became a string instruction whose start-up
// took longer than matching the line.
void copyShort(char* to, const char* from, size_t count) {
  auto block = [&](size_t at, auto size) {
    std::memcpy(to + at, from + at, decltype(size)::value);
  };
  using sixteen = std::integral_constant<size_t, 16>;
  using eight = std::integral_constant<size_t, 8>;
  using four = std::integral_constant<size_t, 4>;
  if (count >= 16) {
    for (size_t at = 0; at + 16 < count; at += 16) block(at, sixteen());
    block(count - 16, sixteen());
  } else if (count >= 8) {
    block(0, eight());
    block(count - 8, eight());
  } else if (count >= 4) {
    block(0, four());
    block(count - 4, four());
  } else {
    for (size_t at = 0; at < count; ++at) to[at] = from[at];
  }
}

}  // namespace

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
  creditCache credits;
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
      attribute(*match, master, daily, credits);
    }
  }
  credits.flush(master, daily);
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
  copyShort(lineText, piece.data(), lineLength);
  return true;
}

void serverLog::attribute(const killMatch& match, playerList& master,
                          playerList& daily, creditCache& credits) {
  // The killer is credited before the victim; empty names count as names.
  const auto now = static_cast<uint32_t>(currentTime());
  if (std::optional<std::string_view> killer = match.killer()) {
    credits.credit(*killer, 0, 1, now, master, daily);
  }
  if (std::optional<std::string_view> victim = match.victim()) {
    credits.credit(*victim, 1, 0, now, master, daily);
  }
}
