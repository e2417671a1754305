// The kills of one scan as the database counts them: summed by player, by
// player and weapon, by killer and victim, with the streaks in log order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the kill lines of one scan did to one player.
struct tallyPlayer {
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t headshots = 0;
  // The streaks of the scan, kills without a death in log order: those
  // before the player's first death, those since the last one, and the
  // longest that began and ended within the scan.
  int64_t leadingKills = 0;
  int64_t trailingKills = 0;
  int64_t bestInside = 0;
  bool died = false;
};

// One player's kills and deaths by one weapon, and the kills by headshot.
struct tallyWeapon {
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t headshots = 0;
};

// The kills of a scan, summed as they come: its memory grows with the
// distinct players, pairs and weapons, never with the kills.
class killTally {
 public:
  using id = uint32_t;
  static constexpr id kNone = UINT32_MAX;

  // The number of a player's name as the lists keep it, or of a weapon's
  // name; the same text gives the same number.
  id player(std::string_view name);
  id weapon(std::string_view name);

  // One kill line, in log order: "killer" killed "victim" with "weapon".
  // A killer of kNone is a death alone (the world, a fall, a suicide); a
  // victim of kNone a kill that names nobody; a weapon of kNone a line
  // that names none.
  void add(id killer, id victim, id weapon, bool headshot);
  // Adds the kill lines of "later", which followed every line added here:
  // afterwards this tally is what adding each of them in turn would have
  // left. The players of "later" go by "names" when given (the name of its
  // player i; two of them may not share one), else by their own; players
  // and weapons new here take numbers in the order "later" numbered them.
  void append(const killTally& later,
              const std::vector<std::string>* names = nullptr);

  // Kill lines added, and those that credited a killer.
  int64_t lines() const { return lineCount; }
  int64_t kills() const { return killCount; }

  const std::vector<std::string>& playerNames() const { return players; }
  const std::vector<std::string>& weaponNames() const { return weapons; }
  // By player number.
  const std::vector<tallyPlayer>& byPlayer() const { return figures; }
  // By (player << 32 | weapon) and by (killer << 32 | victim).
  const std::unordered_map<uint64_t, tallyWeapon>& byWeapon() const {
    return playerWeapons;
  }
  const std::unordered_map<uint64_t, int64_t>& byVictim() const {
    return victims;
  }

  static uint64_t pair(id first, id second) {
    return static_cast<uint64_t>(first) << 32 | second;
  }

 private:
  // Adds the figures of a player in "later" lines to "earlier", those of
  // the same player in the lines before.
  static void joinStreaks(tallyPlayer& earlier, const tallyPlayer& later);
  id intern(std::unordered_map<std::string, id>& numbers,
            std::vector<std::string>& texts, std::string_view text);

  std::unordered_map<std::string, id> playerNumbers;
  std::unordered_map<std::string, id> weaponNumbers;
  std::vector<std::string> players;
  std::vector<std::string> weapons;
  std::vector<tallyPlayer> figures;
  std::unordered_map<uint64_t, tallyWeapon> playerWeapons;
  std::unordered_map<uint64_t, int64_t> victims;
  int64_t lineCount = 0;
  int64_t killCount = 0;
};
