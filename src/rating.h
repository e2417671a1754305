// Skill ratings: the points a kill moves from its victim to its killer, and
// the rating file that keeps each master-list player's rating.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "stagedfile.h"

class playerList;
class playerRecord;

// The most points, in hundredths, that one kill moves: the rule's K of 24.
constexpr int32_t kMaxGain = 2400;
// The largest rating, in hundredths, that the file may give (9999999.99),
// and its negative the smallest; ratings that kills move past it stop there.
constexpr int32_t kMaxRating = 999999999;

// The hundredths of a point a killer rated "killer" gains, and a victim
// rated "victim" loses, by one kill (both in hundredths): K (1 - E), with
// E = 1 / (1 + 10^((victim - killer) / 400)) the killer's expected score,
// rounded once to the nearest hundredth. The rule is taken from a table
// worked out when the program is compiled, by the difference in tenths of
// a point, so that every processor gives the same points.
int32_t ratingGain(int32_t killer, int32_t victim);

// Moves the points of one kill from "victim" to "killer" (see ratingGain):
// exactly what one gains the other loses. A player who kills himself, as
// two names of one player may, keeps his rating.
void rateKill(playerRecord& killer, playerRecord& victim);

// "rating" (hundredths) as the rating file writes it: "1012.50", "-3.05".
std::string ratingText(int32_t rating);
// "rating" (hundredths) in whole points, a half away from zero: what a page
// shows.
int32_t wholePoints(int32_t rating);

// The rating file of a section: one line per master-list player, in the
// master list's order, the name and the rating in points with two decimals
// separated by the line's last colon. A name may itself hold colons:
//
//   Ann:1012.50
//   Bob:987.50
class ratingFile {
 public:
  ratingFile() = default;
  ratingFile(const ratingFile&) = delete;  // owns its staged file
  ratingFile& operator=(const ratingFile&) = delete;

  // Gives every player of "master" the rating that "path" holds for its
  // name; a player that the file does not name, and every player when the
  // file is missing, starts at kStartRating. Lines for names that the list
  // does not hold are dropped, and of two lines for one name the first
  // counts. A line that is not a name, a colon and a rating ends the
  // program with "Malformed rating in <path> line <N>", any failure to read
  // the file but its absence with "Error reading <path>: <reason>".
  void load(const std::string& path, playerList& master);
  // Gives every player of "daily" the rating of the master-list player of
  // the same name, or kStartRating where "master" holds none.
  static void copyRatings(playerList& master, playerList& daily);
  // Renders the file for "master", in its order, and stages it for "path".
  // A file that cannot be opened for writing throws a fatalError with "Error
  // opening <path>".
  void stage(const std::string& path, const playerList& master);
  // The rendered file, written to disk when the section commits.
  stagedFile& pendingFile() { return pending; }
  // Whether stage could stage "path", found without creating or changing
  // anything (see couldStage): throws what stage would throw when not.
  static void checkWritable(const std::string& path);

 private:
  stagedFile pending;
};
