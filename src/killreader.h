// The reader of a server log's new lines: each line matched against the
// templates, each kill credited to a credit cache, the lines counted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "killmsg.h"

class creditCache;
class pieceReader;
class rewriteRules;

// The lines a scan passes over that look like kill lines: a line holds the
// first text of some template at its start or right after that template's
// first delimiter (as a template's first name ends), yet no template
// matched it. The first kNearMissTexts distinct first texts are looked for,
// so that a check costs as little with thousands of templates.
class nearMissTest {
 public:
  explicit nearMissTest(const killMsg& templates) {
    for (const killTemplate& each : templates) {
      if (each.firstText.empty()) continue;
      const wording text{each.firstDelimiter, each.firstText};
      if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
      texts.push_back(text);
      if (texts.size() == kNearMissTexts) break;
    }
  }

  bool looksLikeKill(std::string_view line) const {
    for (const wording& text : texts) {
      for (size_t at = line.find(text.words); at != std::string_view::npos;
           at = line.find(text.words, at + 1)) {
        if (at == 0 || line[at - 1] == text.delimiter) return true;
      }
    }
    return false;
  }

 private:
  static constexpr size_t kNearMissTexts = 32;
  struct wording {
    char delimiter;
    std::string words;
    bool operator==(const wording&) const = default;
  };
  std::vector<wording> texts;
};

// What one reader counted besides lines: see scanFigures.
struct lineFigures {
  std::vector<int64_t> perTemplate;  // kill lines by template number
  int64_t deathsOnly = 0;
  int64_t ignored = 0;
  int64_t dropped = 0;
  int64_t notCredited = 0;
  std::vector<std::string> examples;
};

// Reads the new lines of a log from where it stands, a window at a time,
// and counts the credits of the kills they report into a credit cache,
// taking the way of reading that the cache needs (see killreader.cpp),
// chosen once per scan. Counts the lines and keeps the first characters of
// the last one for the status file.
class alignas(64) anyKillReader {
 public:
  // Reads "log" with "templates", each line passing "rules" first when
  // given, in windows of "windowBytes" bytes, crediting "credits". With
  // "nearMisses", the lines it passes over that look like kill lines are
  // counted too, and the first few kept.
  anyKillReader(pieceReader& log, const killMsg& templates, rewriteRules* rules,
                size_t windowBytes, creditCache& credits,
                const nearMissTest* nearMisses);
  ~anyKillReader();
  anyKillReader(const anyKillReader&) = delete;  // reads one log
  anyKillReader& operator=(const anyKillReader&) = delete;

  // Reads the log up to its end or to an unfinished last line.
  void readAll();
  // The lines read, and the first characters of the last of them.
  int64_t count() const;
  std::string_view lastLine() const;
  // What was counted besides the lines.
  const lineFigures& counted() const;

 private:
  struct readers;
  std::unique_ptr<readers> chosen;
};
