// Fuzzes the kill-line matcher against a plain transcription of its rules.
// The input's last line is the log line; the lines before it are the
// kill-message file. The matcher must find the same template and the same
// names as the step-by-step rules do.
#include <optional>
#include <string_view>

#include "fuzzcommon.h"
#include "logscan.h"

namespace {

struct outcome {
  bool matches = false;
  std::optional<std::string_view> first;
  std::optional<std::string_view> second;
};

// True when "line" holds "text" from "position" on.
bool standsAt(std::string_view line, size_t position, std::string_view text) {
  return position <= line.size() && line.substr(position).starts_with(text);
}

// One template against "line", rule by rule.
outcome matchByTheRules(std::string_view line, const killTemplate& t) {
  const std::string_view t1 = t.firstText, t2 = t.secondText;
  const char d1 = t.firstDelimiter, d2 = t.secondDelimiter;
  const size_t length = line.size();
  outcome result;
  if (t1.size() > length || t2.size() > length) return result;
  // The first name: T1 at the start or right after a D1, while a D1 stands
  // at or after the place tried.
  size_t c = 0;
  for (;;) {
    if (c == length) return result;
    size_t d = line.find(d1, c);
    if (d == std::string_view::npos) return result;
    if (length - c < t1.size()) return result;
    if (standsAt(line, c, t1)) break;
    c = d + 1;
  }
  result.first = line.substr(0, c == 0 ? 0 : c - 1);
  // The second name begins one character after T1.
  const size_t p = c + t1.size() + 1;
  if (p <= length) {
    for (size_t c2 = p; c2 != length;) {
      if (d2 == '\0') {
        result.second = line.substr(p);
        break;
      }
      size_t d = line.find(d2, c2);
      if (d == std::string_view::npos) break;
      if (length - c2 < t2.size()) break;
      if (standsAt(line, d + 1, t2)) {
        result.second = line.substr(p, d - p);
        break;
      }
      c2 = d + 1;
    }
  }
  result.matches = d2 == '\0' || result.second.has_value();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t lastNewline = text.rfind('\n');
  std::string_view templateText =
      lastNewline == std::string_view::npos ? "" : text.substr(0, lastNewline);
  std::string_view line = lastNewline == std::string_view::npos
                              ? text
                              : text.substr(lastNewline + 1);
  const killMsg templates = killMsg::fromText(templateText);
  // Only the first characters of a log line take part.
  std::string_view window = line.substr(0, kLogLineLength);

  // Each template alone, then the first that matches.
  const killTemplate* winner = nullptr;
  outcome expected;
  for (const killTemplate& t : templates) {
    outcome rules = matchByTheRules(window, t);
    std::optional<killMatch> found = matchTemplate(t, line);
    if (found.has_value() != rules.matches) abort();
    if (found && (found->firstName != rules.first ||
                  found->secondName != rules.second)) {
      abort();
    }
    if (rules.matches && winner == nullptr) {
      winner = &t;
      expected = rules;
    }
  }
  std::optional<killMatch> found = matchLine(templates, line);
  if (found.has_value() != (winner != nullptr)) abort();
  if (found &&
      (found->kind != winner->kind || found->firstName != expected.first ||
       found->secondName != expected.second)) {
    abort();
  }
  return 0;
}
