// A section's site beyond its two ladders: the player pages, the ladders'
// links to them, and the chat post; what the section's stages call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "playerpages.h"
#include "report.h"

class playerList;

// The site's part of one run (or dry run) of a section.
class sectionSite {
 public:
  // Keeps "settings" (not owned) and the facts of the ladders, "facts".
  sectionSite(const configSettings& settings, const pageFacts& facts);
  // Gives the players that "master" ranks their pages' files: before the
  // ladders are written, which link to them.
  void assign(playerList& master);
  // "facts" with what the ladder page "pagePath" needs besides: the page
  // size, and with player pages the links to them and to their index.
  pageFacts ladderFacts(const std::string& pagePath) const;
  // After the ladders: writes the player pages, with the database's
  // figures when the section has one, and the chat post of "daily"; in a
  // dry run ("dry") finds out whether it could. "begin" is called with each
  // part's progress line first.
  void write(playerList& master, playerList& daily, bool dry,
             const std::function<void(std::string_view)>& begin);

 private:
  const configSettings& settings;
  pageFacts facts;
  std::optional<playerPages> pages;
};
