// Fuzzes the explanation of log lines. The input is a kill-message file, a
// NUL byte, and the log lines. The walk that finds the closest template
// must find a template's whole wording exactly where the matcher fits the
// line, and an explanation must show no byte that a terminal would act on:
// nothing below a blank but its line ends, no DEL, and no character that
// turns the writing direction.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "explain.h"
#include "matcher.h"

namespace {

// True when "text" holds a byte or character that an explanation escapes.
bool showsRawControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    // U+0080 to U+009F, and U+202A to U+202E.
    if (c == 0xc2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
    if (c == 0xe2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) >= 0xaa &&
        static_cast<unsigned char>(text[i + 2]) <= 0xae) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const size_t end = rest.find('\0');
  const std::string_view messages = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

  const killMsg templates = killMsg::fromText(messages);
  const lineExplainer explainer(templates, templateLines(messages), nullptr,
                                nullptr);
  if (templateLines(messages).size() != templates.size()) abort();
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size()
                                                         : newline + 1);
    for (const killTemplate& candidate : templates) {
      const bool whole = progressOf(candidate, line).stopped.empty();
      if (whole != matchTemplate(candidate, line).matched()) abort();
    }
    if (showsRawControl(explainer.explain(line))) abort();
  }
  return 0;
}
