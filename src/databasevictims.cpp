// The sums by killer and victim packed in rows of victim_sums, their merge
// with a run's, the expiry of victims, and the repacking of the rows of
// version 3.
//
// A row is one killer's kills of the victims whose names' ids lie in one
// block of 256 from first_victim, a multiple of 256; its kills a JSON object
// from each victim's id less first_victim, in decimal and ascending, to the
// pair's kills. The victims 259, 273 and 300 of killer 7, killed 12, 1 and
// 300 times, are the row
//
//   killer 7, first_victim 256, kills {"3":12,"17":1,"44":300}
//
// No other form is written: no blanks, no leading zeros, no entry of no
// kills, no empty object but where an admin made one. A first scan of
// thousands of players makes a row of a few hundred bytes to a few KB in
// place of each few hundred pairs; the view player_victims unpacks them
// with json_each.
#include "databasevictims.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {

// A block's kills by the victims' places in it; 0 for none.
using blockKills = std::array<int64_t, kVictimBlock>;

std::string corruptReason(int64_t killer, int64_t firstVictim) {
  return "corrupt victim_sums row (killer " + std::to_string(killer) +
         ", first_victim " + std::to_string(firstVictim) + ")";
}

// Reads a number of "text" at "at": digits without a leading zero, of at
// most an int64.
bool readNumber(const char*& at, const char* end, int64_t& value) {
  if (at == end || *at < '0' || *at > '9') return false;
  if (*at == '0' && end - at > 1 && at[1] >= '0' && at[1] <= '9') return false;
  const auto [after, problem] = std::from_chars(at, end, value);
  if (problem != std::errc()) return false;
  at = after;
  return true;
}

// Adds the kills of the stored object "text" to "sums"; false when it is
// not of the packed form, or a sum would pass an int64.
bool addStored(std::string_view text, blockKills& sums) {
  const char* at = text.data();
  const char* const end = at + text.size();
  if (at == end || *at++ != '{') return false;
  if (at != end && *at == '}') return at + 1 == end;
  for (int64_t last = -1;;) {
    int64_t place = 0, kills = 0;
    if (at == end || *at++ != '"' || !readNumber(at, end, place) ||
        place <= last || place >= kVictimBlock || end - at < 2 ||
        at[0] != '"' || at[1] != ':') {
      return false;
    }
    at += 2;
    if (!readNumber(at, end, kills) || kills == 0 ||
        __builtin_add_overflow(sums[place], kills, &sums[place]) || at == end) {
      return false;
    }
    last = place;
    const char next = *at++;
    if (next == '}') return at == end;
    if (next != ',') return false;
  }
}

// Each place's key with its colon, `"17":`, in 8 bytes for a copy of one
// size: a first scan writes millions.
struct placeKey {
  char text[8] = {};
  size_t size = 0;
};
constexpr std::array<placeKey, kVictimBlock> kPlaceKeys = [] {
  std::array<placeKey, kVictimBlock> keys{};
  for (int place = 0; place < kVictimBlock; ++place) {
    placeKey& key = keys[place];
    key.text[key.size++] = '"';
    if (place >= 100)
      key.text[key.size++] = static_cast<char>('0' + place / 100);
    if (place >= 10)
      key.text[key.size++] = static_cast<char>('0' + place / 10 % 10);
    key.text[key.size++] = static_cast<char>('0' + place % 10);
    key.text[key.size++] = '"';
    key.text[key.size++] = ':';
  }
  return keys;
}();
static_assert(kPlaceKeys[kVictimBlock - 1].size <= 6,
              "a key of 6 bytes at most");

// Writes the entry of "place" and "kills" (at least 1) at "at", which has
// room for the longest entry and 8 bytes more; returns its end.
char* writeEntry(char* at, int64_t place, int64_t kills) {
  const placeKey& key = kPlaceKeys[place];
  std::memcpy(at, key.text, sizeof key.text);
  at += key.size;
  // Most pairs meet a few times.
  if (kills < 10) {
    *at++ = static_cast<char>('0' + kills);
    return at;
  }
  return std::to_chars(at, at + 19, kills).ptr;
}

// The object of "sums"; "{}" when no place has kills.
std::string objectOf(const blockKills& sums) {
  std::array<char, kMostBlockText> text;
  char* at = text.data();
  *at++ = '{';
  for (int64_t place = 0; place < kVictimBlock; ++place) {
    if (sums[place] == 0) continue;
    if (at - text.data() > 1) *at++ = ',';
    at = writeEntry(at, place, sums[place]);
  }
  *at++ = '}';
  return std::string(text.data(), at);
}

std::string_view textOf(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<size_t>(sqlite3_value_bytes(value))};
}

// add_victim_kills(stored, added, killer, first_victim): the stored row's
// object with the run's added, for the upsert; a stored value not of the
// packed form fails the statement with corruptReason.
void addKills(sqlite3_context* context, int, sqlite3_value** values) {
  blockKills sums{};
  if (sqlite3_value_type(values[0]) != SQLITE_TEXT ||
      !addStored(textOf(values[0]), sums) ||
      !addStored(textOf(values[1]), sums)) {
    const std::string reason = corruptReason(sqlite3_value_int64(values[2]),
                                             sqlite3_value_int64(values[3]));
    sqlite3_result_error(context, reason.c_str(), -1);
    return;
  }
  const std::string object = objectOf(sums);
  sqlite3_result_text(context, object.data(), static_cast<int>(object.size()),
                      SQLITE_TRANSIENT);
}

// "connection", with add_victim_kills made known to it: the function lives
// in this connection alone, for its upsert, never in the schema, which an
// admin's sqlite3 reads without it.
sqlite3* withAddKills(sqlite3* connection, const std::string& path) {
  if (sqlite3_create_function_v2(
          connection, "add_victim_kills", 4,
          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
          addKills, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw databaseError(path, connection, 0);
  }
  return connection;
}

constexpr const char* kBlockUpsert =
    "INSERT INTO victim_sums(killer, first_victim, kills) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(killer, first_victim) DO UPDATE SET"
    " kills = add_victim_kills(kills, excluded.kills, killer, first_victim)";

}  // namespace

victimRows::victimRows(sqlite3* connection, const std::string& path)
    : upsert(withAddKills(connection, path), kBlockUpsert, path) {}

void victimRows::add(int64_t pairKiller, int64_t victim, int64_t pairKills) {
  const int64_t first = victim - victim % kVictimBlock;
  if (pairKiller != killer || first != firstVictim) {
    flush();
    killer = pairKiller;
    firstVictim = first;
    kills[used++] = '{';
  } else {
    kills[used++] = ',';
  }
  used = writeEntry(&kills[used], victim - first, pairKills) - kills.data();
}

void victimRows::finish() {
  flush();
  killer = firstVictim = -1;
}

void victimRows::flush() {
  if (used == 0) return;
  kills[used++] = '}';
  upsert.bind(1, killer)
      .bind(2, firstVictim)
      .bind(3, std::string_view(kills.data(), used));
  upsert.run();
  used = 0;
}

void dropVictims(sqlite3* connection, const std::string& path,
                 std::vector<int64_t> victims) {
  std::sort(victims.begin(), victims.end());
  sqlStatement rows(
      connection,
      "SELECT killer, kills FROM victim_sums WHERE first_victim = ?1", path);
  sqlStatement update(connection,
                      "UPDATE victim_sums SET kills = ?3"
                      " WHERE killer = ?1 AND first_victim = ?2",
                      path);
  sqlStatement drop(
      connection,
      "DELETE FROM victim_sums WHERE killer = ?1 AND first_victim = ?2", path);
  const auto blockOf = [](int64_t id) { return id - id % kVictimBlock; };
  for (auto from = victims.begin(); from != victims.end();) {
    const int64_t first = blockOf(*from);
    const auto to = std::find_if(
        from, victims.end(), [&](int64_t id) { return blockOf(id) != first; });
    // Changed after the walk: a row written while the select walks the
    // table could be met again.
    std::vector<std::pair<int64_t, std::string>> changed;
    rows.bind(1, first);
    while (rows.row()) {
      blockKills sums{};
      if (!addStored(rows.text(1), sums)) {
        throw databaseError(path, corruptReason(rows.number(0), first));
      }
      bool held = false;
      for (auto id = from; id != to; ++id) {
        held = held || sums[*id - first] != 0;
        sums[*id - first] = 0;
      }
      if (held) changed.emplace_back(rows.number(0), objectOf(sums));
    }
    for (const auto& [killer, object] : changed) {
      sqlStatement& write = object == "{}" ? drop : update;
      write.bind(1, killer).bind(2, first);
      if (object != "{}") write.bind(3, std::string_view(object));
      write.run();
    }
    from = to;
  }
}

void packPairRows(sqlite3* connection, const std::string& path,
                  const std::string& table) {
  // A pair of no kills is no pair: the packed form holds none.
  const std::string sql = "SELECT killer, victim, kills FROM " + table +
                          " WHERE kills > 0 ORDER BY killer, victim";
  sqlStatement pairs(connection, sql.c_str(), path);
  victimRows rows(connection, path);
  while (pairs.row()) {
    rows.add(pairs.number(0), pairs.number(1), pairs.number(2));
  }
  rows.finish();
}
