// The awards page. Its template is read whole, and its markers may stand
// anywhere, several on a line:
//
//   <h1><server>: awards of <day></h1>
//   <if dayawards><table><loop dayawards>
//   <tr><th><award></th><td><winner></td><td><score></td></tr></loop></table></if>
//   <daychart> <hourchart>
//   <loop weapons><li><item>: <itemkills> (<itemshare>%)</li></loop>
//   <loop active><li><item> <itemkills>/<itemdeaths></li></loop>
//
// Markers (any case): "<server>", "<day>", "<week>" (its Monday),
// "<updated>", "<listpage>" and "<dailypage>" (the ladders' links),
// "<daychart>" (the last days' kills as an inline SVG),
// "<hourchart>" (the hours of the week's). "<loop dayawards>" and "<loop
// weekawards>" repeat what follows up to "</loop>" per award, with
// "<award>" (its title), "<winner>" and "<score>"; "<loop weapons>" and
// "<loop active>" per weapon or player of the day, with "<item>",
// "<itemkills>", "<itemdeaths>" and "<itemshare>" (a weapon's share of the
// kills, in percent). "<if dayawards>", "<if weekawards>", "<if weapons>"
// and "<if active>" keep what follows up to "</if>" only when that list
// holds something. A loop or conditional left open ends with the template.
#include "awardspage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commit.h"
#include "errorlog.h"
#include "stagedfile.h"
#include "textio.h"

enum class awardsTemplate::partKind : uint8_t {
  text,
  server,
  day,
  week,
  updated,
  listPage,
  dailyPage,
  dayChart,
  hourChart,
  award,
  winner,
  score,
  item,
  itemKills,
  itemDeaths,
  itemShare,
  loopDayAwards,
  loopWeekAwards,
  loopWeapons,
  loopActive,
  ifDayAwards,
  ifWeekAwards,
  ifWeapons,
  ifActive,
  close,
};

namespace {

using kind = awardsTemplate::partKind;

constexpr size_t kTemplateLimit = 1 << 20;

constexpr std::pair<std::string_view, kind> kMarkers[] = {
    {"<server>", kind::server},
    {"<day>", kind::day},
    {"<week>", kind::week},
    {"<updated>", kind::updated},
    {"<listpage>", kind::listPage},
    {"<dailypage>", kind::dailyPage},
    {"<daychart>", kind::dayChart},
    {"<hourchart>", kind::hourChart},
    {"<award>", kind::award},
    {"<winner>", kind::winner},
    {"<score>", kind::score},
    {"<item>", kind::item},
    {"<itemkills>", kind::itemKills},
    {"<itemdeaths>", kind::itemDeaths},
    {"<itemshare>", kind::itemShare},
    {"<loop dayawards>", kind::loopDayAwards},
    {"<loop weekawards>", kind::loopWeekAwards},
    {"<loop weapons>", kind::loopWeapons},
    {"<loop active>", kind::loopActive},
    {"<if dayawards>", kind::ifDayAwards},
    {"<if weekawards>", kind::ifWeekAwards},
    {"<if weapons>", kind::ifWeapons},
    {"<if active>", kind::ifActive},
    {"</loop>", kind::close},
    {"</if>", kind::close},
};

bool isLoop(kind what) {
  return what >= kind::loopDayAwards && what <= kind::loopActive;
}
bool opens(kind what) {
  return what >= kind::loopDayAwards && what < kind::close;
}

// Whether the list that a loop or a conditional of "what" walks is empty.
bool emptyFor(kind what, const awardsReport& report) {
  switch (what) {
    case kind::loopDayAwards:
    case kind::ifDayAwards:
      return report.daily.empty();
    case kind::loopWeekAwards:
    case kind::ifWeekAwards:
      return report.weekly.empty();
    case kind::loopWeapons:
    case kind::ifWeapons:
      return report.weapons.empty();
    default:
      return report.active.empty();
  }
}

std::string fixedText(double value) {
  char text[400];  // "%.2f" of the largest double takes 312 characters
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

awardsTemplate::awardsTemplate(std::string_view text) : source(text) {
  const std::string_view all = source;
  std::vector<size_t> open;
  size_t literal = 0;
  for (size_t at = all.find('<'); at != std::string_view::npos;
       at = all.find('<', at)) {
    const std::string_view rest = all.substr(at);
    const auto found = std::find_if(
        std::begin(kMarkers), std::end(kMarkers), [&](const auto& marker) {
          return rest.size() >= marker.first.size() &&
                 equalsFolded(rest.substr(0, marker.first.size()),
                              marker.first);
        });
    if (found == std::end(kMarkers) ||
        (found->second == kind::close && open.empty())) {
      // Not ours, or a close with nothing open: text.
      ++at;
      continue;
    }
    if (at > literal)
      parts.push_back({kind::text, all.substr(literal, at - literal)});
    if (found->second == kind::close) {
      parts[open.back()].end = parts.size();
      open.pop_back();
    } else {
      if (opens(found->second)) open.push_back(parts.size());
      parts.push_back({found->second, {}});
    }
    at += found->first.size();
    literal = at;
  }
  if (literal < all.size()) parts.push_back({kind::text, all.substr(literal)});
  for (size_t block : open) parts[block].end = parts.size();
}

void awardsTemplate::render(const awardsReport& report,
                            const awardsFacts& facts, std::string& out) const {
  renderParts(0, parts.size(), report, facts, {}, out);
}

void awardsTemplate::renderLoop(size_t at, const awardsReport& report,
                                const awardsFacts& facts,
                                std::string& out) const {
  const part& loop = parts[at];
  entry item;
  if (loop.kind == kind::loopDayAwards || loop.kind == kind::loopWeekAwards) {
    item.weekly = loop.kind == kind::loopWeekAwards;
    for (const award& won : item.weekly ? report.weekly : report.daily) {
      item.won = &won;
      renderParts(at + 1, loop.end, report, facts, item, out);
    }
    return;
  }
  const std::vector<countedName>& names =
      loop.kind == kind::loopWeapons ? report.weapons : report.active;
  for (size_t i = 0; i < names.size(); ++i) {
    item.counted = &names[i];
    item.index = i;
    item.shares = loop.kind == kind::loopWeapons;
    renderParts(at + 1, loop.end, report, facts, item, out);
  }
}

// Appends the value of the loop entry's placeholder "what" for "item".
void awardsTemplate::appendEntryValue(partKind what, const entry& item,
                                      const awardsReport& report,
                                      const awardsFacts& facts,
                                      std::string& out) {
  switch (what) {
    case kind::award:
      if (item.won) {
        appendHtml(awardTitle(*item.won, item.weekly), facts.names, out);
      }
      break;
    case kind::winner:
      if (item.won) appendHtml(item.won->winner, facts.names, out);
      break;
    case kind::score:
      if (item.won) out += awardScore(*item.won, facts.rated);
      break;
    case kind::item:
      if (item.counted) appendHtml(item.counted->name, facts.names, out);
      break;
    case kind::itemKills:
      if (item.counted) out += std::to_string(item.counted->kills);
      break;
    case kind::itemDeaths:
      if (item.counted) out += std::to_string(item.counted->deaths);
      break;
    case kind::itemShare:
      if (item.counted && item.shares) {
        out += fixedText(weaponShare(report, item.index));
      }
      break;
    default:
      break;
  }
}

// Appends the parts "first" to "last" (excluded); "item" is the loop entry
// in hand, or none. Names and weapons come from the game server's log:
// text, never markup.
void awardsTemplate::renderParts(size_t first, size_t last,
                                 const awardsReport& report,
                                 const awardsFacts& facts, const entry& item,
                                 std::string& out) const {
  for (size_t i = first; i < last; ++i) {
    const part& each = parts[i];
    if (opens(each.kind)) {
      if (isLoop(each.kind)) {
        renderLoop(i, report, facts, out);
      } else if (!emptyFor(each.kind, report)) {
        renderParts(i + 1, each.end, report, facts, item, out);
      }
      i = each.end - 1;
      continue;
    }
    switch (each.kind) {
      case kind::text:
        out += each.text;
        break;
      case kind::server:
        appendHtml(facts.server, nameBytes::asTheyStand, out);
        break;
      case kind::day:
        out += report.day;
        break;
      case kind::week:
        out += report.weekStart;
        break;
      case kind::updated:
        out += zonedMinuteStamp(facts.updated);
        break;
      case kind::listPage:
        appendHtmlAttribute(facts.listPage, nameBytes::asTheyStand, out);
        break;
      case kind::dailyPage:
        appendHtmlAttribute(facts.dailyPage, nameBytes::asTheyStand, out);
        break;
      case kind::dayChart:
        appendDayChart(report.lastDays, "Kills per day", out);
        break;
      case kind::hourChart:
        appendHourChart(report.hours, "Kills per hour of the week", out);
        break;
      default:
        appendEntryValue(each.kind, item, report, facts, out);
    }
  }
}

namespace {

constexpr int kChartHeight = 60;
constexpr int kBarWidth = 10;  // a bar's width in the chart's own units

// The chart of "kills", one bar each, "label(i)" naming bar i in its
// title.
template <typename Label>
void appendBars(const int64_t* kills, size_t count, std::string_view title,
                const Label& label, std::string& out) {
  int64_t most = 1;
  for (size_t i = 0; i < count; ++i) most = std::max(most, kills[i]);
  out += "<svg class=\"bars\" viewBox=\"0 0 " +
         std::to_string(count * kBarWidth) + " " +
         std::to_string(kChartHeight) +
         "\" width=\"100%\" height=\"80\" preserveAspectRatio=\"none\" "
         "role=\"img\"><title>";
  appendSvgText(title, out);
  out += "</title>";
  for (size_t i = 0; i < count; ++i) {
    const int64_t value = std::max<int64_t>(kills[i], 0);
    const int64_t height = value * kChartHeight / most;
    out += "<rect x=\"" + std::to_string(i * kBarWidth + 1) + "\" y=\"" +
           std::to_string(kChartHeight - height) + "\" width=\"8\" height=\"" +
           std::to_string(height) + "\"><title>";
    appendSvgText(label(i) + ": " + std::to_string(value) + " kills", out);
    out += "</title></rect>";
  }
  out += "</svg>";
}

}  // namespace

void appendDayChart(const std::vector<countedName>& days,
                    std::string_view title, std::string& out) {
  std::vector<int64_t> kills;
  kills.reserve(days.size());
  for (const countedName& day : days) kills.push_back(day.kills);
  appendBars(
      kills.data(), kills.size(), title, [&](size_t i) { return days[i].name; },
      out);
}

void appendHourChart(const std::array<int64_t, 168>& hours,
                     std::string_view title, std::string& out) {
  static constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu",
                                              "Fri", "Sat", "Sun"};
  appendBars(
      hours.data(), hours.size(), title,
      [](size_t i) {
        char text[16];
        std::snprintf(text, sizeof text, "%s %02zu:00", kWeekdays[i / 24],
                      i % 24);
        return std::string(text);
      },
      out);
}

namespace {

std::string readTemplate(const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text) || text.size() > kTemplateLimit) {
    throw fatalError{errorKind::cannotRead, path, "Cannot open " + path};
  }
  return text;
}

void stageOrThrow(stagedFile& file, const std::string& path,
                  const std::string& content) {
  if (!file.stage(path, content)) {
    const int error = errno;
    throw fatalError{errorKind::cannotWrite, path,
                     "Cannot open " + path + " error=" + std::to_string(error)};
  }
}

// Writes the page and the document of "report" together.
void writeReport(const awardsTemplate& layout, const awardsReport& report,
                 const awardsFacts& facts, const std::string& pagePath) {
  std::string page;
  layout.render(report, facts, page);
  stagedFile pageFile, jsonFile;
  stageOrThrow(pageFile, pagePath, page);
  const std::string jsonPath = awardsJsonPath(pagePath);
  stageOrThrow(jsonFile, jsonPath, awardsJson(report, facts));
  commitFiles({&pageFile, &jsonFile});
}

}  // namespace

awardsReport writeAwards(const std::string& database,
                         const std::string& pagePath,
                         const std::string& templatePath,
                         const awardRules& rules, const awardsFacts& facts) {
  const awardsTemplate layout(readTemplate(templatePath));
  awardsSource source(database);
  const std::string today = localDay(facts.updated);
  // A closed day is written once, from the database that keeps every day:
  // a run that missed the change of day, or was killed in it, writes it
  // at the next run, and its figures no longer move.
  const std::string closed = source.dayBefore(today);
  if (!closed.empty()) {
    const std::string closedPage = datedPath(pagePath, closed);
    if (::access(awardsJsonPath(closedPage).c_str(), F_OK) != 0) {
      writeReport(layout, source.read(closed, rules), facts, closedPage);
    }
  }
  awardsReport report = source.read(today, rules);
  writeReport(layout, report, facts, pagePath);
  return report;
}

void checkAwardsFiles(const std::string& pagePath,
                      const std::string& templatePath) {
  readTemplate(templatePath);
  for (const std::string& path : {pagePath, awardsJsonPath(pagePath)}) {
    if (!couldStage(path)) {
      const int error = errno;
      throw fatalError{
          errorKind::cannotWrite, path,
          "Cannot open " + path + " error=" + std::to_string(error)};
    }
  }
}
