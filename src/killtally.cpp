// The kills of one scan summed by key, for the database.
#include "killtally.h"

#include <algorithm>

killTally::id killTally::intern(std::unordered_map<std::string, id>& numbers,
                                std::vector<std::string>& texts,
                                std::string_view text) {
  const auto [place, added] =
      numbers.try_emplace(std::string(text), static_cast<id>(texts.size()));
  if (added) texts.emplace_back(text);
  return place->second;
}

killTally::id killTally::player(std::string_view name) {
  const id number = intern(playerNumbers, players, name);
  if (number == figures.size()) figures.emplace_back();
  return number;
}

killTally::id killTally::weapon(std::string_view name) {
  return intern(weaponNumbers, weapons, name);
}

void killTally::add(id killer, id victim, id weapon, bool headshot) {
  ++lineCount;
  if (killer != kNone) {
    ++killCount;
    tallyPlayer& credited = figures[killer];
    ++credited.kills;
    credited.headshots += headshot ? 1 : 0;
    ++credited.trailingKills;
    if (!credited.died) credited.leadingKills = credited.trailingKills;
    if (weapon != kNone) {
      tallyWeapon& used = playerWeapons[pair(killer, weapon)];
      ++used.kills;
      used.headshots += headshot ? 1 : 0;
    }
    if (victim != kNone) ++victims[pair(killer, victim)];
  }
  if (victim != kNone) {
    tallyPlayer& fallen = figures[victim];
    ++fallen.deaths;
    // A streak that ended here began and ended within the scan only when
    // an earlier death began it; the leading one may continue a stored one.
    if (fallen.died)
      fallen.bestInside = std::max(fallen.bestInside, fallen.trailingKills);
    fallen.died = true;
    fallen.trailingKills = 0;
    if (weapon != kNone) ++playerWeapons[pair(victim, weapon)].deaths;
  }
}
