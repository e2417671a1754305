// Player lists: the list file, crediting, standings and the cursor walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "textio.h"

// Longest player name kept; a longer one is cut, never inside a UTF-8
// sequence.
constexpr size_t kMaxNameLength = 43;

// One player of a list.
class playerRecord {
 public:
  std::string name;    // as first credited or read; case kept
  int32_t kills = 0;
  int32_t deaths = 0;
  double percent = 0.0;  // set by computeStandings
  int32_t rank = 0;      // set by computeStandings
  uint32_t lastSeen = 0;  // seconds since the epoch of the last credit
  playerRecord* next = nullptr;
};

// The players of one list file, in a chain it owns.
class playerList {
 public:
  playerList();
  ~playerList();
  playerList(const playerList&) = delete;  // owns its records: no copies
  playerList& operator=(const playerList&) = delete;

  // Reads "path", dropping players unseen for more than "expireDays" days.
  // A missing file leaves the list empty; nothing is reported.
  void load(const std::string& path, int32_t expireDays);
  // The first record whose name equals "name" with ASCII case folded, or
  // none; the cursor moves to it (or is cleared).
  playerRecord* find(std::string_view name);
  // Appends a record; the cursor rests on it.
  void add(std::string_view name, int32_t kills, int32_t deaths,
           uint32_t lastSeen);
  // Adds "deaths" and "kills" to the player "name" (appended when new) and
  // stamps it with the current time. Counts saturate at the 32-bit limits.
  void credit(std::string_view name, int32_t deaths, int32_t kills);
  // Percentages, order, tie-break, ranks, then save("path").
  void computeStandings(const std::string& path);
  // Renders the list file for "path" and stages it (see pendingFile). A file
  // that cannot be opened for writing ends the program with
  // "Error opening <path>".
  void save(const std::string& path);
  // The rendered list file, written to disk when the section commits.
  stagedFile& pendingFile() { return pending; }

  // Cursor walk, in list order.
  void rewind();
  bool advance();
  std::string_view currentName() const;
  int32_t currentRank() const;
  double currentPercent() const;
  int32_t currentKills() const;
  int32_t currentDeaths() const;

  int32_t size() const { return count; }
  const playerRecord* first() const { return head; }

 private:
  int32_t count;
  playerRecord* head;
  playerRecord* cursor;
  stagedFile pending;
};
