// Player lists: the list file, crediting, standings and the cursor walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stagedfile.h"

// Longest player name kept; a longer one is cut, never inside a UTF-8
// sequence.
constexpr size_t kMaxNameLength = 43;

// A player's skill rating is kept in hundredths of a point; every player
// starts at 1000.00.
constexpr int32_t kStartRating = 100000;

// One player of a list. The fields that ordering reads come first, so that
// they share one cache line (see the static_assert in players.cpp).
class alignas(32) playerRecord {
 public:
  int32_t kills = 0;
  int32_t deaths = 0;
  double percent = 0.0;  // set by computeStandings
  playerRecord* next = nullptr;
  int32_t rank = 0;       // set by computeStandings
  uint32_t nameHash = 0;  // hash of the folded name, for the list's index
  int64_t lastSeen = 0;   // seconds since the epoch of the last credit
  uint8_t nameLength = 0;
  // The name's bytes as first credited or read, case kept and mended (see
  // keptName); "nameLength" of them are used, followed by a terminator.
  char name[kMaxNameLength + 1] = {};
  // The skill rating in hundredths of a point: on the master list the
  // player's own, on the daily list a copy of the master list's. It lies in
  // what was the record's padding.
  int32_t rating = kStartRating;

  std::string_view nameText() const { return {name, nameLength}; }
};

// "name" cut to at most kMaxNameLength bytes; a cut that would fall inside a
// UTF-8 multi-byte sequence moves back to the start of that sequence.
std::string_view cutName(std::string_view name);

// True for the bytes that no name keeps: a line feed and a carriage return,
// which would end a name's line in a list or rating file and start a row of
// the name's rest, and a NUL, which ends a name in whatever reads it as C
// text.
constexpr bool isUnkeptByte(char c) {
  return c == '\n' || c == '\r' || c == '\0';
}

// Room for a name that mending changed (see keptName).
struct nameRoom {
  char bytes[kMaxNameLength] = {};
};

// "name" as the lists keep it: cut (see cutName), then without the bytes
// that no name keeps (see isUnkeptByte) at its start and its end, and with
// each of them between other bytes made a blank. The view lies in "name"
// unless a blank was put in; then it is a copy in "room". A line end at a
// name's end ended the log's line, or a rule's piece: "Bob\r" is Bob. One
// inside stood between two words, as a blank does, and the rest of the
// name still tells its player from others: a rule that makes "|" a line
// end keeps "Ann|A" and "Ann|B" two players, neither of them Ann.
std::string_view keptName(std::string_view name, nameRoom& room);

// A keyed hash of the bytes of "name" as they stand, with a key drawn afresh
// for every run, so that no player can choose names that collide in a table
// of spellings.
uint64_t spellingHash(std::string_view name);

// What crediting adds to a player: kills, then deaths, in that order
// wherever the two travel. The counts are wide, as a credit may be the sum
// of a whole scan's credits of one name; a record keeps 32-bit counts, to
// which a credit adds saturating at the 32-bit limits (see
// playerList::creditRecord). Inside playerList and the scan's credit cache,
// whose operation "credit" hides this name, it is written ::credit.
struct credit {
  int64_t kills = 0;
  int64_t deaths = 0;

  credit& operator+=(const credit& more) {
    kills += more.kills;
    deaths += more.deaths;
    return *this;
  }
  bool operator==(const credit&) const = default;
};

// A name as the lists keep it (see keptName) with the hash of its folded
// form: what a lookup needs, worked out once when the same name goes to
// several lists. A mended name's bytes are the key's own, so a copy of the
// key is as good as the key.
class playerKey {
 public:
  explicit playerKey(std::string_view name);
  std::string_view name() const { return {inRoom ? room.bytes : given, size}; }
  uint32_t hash = 0;

 private:
  const char* given = nullptr;  // the name's bytes where mending changed none
  uint8_t size = 0;
  bool inRoom = false;
  nameRoom room;
};

// The players of one list file, in a chain it owns.
class playerList {
 public:
  // The key of "name" for credit and find: a name that holds a byte no
  // name keeps is the player of its mended name (see keptName).
  static playerKey keyOf(std::string_view name) { return playerKey(name); }

  playerList();
  ~playerList();
  playerList(const playerList&) = delete;  // owns its records: no copies
  playerList& operator=(const playerList&) = delete;

  // Reads "path", dropping players unseen for more than "expireDays" days.
  // A missing file leaves the list empty; nothing is reported. Any other
  // failure to open or read it throws a fatalError with
  // "Error reading <path>: <reason>".
  void load(const std::string& path, int32_t expireDays);
  // The first record whose name equals "name" with ASCII case folded, or
  // none; the cursor moves to it (or is cleared).
  playerRecord* find(std::string_view name);
  // Appends a record of "name" as the lists keep it (see keptName) with
  // "counts" as its kills and deaths (each cut to the 32-bit range); the
  // cursor rests on it.
  void add(std::string_view name, const ::credit& counts, int64_t lastSeen);
  // Adds "counts" to the player "name" (appended when new) and stamps it
  // with the current time. Counts saturate at the 32-bit limits.
  void credit(std::string_view name, const ::credit& counts);
  // The same for a name whose key is at hand: a kill line credits each name
  // to two lists, and the key is worked out once for both.
  void credit(const playerKey& key, const ::credit& counts);
  // The same, stamped "now", returning the player's record. Until the list
  // is ordered again that record stays the one every credit of the name
  // goes to, so that a caller who meets the name again may credit the
  // record directly (see creditRecord).
  playerRecord* creditAndFind(const playerKey& key, const ::credit& counts,
                              int64_t now);
  // Adds "counts", which may sum several non-negative credits, to "record",
  // which creditAndFind returned, exactly as crediting its name with each of
  // them in turn would, and stamps it "now".
  void creditRecord(playerRecord& record, const ::credit& counts, int64_t now);
  // Gives each player the name "nameFor" returns for the player's name:
  // a player for whom it returns none leaves the list; one whose name it
  // changes (other than in ASCII case) is merged into the first player of
  // the new name, counts added with the 32-bit saturation of crediting and
  // the later last-seen time kept (the player merged into keeps its
  // rating), or, without such a player, takes the new name in its place.
  // Every other player stays as and where it is.
  void remapNames(
      const std::function<std::optional<std::string_view>(std::string_view)>&
          nameFor);
  // Leaves players with fewer than "kills" kills out of the ranks and the
  // cursor walk, so that a page shows only the others, ranked 1, 2, 3, ...
  // among themselves; 0 or less leaves nobody out. The list file keeps every
  // player. Ranks follow at the next computeStandings or orderStandings.
  void setMinimumKills(int32_t kills) { minimumKills = kills; }
  // The fewest kills a player needs to be shown; 0 when every player is.
  int32_t minimumShown() const { return minimumKills > 0 ? minimumKills : 0; }
  // Orders the list by rating, highest first, with the order by percent
  // among equal ratings; false (the default) orders by percent alone.
  void setRankByRating(bool byRating) { rankByRating = byRating; }
  // Percentages, order, tie-break and ranks, then the list file for "path"
  // rendered and staged as save does (see pendingFile); the ranks are
  // numbered in the walk that renders the lines.
  void computeStandings(const std::string& path);
  // The steps of computeStandings before the save: every percent, the
  // standing order (by relinking) and the ranks. The cursor stays.
  void orderStandings();
  // Renders the list file for "path" and stages it (see pendingFile). A file
  // that cannot be opened for writing throws a fatalError with
  // "Error opening <path>".
  void save(const std::string& path);
  // The rendered list file, written to disk when the section commits.
  stagedFile& pendingFile() { return pending; }
  // Whether save could stage a list file at "path", found without creating
  // or changing anything (see couldStage): throws what save would throw
  // when it could not.
  static void checkWritable(const std::string& path);

  // Cursor walk, in list order, over the players shown (see
  // setMinimumKills). With none shown the cursor rests on no player, whose
  // name is empty and whose numbers are 0.
  void rewind();
  // Moves to the next player shown; false, the cursor staying, at the end.
  bool advance();
  std::string_view currentName() const;
  int32_t currentRank() const;
  double currentPercent() const;
  int32_t currentKills() const;
  int32_t currentDeaths() const;
  // The current player's rating in hundredths, or 0.
  int32_t currentRating() const;
  // The current player's last-seen time, or 0.
  int64_t currentLastSeen() const;
  // True when the cursor rests on a player.
  bool onPlayer() const { return cursor != nullptr; }

  int32_t size() const { return count; }
  const playerRecord* first() const { return head; }
  playerRecord* first() { return head; }

 private:
  // A zeroed record from the current block, owned by the list.
  playerRecord* newRecord();
  // The first record named as "key" is, ASCII case folded, or none. Builds the
  // index first when it is out of date.
  playerRecord* lookup(const playerKey& key);
  // Takes "record", which follows "before" (none: the head), out of the
  // chain; the index must be built again.
  void unlink(playerRecord* before, playerRecord* record);
  // Takes the records of "leaving" out of the chain in one walk ("leaving"
  // is sorted on the way); the index must be built again.
  void unlinkAll(std::vector<playerRecord*>& leaving);
  // Gives "record" the name of "key" and indexes it under it.
  void rename(playerRecord& record, const playerKey& key);
  // Builds the index from the chain, so that every folded name leads to its
  // first record in the current order.
  void buildIndex();
  // Indexes "record" unless a record of the same folded name is indexed.
  void index(playerRecord* record);
  void resizeIndex(size_t slotCount);
  // Gives every record its percent, puts the chain in standing order and
  // returns the records in that order.
  std::vector<playerRecord*> sortStandings();
  // Renders the list file in chain order and stages it for "path".
  void stageList(const std::string& path);
  // The same for the records of "ranked", in that order, numbering their
  // ranks on the way (players left off the pages take rank 0).
  void stageList(const std::string& path,
                 const std::vector<playerRecord*>& ranked);
  // Stages "content" for "path"; a file that cannot be opened for writing
  // is fatal.
  void stageContent(const std::string& path, std::string content);
  // True when "record" has the kills to be shown and ranked.
  bool isShown(const playerRecord& record) const {
    return minimumKills <= 0 || record.kills >= minimumKills;
  }
  // The first record shown from "record" on, or none.
  playerRecord* firstShownFrom(playerRecord* record) const;

  int32_t count;
  int32_t minimumKills;  // fewest kills to be shown; 0 or less: no minimum
  bool rankByRating;     // the order is by rating first (see setRankByRating)
  playerRecord* head;
  playerRecord* cursor;
  playerRecord* tail;  // the last record, where add links; none when unknown
  // Records live in blocks of memory mapped for the list; a record never
  // moves, and all are freed with the list.
  struct blockRelease {
    size_t bytes = 0;
    void operator()(playerRecord* records) const;
  };
  std::vector<std::unique_ptr<playerRecord, blockRelease>> blocks;
  size_t blockUsed;  // records handed out from the last block
  size_t blockSize;  // records in the last block
  // The index of folded names: open addressing with linear probing, a power
  // of two of slots, at most half of them used. A slot holds the first record
  // of a folded name. It is built on the first lookup and kept in step by
  // add; a reorder that changes which duplicate comes first drops it.
  std::unique_ptr<playerRecord*[]> slots;
  size_t slotMask;    // slot count minus one
  size_t indexed;     // records in the index
  size_t shadowed;    // records whose name an earlier record holds
  bool indexCurrent;  // the index holds every record of the chain
  stagedFile pending;
};
