// The list file: reading a player list from it and rendering it back.
//
// A list file starts with its date line, which is never read as a player,
// followed by one line per player, name, kills, deaths and last-seen time:
//
//   Dec 14 2025
//   Ann:12:3:1765700000
//   bob the great:0:4:1765699000
//
// A line of three fields (no last-seen time) is read too; a line with fewer
// than two colons is passed over. A name may itself hold colons: when a line
// has more than three colons and the last three fields are plain numbers,
// the name is everything before those three fields.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "errorlog.h"
#include "players.h"
#include "textio.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// True for an optional sign followed by one or more digits and nothing else.
bool isPlainNumber(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    text.remove_prefix(1);
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

struct playerLine {
  std::string_view name;
  int32_t kills = 0;
  int32_t deaths = 0;
  int64_t lastSeen = 0;
};

// Reads one player line (without its newline). False when the line has
// fewer than two colons.
bool readPlayerLine(std::string_view line, playerLine& player) {
  size_t first = line.find(':');
  if (first == std::string_view::npos) return false;
  size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return false;

  // A name that holds colons was written in front of three plain numbers.
  size_t last = line.rfind(':');
  size_t beforeLast = line.rfind(':', last - 1);
  size_t thirdFromLast =
      beforeLast > first ? line.rfind(':', beforeLast - 1) : first;
  if (thirdFromLast > first) {
    std::string_view lastSeen = line.substr(last + 1);
    if (!lastSeen.empty() && lastSeen.back() == '\r') lastSeen.remove_suffix(1);
    std::string_view kills =
        line.substr(thirdFromLast + 1, beforeLast - thirdFromLast - 1);
    std::string_view deaths =
        line.substr(beforeLast + 1, last - beforeLast - 1);
    if (isPlainNumber(kills) && isPlainNumber(deaths) &&
        isPlainNumber(lastSeen)) {
      player.name = line.substr(0, thirdFromLast);
      player.kills = parseNumber(kills);
      player.deaths = parseNumber(deaths);
      player.lastSeen = parseWideNumber(lastSeen);
      return true;
    }
  }

  player.name = line.substr(0, first);
  player.kills = parseNumber(line.substr(first + 1, second - first - 1));
  size_t third = line.find(':', second + 1);
  if (third == std::string_view::npos) {
    player.deaths = parseNumber(line.substr(second + 1));
    player.lastSeen = 0;
  } else {
    player.deaths = parseNumber(line.substr(second + 1, third - second - 1));
    // Further colons belong to the last-seen field; reading stops at them.
    player.lastSeen = parseWideNumber(line.substr(third + 1));
  }
  return true;
}

// Writes the decimal digits of "value" at "out"; returns one past them.
char* putNumber(char* out, int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[20];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t count = static_cast<size_t>(digits + sizeof digits - first);
  std::memcpy(out, first, count);
  return out + count;
}

// The longest player line: the name, three numbers and their separators.
constexpr size_t kLongestLine = kMaxNameLength + 11 + 11 + 20 + 4;

// Appends the line of "record" to "content".
void appendPlayer(std::string& content, const playerRecord& record) {
  // One append per line: built on the stack, appended whole.
  char line[kLongestLine];
  char* out = line;
  std::memcpy(out, record.name, record.nameLength);
  out += record.nameLength;
  *out++ = ':';
  out = putNumber(out, record.kills);
  *out++ = ':';
  out = putNumber(out, record.deaths);
  *out++ = ':';
  out = putNumber(out, record.lastSeen);
  *out++ = '\n';
  content.append(line, static_cast<size_t>(out - line));
}

// The date line, with room for "players" lines of a typical length.
std::string startList(int32_t players) {
  std::string content = dateStamp();
  content += '\n';
  content.reserve(content.size() + static_cast<size_t>(players) * 48);
  return content;
}

}  // namespace

void playerList::load(const std::string& path, int32_t expireDays) {
  const int64_t loadTime = currentTime();
  pieceReader reader;
  if (!reader.open(path)) {
    // A missing list file is an empty list, and so, as ever, is a
    // directory, which no list can be written over. Any other failure
    // would have the list written back with only the new kills.
    if (errno == ENOENT || errno == EISDIR) return;
    throw readFailure(path, errno);
  }
  std::string_view piece;
  // The first line is the date line, whatever it holds.
  if (!reader.next(kPieceLength, piece)) return;
  playerLine player;
  while (reader.next(kPieceLength, piece)) {
    // A line with fewer than two colons is no player: passed over.
    if (!readPlayerLine(withoutNewline(piece), player)) continue;
    if (player.lastSeen == 0) player.lastSeen = loadTime;
    // Both times are 64-bit, so expiry holds past 2038 and 2106; a
    // last-seen time in the future gives negative days and keeps the
    // player.
    // A hand-edited time near the ends of the range is as far off as the
    // range allows.
    int64_t elapsedSeconds = 0;
    if (__builtin_sub_overflow(loadTime, player.lastSeen, &elapsedSeconds)) {
      elapsedSeconds = player.lastSeen < 0
                           ? std::numeric_limits<int64_t>::max()
                           : std::numeric_limits<int64_t>::min();
    }
    const int64_t elapsedDays = elapsedSeconds / kSecondsPerDay;
    if (elapsedDays > expireDays) continue;
    add(player.name, {player.kills, player.deaths}, player.lastSeen);
  }
}

void playerList::save(const std::string& path) { stageList(path); }

void playerList::stageList(const std::string& path) {
  std::string content = startList(count);
  for (playerRecord* record = head; record != nullptr; record = record->next) {
    appendPlayer(content, *record);
  }
  stageContent(path, std::move(content));
}

void playerList::stageList(const std::string& path,
                           const std::vector<playerRecord*>& ranked) {
  std::string content = startList(count);
  // Ranked records lie scattered in memory: each is fetched a few lines
  // ahead of its turn.
  constexpr size_t kAhead = 8;
  int32_t rank = 0;
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (i + kAhead < ranked.size()) __builtin_prefetch(ranked[i + kAhead], 1);
    // Players left off the pages take no rank.
    ranked[i]->rank = isShown(*ranked[i]) ? ++rank : 0;
    appendPlayer(content, *ranked[i]);
  }
  stageContent(path, std::move(content));
}

namespace {

fatalError unwritableList(const std::string& path) {
  return {errorKind::cannotWrite, path, "Error opening " + path};
}

}  // namespace

void playerList::stageContent(const std::string& path, std::string content) {
  if (!pending.stage(path, std::move(content))) throw unwritableList(path);
}

void playerList::checkWritable(const std::string& path) {
  if (!couldStage(path)) throw unwritableList(path);
}
