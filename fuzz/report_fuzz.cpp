// Fuzzes the HTML formatter with the input as its template, over a small
// list whose names hold markup and placeholders, and page values that hold
// them too. A template without any loop block and without the page's own
// placeholders must come out unchanged.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "fuzzcommon.h"
#include "players.h"
#include "report.h"

namespace {

playerList& players() {
  static playerList* list = [] {
    auto* made = new playerList();
    made->credit("Ann", {.kills = 3});
    made->credit("<rank>&\"'", {.kills = 1, .deaths = 1});
    made->credit("", {.deaths = 2});
    made->credit(std::string(43, 'n'), {.kills = 2147483647});
    made->credit("Bob", {.deaths = -2147483647 - 1});
    made->orderStandings();
    return made;
  }();
  return *list;
}

// True when "text" holds a loop block or a placeholder replaced outside
// blocks.
bool holdsLoopOrPageValue(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return foldCase(c); });
  if (folded.find("<loop>") != std::string::npos) return true;
  for (const tokenEntry& token : kTokenTable) {
    if (token.anywhere && folded.find(token.text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

const pageFacts kFacts{"<server>&\"'", "a/<listpage>.html", "<dailypage>", 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string templatePath = fuzzPath("page.tmpl");
  static const std::string pagePath = fuzzPath("page.html");
  writeInput(templatePath, data, size);
  {
    htmlFormatter formatter(templatePath, pagePath, players(), kFacts);
    if (!formatter.generate()) abort();
    // A second call finds the files closed and writes nothing.
    if (formatter.generate()) abort();
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!holdsLoopOrPageValue(text)) {
    std::FILE* page = std::fopen(pagePath.c_str(), "rb");
    if (page == nullptr) abort();
    std::string written(size + 1, '\0');
    size_t got = std::fread(written.data(), 1, written.size(), page);
    std::fclose(page);
    if (std::string_view(written.data(), got) != text) abort();
  }
  return 0;
}
