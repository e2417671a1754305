// The awards in words and in JSON. The document, for one day:
//
//   {"server":"Arena","day":"2027-01-05","week":"2027-01-04","rated":true,
//    "updated":"2027-01-05T21:30:00+00:00",
//    "day_awards":[{"award":"player","player":"Ann","score":12.5,"kills":7},
//                  {"award":"weapon","weapon":"rocket","player":"Bob",...}],
//    "week_awards":[...],
//    "kills_per_day":[{"day":"2026-10-08","kills":0},...],
//    "kills_per_hour":[0,0,...],   168 numbers, Monday 00:00 first
//    "weapons":[{"weapon":"rocket","kills":9,"share":56.25},...],
//    "active":[{"player":"Ann","kills":7,"deaths":2},...]}
//
// Names are written as UTF-8 whatever their bytes (see appendJsonString).
#include <cstdio>

#include "awards.h"

namespace {

// The weapon kind is answered by the default branch, so a kind added to the enum would be written
// as "weapon" until it gets a case here and in awardTitle.
const char* kindName(awardKind kind) {
  switch (kind) {
    case awardKind::player:
      return "player";
    case awardKind::kills:
      return "kills";
    case awardKind::streak:
      return "streak";
    default:
      return "weapon";
  }
}

// The decimal separator follows the C library's numeric locale, so the numbers in the document are
// valid JSON only while that is a point. The value must be finite too: an infinity or a NaN would
// be printed as a word.
std::string fixed(double value) {
  char text[400];  // "%.2f" of the largest double takes 312 characters
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Appends one JSON array, "[]" for no awards. appendJsonString is relied on for the quotes around
// names, while kindName's fixed words are quoted here.
void appendAwards(const std::vector<award>& awards, std::string& out) {
  out += '[';
  for (size_t i = 0; i < awards.size(); ++i) {
    const award& won = awards[i];
    if (i > 0) out += ',';
    out += "{\"award\":\"";
    out += kindName(won.kind);
    out += '"';
    if (won.kind == awardKind::weapon) {
      out += ",\"weapon\":";
      appendJsonString(won.weapon, out);
    }
    out += ",\"player\":";
    appendJsonString(won.winner, out);
    out += ",\"score\":" + fixed(won.score);
    out += ",\"kills\":" + std::to_string(won.kills) + "}";
  }
  out += ']';
}

// The share of "kills" in "total", in percent.
double shareOf(int64_t kills, int64_t total) {
  // A total of 0 gives 0.0 rather than a division by zero. The product is taken as a double, so
  // fractions survive: 9 kills of 16 give 900.0 / 16 = 56.25.
  return total > 0 ? static_cast<double>(kills) * 100.0 / total : 0.0;
}

}  // namespace

// Only the player award's wording depends on "weekly". A weapon's name is joined in unescaped, so
// escaping for the output format is left to the caller.
std::string awardTitle(const award& won, bool weekly) {
  switch (won.kind) {
    case awardKind::player:
      return weekly ? "Player of the week" : "Player of the day";
    case awardKind::kills:
      return "Most kills";
    case awardKind::streak:
      return "Best streak";
    default:
      return "Most kills with " + won.weapon;
  }
}

std::string awardScore(const award& won, bool rated) {
  switch (won.kind) {
    case awardKind::player:
      if (!rated) return fixed(won.score) + "%";
      // A negative score brings its own minus sign, so only the plus is added: 12.5 becomes
      // "+12.50 points", -3 becomes "-3.00 points".
      return (won.score >= 0 ? "+" : "") + fixed(won.score) + " points";
    case awardKind::streak:
      // The score is a double for every kind; the cast drops the decimals, so 7.0 reads "7 in a
      // row".
      return std::to_string(static_cast<int64_t>(won.score)) + " in a row";
    default:
      return std::to_string(won.kills) + " kills";
  }
}

std::string awardsJson(const awardsReport& report, const awardsFacts& facts) {
  std::string out = "{\"server\":";
  appendJsonString(facts.server, out);
  // The day strings go in without escaping, so they must hold no quote or backslash.
  out += ",\"day\":\"" + report.day + "\",\"week\":\"" + report.weekStart;
  out += "\",\"rated\":";
  out += facts.rated ? "true" : "false";
  out += ",\"updated\":\"" + rfc3339Stamp(facts.updated) + "\"";
  out += ",\"day_awards\":";
  appendAwards(report.daily, out);
  out += ",\"week_awards\":";
  appendAwards(report.weekly, out);
  out += ",\"kills_per_day\":[";
  for (size_t i = 0; i < report.lastDays.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"day\":\"" + report.lastDays[i].name +
           "\",\"kills\":" + std::to_string(report.lastDays[i].kills) + "}";
  }
  out += "],\"kills_per_hour\":[";
  for (size_t hour = 0; hour < report.hours.size(); ++hour) {
    if (hour > 0) out += ',';
    out += std::to_string(report.hours[hour]);
  }
  // The sum is needed before the first weapon is written, since each share is a part of the whole
  // list.
  int64_t total = 0;
  for (const countedName& weapon : report.weapons) total += weapon.kills;
  out += "],\"weapons\":[";
  for (size_t i = 0; i < report.weapons.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"weapon\":";
    appendJsonString(report.weapons[i].name, out);
    out += ",\"kills\":" + std::to_string(report.weapons[i].kills);
    out += ",\"share\":" + fixed(shareOf(report.weapons[i].kills, total)) + "}";
  }
  out += "],\"active\":[";
  for (size_t i = 0; i < report.active.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"player\":";
    appendJsonString(report.active[i].name, out);
    out += ",\"kills\":" + std::to_string(report.active[i].kills);
    out += ",\"deaths\":" + std::to_string(report.active[i].deaths) + "}";
  }
  out += "]}\n";
  return out;
}

// Sums the whole list on each call, which gives the same share as the document's. "index" is not
// checked and must be below the number of weapons.
double weaponShare(const awardsReport& report, size_t index) {
  int64_t total = 0;
  for (const countedName& weapon : report.weapons) total += weapon.kills;
  return shareOf(report.weapons[index].kills, total);
}

// The day goes in where extensionAt points: at the dot of "awards.html", 2027-01-05 gives
// "awards-2027-01-05.html".
std::string datedPath(const std::string& path, const std::string& day) {
  const size_t at = extensionAt(path);
  return path.substr(0, at) + "-" + day + path.substr(at);
}
