// JSON documents of the standings: what a page shows, for sites and bots.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stagedfile.h"

class playerList;

// What a section with a database shows of a player besides the lists'
// figures: the longest streak and the weapons with most kills, best first.
struct playerFeat {
  int64_t bestStreak = 0;
  std::vector<std::string> weapons;
};
using playerFeats = std::map<std::string, playerFeat, std::less<>>;

// What a document says besides its players.
struct jsonFacts {
  std::string server;       // the section's name
  std::time_t updated = 0;  // the time of this run
  bool ratings = false;     // each player's master rating is shown too
  // With a database: each player's feats by name (one missing has none).
  const playerFeats* feats = nullptr;
};

// Writes one JSON document of a player list.
class jsonList {
 public:
  // Checks that "outputPath" can be written (creating it, empty, when it is
  // missing) and keeps "players" (not owned, its standings computed) and
  // "facts". Throws a fatalError with "Cannot open <path> error=<errno>".
  jsonList(const std::string& outputPath, playerList& players,
           const jsonFacts& facts);
  jsonList(const jsonList&) = delete;  // owns its staged file
  jsonList& operator=(const jsonList&) = delete;
  // Whether a document could be staged at "outputPath", found without
  // creating or changing anything: throws what the constructor would throw
  // when not.
  static void checkWritable(const std::string& outputPath);

  // Renders the document for the players the list shows, in order, and puts
  // it in the place of the old one at once, as the pages are replaced. A
  // document that cannot be written whole throws a fatalError with "Error
  // writing <path>", the old one untouched.
  void generate();

 private:
  stagedFile document;
  playerList& players;
  jsonFacts facts;
};
