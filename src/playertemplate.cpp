// The player page template. Unlike a ladder template it is read whole and
// its markers may stand anywhere, several on a line:
//
//   <h1><name></h1>
//   <p>Rank <rank> of <players>. <kill> kills, <death> deaths, K/D <kd>.</p>
//   <if rating><p>Rating <rating></p></if>
//   <if weapons><table><loop weapons>
//   <tr><td><item></td><td><itemkills></td></tr></loop></table></if>
//   <loop victims><a href="<itempage>"><item></a> <itemkills></loop>
//   <if chart><chart></if>
//
// Placeholders (any case): "<name>", "<kill>", "<death>", "<percent>", "<kd>"
// (kills per death, the kills when there is no death), "<rating>",
// "<lastseen>", "<firstseen>", "<beststreak>", "<server>", "<listpage>",
// "<dailypage>", "<index>" (the index's file name) and "<chart>" (an inline
// SVG of the last days' kills). "<rank>" and "<players>" are elements
// holding a dash that a page's script fills from the index: a rank moves
// whenever anybody above or below scores, and a page that held it would be
// written again for every kill of the ladder. Inside "<loop weapons>" or "<loop
// victims>" up to
// "</loop>", "<item>", "<itemkills>" and "<itempage>" (a victim's page, empty
// for a weapon or a victim without one) stand for each entry in turn.
// "<if rating>", "<if firstseen>", "<if streak>", "<if weapons>", "<if
// victims>" and "<if chart>" keep what follows up to "</if>" only when the
// section has ratings, or the figure is known; "<if itempage>" in a loop
// only for a victim who has a page. A block or conditional left
// open ends with the template.
#include "playertemplate.h"

#include <algorithm>
#include <cstdio>

#include "errorlog.h"
#include "rating.h"
#include "textio.h"

enum class playerTemplate::partKind : uint8_t {
  text,
  name,
  kills,
  deaths,
  percent,
  kd,
  rating,
  lastSeen,
  firstSeen,
  bestStreak,
  rank,
  players,
  server,
  listPage,
  dailyPage,
  index,
  chart,
  item,
  itemKills,
  itemPage,
  loopWeapons,
  loopVictims,
  ifRating,
  ifFirstSeen,
  ifStreak,
  ifWeapons,
  ifVictims,
  ifChart,
  ifItemPage,
  close,  // "</loop>" or "</if>"
};

namespace {

using kind = playerTemplate::partKind;

struct marker {
  std::string_view text;
  kind what;
};

constexpr marker kMarkers[] = {
    {"<name>", kind::name},
    {"<kill>", kind::kills},
    {"<death>", kind::deaths},
    {"<percent>", kind::percent},
    {"<kd>", kind::kd},
    {"<rating>", kind::rating},
    {"<lastseen>", kind::lastSeen},
    {"<firstseen>", kind::firstSeen},
    {"<beststreak>", kind::bestStreak},
    {"<rank>", kind::rank},
    {"<players>", kind::players},
    {"<server>", kind::server},
    {"<listpage>", kind::listPage},
    {"<dailypage>", kind::dailyPage},
    {"<index>", kind::index},
    {"<chart>", kind::chart},
    {"<item>", kind::item},
    {"<itemkills>", kind::itemKills},
    {"<itempage>", kind::itemPage},
    {"<loop weapons>", kind::loopWeapons},
    {"<loop victims>", kind::loopVictims},
    {"<if rating>", kind::ifRating},
    {"<if firstseen>", kind::ifFirstSeen},
    {"<if streak>", kind::ifStreak},
    {"<if weapons>", kind::ifWeapons},
    {"<if victims>", kind::ifVictims},
    {"<if chart>", kind::ifChart},
    {"<if itempage>", kind::ifItemPage},
    {"</loop>", kind::close},
    {"</if>", kind::close},
};

bool opensBlock(kind what) {
  return what >= kind::loopWeapons && what < kind::close;
}

// The marker that "text" begins with, or none.
const marker* markerAt(std::string_view text) {
  for (const marker& each : kMarkers) {
    if (text.size() >= each.text.size() &&
        equalsFolded(text.substr(0, each.text.size()), each.text)) {
      return &each;
    }
  }
  return nullptr;
}

void appendNumber(int64_t value, std::string& out) {
  out += std::to_string(value);
}

void appendFixed(double value, std::string& out) {
  char text[400];  // "%.2f" of the largest double takes 312 characters
  int length = std::snprintf(text, sizeof text, "%.2f", value);
  out.append(text, static_cast<size_t>(length));
}

void appendTime(int64_t when, std::string& out) {
  if (when > 0) out += zonedMinuteStamp(static_cast<std::time_t>(when));
}

// Appends the value of the placeholder "what" that is the page's or a loop
// entry's.
void appendPageValue(kind what, const playerFigures& figures,
                     const playerPageFacts& facts, const pageLink& linkOf,
                     const namedCount* item, bool victims, std::string& out) {
  switch (what) {
    case kind::rank:
      out += "<span data-rank>&ndash;</span>";
      break;
    case kind::players:
      out += "<span data-players>&ndash;</span>";
      break;
    case kind::server:
      appendHtml(facts.server, nameBytes::asTheyStand, out);
      break;
    case kind::listPage:
      appendHtmlAttribute(facts.listPage, nameBytes::asTheyStand, out);
      break;
    case kind::dailyPage:
      appendHtmlAttribute(facts.dailyPage, nameBytes::asTheyStand, out);
      break;
    case kind::index:
      appendHtmlAttribute(facts.index, nameBytes::asTheyStand, out);
      break;
    case kind::chart:
      playerTemplate::appendChart(figures, out);
      break;
    case kind::item:
      if (item) appendHtml(item->name, facts.names, out);
      break;
    case kind::itemKills:
      if (item) appendNumber(item->kills, out);
      break;
    case kind::itemPage:
      if (item && victims && linkOf) {
        appendHtmlAttribute(linkOf(item->name), nameBytes::asTheyStand, out);
      }
      break;
    default:
      break;
  }
}

// Appends the value of the placeholder "what" (or the literal "text").
void appendValue(kind what, std::string_view text, const playerFigures& figures,
                 const playerPageFacts& facts, const pageLink& linkOf,
                 const namedCount* item, bool victims, std::string& out) {
  switch (what) {
    case kind::text:
      out += text;
      break;
    case kind::name:
      // Names come from the game server's log: text, never markup.
      appendHtml(figures.name, facts.names, out);
      break;
    case kind::kills:
      appendNumber(figures.kills, out);
      break;
    case kind::deaths:
      appendNumber(figures.deaths, out);
      break;
    case kind::percent:
      appendFixed(figures.percent, out);
      break;
    case kind::kd:
      appendFixed(figures.deaths > 0
                      ? static_cast<double>(figures.kills) / figures.deaths
                      : figures.kills,
                  out);
      break;
    case kind::rating:
      if (facts.rated) appendNumber(wholePoints(figures.rating), out);
      break;
    case kind::lastSeen:
      appendTime(figures.lastSeen, out);
      break;
    case kind::firstSeen:
      appendTime(figures.firstSeen, out);
      break;
    case kind::bestStreak:
      appendNumber(figures.bestStreak, out);
      break;
    default:
      appendPageValue(what, figures, facts, linkOf, item, victims, out);
  }
}

}  // namespace

playerTemplate::playerTemplate(std::string_view text) : source(text) {
  std::string_view rest = source;
  std::vector<size_t> open;
  size_t literal = 0;
  size_t at = 0;
  const auto flush = [&](size_t until) {
    if (until > literal) {
      parts.push_back({kind::text, rest.substr(literal, until - literal)});
    }
  };
  while ((at = rest.find('<', at)) != std::string_view::npos) {
    const marker* found = markerAt(rest.substr(at));
    if (found == nullptr) {
      ++at;
      continue;
    }
    flush(at);
    if (found->what == kind::close) {
      // A close with nothing open is text.
      if (open.empty()) {
        parts.push_back({kind::text, rest.substr(at, found->text.size())});
      } else {
        parts[open.back()].end = parts.size();
        open.pop_back();
      }
    } else {
      if (opensBlock(found->what)) open.push_back(parts.size());
      parts.push_back({found->what, {}});
    }
    at += found->text.size();
    literal = at;
  }
  flush(rest.size());
  for (size_t block : open) parts[block].end = parts.size();
}

void playerTemplate::render(const playerFigures& figures,
                            const playerPageFacts& facts,
                            const pageLink& linkOf, std::string& out) const {
  renderParts(0, parts.size(), figures, facts, linkOf, nullptr, false, out);
}

bool playerTemplate::holds(partKind condition, const playerFigures& figures,
                           const playerPageFacts& facts) const {
  switch (condition) {
    case kind::ifRating:
      return facts.rated;
    case kind::ifFirstSeen:
      return figures.firstSeen > 0;
    case kind::ifStreak:
      return figures.bestStreak > 0;
    case kind::ifWeapons:
      return !figures.weapons.empty();
    case kind::ifVictims:
      return !figures.victims.empty();
    default:
      return !figures.lastDays.empty();
  }
}

// The renderer of one part sequence; a loop renders its body once per
// entry, with that entry in hand.
void playerTemplate::renderParts(size_t first, size_t last,
                                 const playerFigures& figures,
                                 const playerPageFacts& facts,
                                 const pageLink& linkOf, const namedCount* item,
                                 bool victims, std::string& out) const {
  for (size_t i = first; i < last; ++i) {
    const part& each = parts[i];
    if (each.kind == kind::loopWeapons || each.kind == kind::loopVictims) {
      const bool ofVictims = each.kind == kind::loopVictims;
      for (const namedCount& entry :
           ofVictims ? figures.victims : figures.weapons) {
        renderParts(i + 1, each.end, figures, facts, linkOf, &entry, ofVictims,
                    out);
      }
      i = each.end - 1;
      continue;
    }
    if (each.kind == kind::ifItemPage) {
      const bool linked =
          item && victims && linkOf && !linkOf(item->name).empty();
      if (!linked) i = each.end - 1;
      continue;
    }
    if (opensBlock(each.kind)) {
      if (!holds(each.kind, figures, facts)) i = each.end - 1;
      continue;
    }
    appendValue(each.kind, each.text, figures, facts, linkOf, item, victims,
                out);
  }
}

void playerTemplate::appendChart(const playerFigures& figures,
                                 std::string& out) {
  const size_t days = figures.lastDays.size();
  int32_t most = 1;
  for (int32_t kills : figures.lastDays) most = std::max(most, kills);
  constexpr int kHeight = 60;
  constexpr int kBar = 10;  // a day's width in the chart's own units
  out += "<svg class=\"days\" viewBox=\"0 0 ";
  appendNumber(static_cast<int64_t>(days) * kBar, out);
  out +=
      " 60\" width=\"100%\" height=\"60\" preserveAspectRatio=\"none\" "
      "role=\"img\"><title>";
  appendSvgText(figures.name, out);
  out += ": kills per day</title>";
  for (size_t day = 0; day < days; ++day) {
    const int32_t kills = std::max<int32_t>(figures.lastDays[day], 0);
    const int64_t height = static_cast<int64_t>(kills) * kHeight / most;
    out += "<rect x=\"";
    appendNumber(static_cast<int64_t>(day) * kBar + 1, out);
    out += "\" y=\"";
    appendNumber(kHeight - height, out);
    out += "\" width=\"8\" height=\"";
    appendNumber(height, out);
    out += "\"/>";
  }
  out += "</svg>";
}
