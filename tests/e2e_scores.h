// Helpers for the end-to-end tests that keep their own score of the kills
// they write into a server log: one section's files, kill lines, the score
// they must give, and a strict reader of list and status files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "testutil.h"

namespace scores {

// One section in the current directory: log, status, both lists and pages.
inline const char kConfig[] =
    "[Arena]\n"
    "List = master.txt\n"
    "Daily = daily.txt\n"
    "Log = server.log\n"
    "Msg = messages.txt\n"
    "ListTmpl = master.tmpl\n"
    "DailyTmpl = daily.tmpl\n"
    "HtmList = master.html\n"
    "HtmDaily = daily.html\n"
    "Status = status.txt\n"
    "Expire = 30\n";

// Three wordings, none of which can be read into another's lines.
inline const char kMessages[] =
    "[name1] killed [name2]\n"
    "[name2] was fragged by [name1]\n"
    "[name1] hit [name2] with a rail\n";

// Writes the configuration, the kill messages and both page templates.
inline void writeSection() {
  writeFile("config.ini", kConfig);
  writeFile("messages.txt", kMessages);
  writeFile("master.tmpl",
            "<ol>\n<loop>\n<li><name> <kill>/<death></li>\n</loop>\n</ol>\n");
  writeFile("daily.tmpl", "<ul>\n<loop>\n<li><name></li>\n</loop>\n</ul>\n");
}

// A log line in one of the three wordings.
inline std::string killLine(int wording, const std::string& killer,
                            const std::string& victim) {
  switch (wording % 3) {
    case 0:
      return killer + " killed " + victim;
    case 1:
      return victim + " was fragged by " + killer;
    default:
      return killer + " hit " + victim + " with a rail";
  }
}

// Names are compared with the ASCII capitals folded.
inline std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

struct tally {
  int64_t kills = 0;
  int64_t deaths = 0;
  bool operator==(const tally&) const = default;
};

// Kills and deaths by folded player name.
using scoreTable = std::map<std::string, tally>;

inline void credit(scoreTable& table, const std::string& killer,
                   const std::string& victim) {
  ++table[folded(killer)].kills;
  ++table[folded(victim)].deaths;
}

inline void add(scoreTable& table, const scoreTable& more) {
  for (const auto& [name, counts] : more) {
    table[name].kills += counts.kills;
    table[name].deaths += counts.deaths;
  }
}

// "name kills/deaths" per player, for failure messages.
inline std::string show(const scoreTable& table) {
  std::string text;
  for (const auto& [name, counts] : table) {
    text += name + " " + std::to_string(counts.kills) + "/" +
            std::to_string(counts.deaths) + "\n";
  }
  return text;
}

inline bool readCount(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Reads a whole list file as the program writes it: an 11-character date
// line, then "name:kills:deaths:lastSeen" lines, each ended by a newline,
// no name twice. Anything else, a file cut short included, gives none and
// says why in "problem".
inline std::optional<scoreTable> readList(const std::string& content,
                                          std::string* problem = nullptr) {
  auto fail = [&](const std::string& why) -> std::optional<scoreTable> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  if (content.size() < 12 || content[11] != '\n') return fail("no date line");
  if (content.back() != '\n') return fail("no newline at the end");
  scoreTable table;
  size_t at = 12;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    std::string_view line(content.data() + at, end - at);
    at = end + 1;
    size_t third = line.rfind(':');
    size_t second =
        third == 0 ? std::string_view::npos : line.rfind(':', third - 1);
    size_t first = second == std::string_view::npos || second == 0
                       ? std::string_view::npos
                       : line.rfind(':', second - 1);
    int64_t seen = 0;
    tally counts;
    if (first == std::string_view::npos ||
        !readCount(line.substr(first + 1, second - first - 1), counts.kills) ||
        !readCount(line.substr(second + 1, third - second - 1),
                   counts.deaths) ||
        !readCount(line.substr(third + 1), seen)) {
      return fail("bad player line \"" + std::string(line) + "\"");
    }
    std::string name = folded(line.substr(0, first));
    if (!table.emplace(name, counts).second) return fail("twice: " + name);
  }
  return table;
}

// The status file the program writes after reading "count" lines whose
// last was "lastLine", the log then dated "logTime".
inline std::string statusText(int64_t count, int64_t logTime,
                              const std::string& lastLine) {
  return std::to_string(count) + "\n" + std::to_string(logTime) + "\n" +
         lastLine.substr(0, 100);
}

// Dates "path" "seconds" after the epoch. The program reads a log only when
// it is newer, in whole seconds, than the time in the status file; the tests
// move it forward by hand and never sleep for it.
inline bool setModificationTime(const std::string& path, int64_t seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0},
                       {static_cast<time_t>(seconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace scores
