// The awards page: its template language, the server's charts as inline
// SVG, and the writing of the page and its document together.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "awards.h"

// An awards page template, parsed once.
class awardsTemplate {
 public:
  // What a parsed piece of a template stands for (see awardspage.cpp).
  enum class partKind : uint8_t;
  // Parses "text": markers are found anywhere in it, several on a line
  // (see awardspage.cpp); everything else is copied.
  explicit awardsTemplate(std::string_view text);

  // Appends the page of "report" to "out".
  void render(const awardsReport& report, const awardsFacts& facts,
              std::string& out) const;

 private:
  struct part {
    partKind kind;
    std::string_view text;  // the literal text, in "source"
    size_t end = 0;         // a loop's or conditional's closing part
  };
  // One entry of a loop in hand: an award, or a named count.
  struct entry {
    const award* won = nullptr;
    bool weekly = false;
    const countedName* counted = nullptr;
    bool shares = false;  // a weapon's, whose share is known
    size_t index = 0;
  };
  void renderParts(size_t first, size_t last, const awardsReport& report,
                   const awardsFacts& facts, const entry& item,
                   std::string& out) const;
  static void appendEntryValue(partKind what, const entry& item,
                               const awardsReport& report,
                               const awardsFacts& facts, std::string& out);
  void renderLoop(size_t at, const awardsReport& report,
                  const awardsFacts& facts, std::string& out) const;

  std::string source;
  std::vector<part> parts;
};

// The kills of "days" as an inline SVG bar chart that scales to its
// container's width, titled "title"; each bar's title names its day and
// kills.
void appendDayChart(const std::vector<countedName>& days,
                    std::string_view title, std::string& out);
// The same of the hours of the week.
void appendHourChart(const std::array<int64_t, 168>& hours,
                     std::string_view title, std::string& out);

// Writes the awards of the day "now" falls on from the database "database"
// to the page "pagePath" from "templatePath", and its JSON document beside
// it, both at once; and, when the database has a day before it whose dated
// document is missing, that closed day's dated page and document first.
// Throws a fatalError with "Cannot open <path>" (the template), "Cannot
// open <path> error=<errno>", "Error writing <path>", or the database's.
// Returns the report of the day, for the chat post.
awardsReport writeAwards(const std::string& database,
                         const std::string& pagePath,
                         const std::string& templatePath,
                         const awardRules& rules, const awardsFacts& facts);
// Whether writeAwards could run, found without creating anything.
void checkAwardsFiles(const std::string& pagePath,
                      const std::string& templatePath);
