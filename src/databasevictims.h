// The sums by killer and victim as the database keeps them: a row per
// killer and block of kVictimBlock victim ids, whose kills are a JSON object
// by the victim's place in the block.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "databasesql.h"

// The victim ids a row of victim_sums holds: first_victim is a multiple.
constexpr int64_t kVictimBlock = 256;
// The longest object of a block: "{", and for each place a comma, its key
// (up to `"255":`) and an int64's 19 digits; then "}" and room for the last
// key's copy of 8 bytes.
constexpr size_t kMostBlockText = 2 + kVictimBlock * (1 + 6 + 19) + 8;

// The pairs of a run written as packed rows, each added to the row that
// holds its block already: one statement per row, never one per pair. A
// block no row holds is inserted as it is; a stored one is read, summed
// and written back in the same statement. A stored value that is not of
// the packed form throws databaseError ("corrupt ...") for "path".
class victimRows {
 public:
  victimRows(sqlite3* connection, const std::string& path);
  victimRows(const victimRows&) = delete;  // holds a block half made
  victimRows& operator=(const victimRows&) = delete;

  // One pair with kills, in the order of (killer, victim): pairs out of
  // that order would write a block twice, and "finish" must follow the last.
  void add(int64_t killer, int64_t victim, int64_t kills);
  void finish();

 private:
  void flush();

  sqlStatement upsert;
  int64_t killer = -1;
  int64_t firstVictim = -1;
  std::array<char, kMostBlockText> kills;  // the block's object so far
  size_t used = 0;                         // of "kills"; 0 for no block
};

// Takes the players "victims" (names' ids) out of every killer's blocks,
// deleting the blocks left empty; their own rows as killers are the
// caller's. Reads the rows of their blocks alone, by the index on
// first_victim.
void dropVictims(sqlite3* connection, const std::string& path,
                 std::vector<int64_t> victims);

// Packs the rows of "table", a version 3 victim_sums(killer, victim, kills),
// into the empty victim_sums, every pair's kills kept.
void packPairRows(sqlite3* connection, const std::string& path,
                  const std::string& table);
