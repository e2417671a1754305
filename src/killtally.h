// The kills of one scan as the database counts them: summed by player, by
// player and weapon, by killer and victim, with the streaks in log order.
#pragma once

#include <bit>
#include <cstddef>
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

// Figures by a 64-bit key, in one array with open addressing: a scan adds
// to them once or twice per kill line, and a new key (a new pair of
// players is most kill lines of a busy server) costs no allocation of its
// own. Never holds the key kVacant, which no pair of numbers makes.
template <typename Figures>
class keyedSums {
 public:
  static constexpr uint64_t kVacant = UINT64_MAX;

  // The figures of "key", zero when new.
  Figures& operator[](uint64_t key) {
    if (2 * (count + 1) > slots.size()) grow();
    for (size_t at = home(key);; at = (at + 1) & mask) {
      slot& each = slots[at];
      if (each.key == key) return each.figures;
      if (each.key == kVacant) {
        ++count;
        each.key = key;
        return each.figures;
      }
    }
  }
  // Calls "visit" with each key and its figures, in no order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const slot& each : slots) {
      if (each.key != kVacant) visit(each.key, each.figures);
    }
  }
  size_t size() const { return count; }
  // Makes room for "keys" keys in all. Adding the keys of another table in
  // its order (that of their homes) to a smaller table would pile them up
  // in runs that each new key walks to its end: make room first.
  void reserve(size_t keys) {
    while (2 * keys > slots.size()) grow();
  }

 private:
  struct slot {
    uint64_t key = kVacant;
    Figures figures{};
  };
  // From the product's top bits, which depend on every bit of the key.
  size_t home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift);
  }
  void grow() {
    std::vector<slot> old = std::move(slots);
    slots.assign(old.empty() ? 64 : 2 * old.size(), slot{});
    mask = slots.size() - 1;
    shift = 64 - std::countr_zero(slots.size());
    count = 0;
    for (const slot& each : old) {
      if (each.key != kVacant) (*this)[each.key] = each.figures;
    }
  }

  std::vector<slot> slots;
  size_t mask = 0;
  int shift = 64;
  size_t count = 0;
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
  // By (player << 32 | weapon) and by (killer << 32 | victim). Made from
  // the sums on the first call after a change; a reference stays good
  // until the tally changes again.
  const std::unordered_map<uint64_t, tallyWeapon>& byWeapon() const;
  const std::unordered_map<uint64_t, int64_t>& byVictim() const;

  static uint64_t pair(id first, id second) {
    return static_cast<uint64_t>(first) << 32 | second;
  }

 private:
  // Adds the figures of a player in "later" lines to "earlier", those of
  // the same player in the lines before.
  static void joinStreaks(tallyPlayer& earlier, const tallyPlayer& later);
  // Makes the maps of byWeapon and byVictim from the sums, unless made.
  void makeMaps() const;
  id intern(std::unordered_map<std::string, id>& numbers,
            std::vector<std::string>& texts, std::string_view text);

  std::unordered_map<std::string, id> playerNumbers;
  std::unordered_map<std::string, id> weaponNumbers;
  std::vector<std::string> players;
  std::vector<std::string> weapons;
  std::vector<tallyPlayer> figures;
  keyedSums<tallyWeapon> weaponSums;
  keyedSums<int64_t> victimSums;
  // The sums as byWeapon and byVictim hand them out, when made.
  mutable std::unordered_map<uint64_t, tallyWeapon> playerWeapons;
  mutable std::unordered_map<uint64_t, int64_t> victims;
  mutable bool mapsMade = false;
  int64_t lineCount = 0;
  int64_t killCount = 0;
};
