// Player pages' template language: a player's figures, the source that may
// fill the fuller ones, and a template parsed once and rendered per player.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "webtext.h"

// A weapon or a victim and the kills a player made with it or of them.
struct namedCount {
  std::string name;
  int32_t kills = 0;
};

// What one player's page shows. The list gives the first block; a data
// source (see playerDetails) may fill the rest, which stays empty or 0
// without one, and the template's conditionals leave out what is empty.
struct playerFigures {
  std::string name;  // as the list keeps it, not escaped
  int32_t kills = 0;
  int32_t deaths = 0;
  double percent = 0.0;
  int32_t rating = 0;    // hundredths of a point; shown only when rated
  int64_t lastSeen = 0;  // seconds since the epoch
  // Filled by a data source.
  int64_t firstSeen = 0;  // 0: unknown
  int32_t bestStreak = 0;
  std::vector<namedCount> weapons;  // most kills first
  std::vector<namedCount> victims;  // most kills first
  // Kills of each of the last days, the oldest first, today last.
  std::vector<int32_t> lastDays;
};

// Fills the figures of "figures" beyond the list's for the player it names.
using playerDetails = std::function<void(playerFigures&)>;

// What every player page of a section shares.
struct playerPageFacts {
  std::string server;     // the section's name, not escaped
  std::string listPage;   // the ladder's link from the player pages' folder
  std::string dailyPage;  // the daily page's link from there
  std::string index;      // the index's file name, for a page's script
  bool rated = false;     // the section keeps ratings
  nameBytes names = nameBytes::asTheyStand;
  // With a data source: the day, whose change moves every page's last days.
  std::string day;
};

// Gives the link of the page of the player "name" from a player page, or
// empty when that player has no page.
using pageLink = std::function<std::string(std::string_view name)>;

// A player page template, parsed once.
class playerTemplate {
 public:
  // What a parsed piece of a template stands for (see playertemplate.cpp).
  enum class partKind : uint8_t;
  // Parses "text": placeholders, loop blocks and conditionals are found
  // anywhere in it (see playertemplate.cpp); everything else is copied.
  explicit playerTemplate(std::string_view text);

  // Appends the page of "figures" to "out", with the values of "facts";
  // "linkOf" gives a victim's page link.
  void render(const playerFigures& figures, const playerPageFacts& facts,
              const pageLink& linkOf, std::string& out) const;

  // Appends the last days' kills of "figures" as an inline SVG bar chart,
  // titled with the player's name, that scales to its container's width.
  static void appendChart(const playerFigures& figures, std::string& out);

 private:
  struct part {
    partKind kind;
    std::string_view text;  // the literal text, in "source"
    size_t end = 0;         // a block's or conditional's closing part
  };
  // Appends the parts "first" to "last" (excluded) for "figures"; "item" is
  // the loop entry in hand, or none.
  void renderParts(size_t first, size_t last, const playerFigures& figures,
                   const playerPageFacts& facts, const pageLink& linkOf,
                   const namedCount* item, bool victims,
                   std::string& out) const;
  bool holds(partKind condition, const playerFigures& figures,
             const playerPageFacts& facts) const;

  std::string source;
  std::vector<part> parts;
};
