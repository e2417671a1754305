// The JSON document of a list: the players a page of it shows, in standing
// order, with what a site or a chat bot needs to show them again:
//
//   {
//     "server": "Arena",
//     "updated": "2026-12-15T20:15:00+01:00",
//     "minKills": 10,
//     "players": [
//       {"rank": 1, "name": "Ann", "kills": 12, "deaths": 3, "percent": 60.00,
//        "lastSeen": "2026-12-15T20:14:07+01:00"}
//     ]
//   }
//
// A section that keeps ratings gives each player its master rating too,
// in points with two decimals, after "lastSeen": "rating": 1012.50. One
// with a database adds, last, the longest streak and up to three weapons
// with most kills: "bestStreak": 7, "topWeapons": ["rocket", "rail"].
//
// "minKills" is 0 when the list has no minimum; "players" is empty when
// nobody is shown. Names are UTF-8 whatever bytes the log gave them (see
// webtext.h); a percent that is no finite number (counts edited by hand
// that add up to 0) is null, which JSON has in place of infinities.
#include "jsonlist.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "commit.h"
#include "errorlog.h"
#include "players.h"
#include "rating.h"
#include "webtext.h"

namespace {

void appendPercent(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[400];  // "%.2f" of the largest double takes 312 characters
  int length = std::snprintf(text, sizeof text, "%.2f", value);
  out.append(text, static_cast<size_t>(length));
}

void appendFeat(const playerFeats& feats, std::string_view name,
                std::string& out) {
  static const playerFeat none;
  const auto found = feats.find(name);
  const playerFeat& feat = found == feats.end() ? none : found->second;
  out += ", \"bestStreak\": " + std::to_string(feat.bestStreak);
  out += ", \"topWeapons\": [";
  for (size_t i = 0; i < feat.weapons.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonString(feat.weapons[i], out);
  }
  out += "]";
}

}  // namespace

namespace {

// As a page that cannot be opened, errno telling why.
fatalError unwritableDocument(const std::string& path) {
  const int error = errno;
  return {errorKind::cannotWrite, path,
          "Cannot open " + path + " error=" + std::to_string(error)};
}

}  // namespace

jsonList::jsonList(const std::string& outputPath, playerList& players,
                   const jsonFacts& facts)
    : players(players), facts(facts) {
  if (!document.stage(outputPath, std::string())) {
    throw unwritableDocument(outputPath);
  }
}

void jsonList::checkWritable(const std::string& outputPath) {
  if (!couldStage(outputPath)) throw unwritableDocument(outputPath);
}

void jsonList::generate() {
  std::string text = "{\n  \"server\": ";
  appendJsonString(facts.server, text);
  text += ",\n  \"updated\": \"" + rfc3339Stamp(facts.updated) + "\"";
  text += ",\n  \"minKills\": " + std::to_string(players.minimumShown());
  text += ",\n  \"players\": [";
  const char* separator = "\n    ";
  players.rewind();
  if (players.onPlayer()) {
    do {
      text += separator;
      separator = ",\n    ";
      text += "{\"rank\": " + std::to_string(players.currentRank());
      text += ", \"name\": ";
      appendJsonString(players.currentName(), text);
      text += ", \"kills\": " + std::to_string(players.currentKills());
      text += ", \"deaths\": " + std::to_string(players.currentDeaths());
      text += ", \"percent\": ";
      appendPercent(players.currentPercent(), text);
      text +=
          ", \"lastSeen\": \"" +
          rfc3339Stamp(static_cast<std::time_t>(players.currentLastSeen())) +
          "\"";
      if (facts.ratings) {
        text += ", \"rating\": " + ratingText(players.currentRating());
      }
      if (facts.feats) appendFeat(*facts.feats, players.currentName(), text);
      text += "}";
    } while (players.advance());
    text += "\n  ";
  }
  text += "]\n}\n";
  document.append(text);
  commitFiles({&document});
}
