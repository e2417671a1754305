// Fuzzes the rules file's reader and the rewrite of log lines, then the
// templates on the rewritten lines. The input is the rules, a NUL byte, the
// kill-message file, a NUL byte, and the log lines.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "matcher.h"
#include "rewrite.h"

namespace {

// The text up to the next NUL byte, taken off "rest".
std::string_view takePart(std::string_view& rest) {
  size_t end = rest.find('\0');
  std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return part;
}

// True when "part" lies inside "whole", as the matcher's names must.
bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() &&
         part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view rulesText = takePart(rest);
  std::string_view templatesText = takePart(rest);

  rewriteRules rules;
  std::string error;
  if (!rules.compile(rulesText, error)) {
    // A refused file holds no rules and names the faulty line.
    if (rules.size() != 0 || error.rfind("line ", 0) != 0) abort();
    return 0;
  }
  const killMsg templates = killMsg::fromText(templatesText);
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size()
                                                         : newline + 1);
    std::optional<std::string_view> rewritten = rules.apply(line);
    if (!rewritten) continue;
    // The same line gives the same result again: no state leaks between
    // lines.
    std::string first(*rewritten);
    std::optional<std::string_view> again = rules.apply(line);
    if (!again || *again != first) abort();
    std::optional<killMatch> match = matchLine(templates, *again).in(*again);
    if (!match) continue;
    std::string_view window = again->substr(0, kLogLineLength);
    if ((match->firstName && !within(*match->firstName, window)) ||
        (match->secondName && !within(*match->secondName, window))) {
      abort();
    }
  }
  return 0;
}
