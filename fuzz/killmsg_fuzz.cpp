// Fuzzes the kill-message file: every line parsed on its own, and the whole
// input read as a file. Parsed templates must keep their limits, and the
// input saved with Windows line ends must give the same templates.
#include "fuzzcommon.h"
#include "killmsg.h"

namespace {

void check(const killTemplate& parsed) {
  if (parsed.kind != templateKind::killerFirst &&
      parsed.kind != templateKind::victimFirst) {
    abort();
  }
  if (parsed.firstText.size() > kTemplateTextLength) abort();
  if (parsed.secondText.size() > kTemplateTextLength) abort();
  // A template that ends with its second name has no second text.
  if (parsed.secondDelimiter == '\0' && !parsed.secondText.empty()) abort();
  // A headshot marker comes with a weapon; a weapon after the first text
  // leaves no second name, one after the second follows its end character.
  if (parsed.headshotDelimiter != '\0' && parsed.weapon == weaponPlace::none) {
    abort();
  }
  if (parsed.weapon == weaponPlace::afterFirst &&
      (parsed.secondDelimiter != '\0' || parsed.firstText.empty())) {
    abort();
  }
  if (parsed.weapon == weaponPlace::afterSecond &&
      (parsed.secondDelimiter == '\0' ||
       parsed.weaponOffset < 1 + parsed.secondText.size())) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  killTemplate parsed;
  if (killMsg::parseLine(text, parsed)) check(parsed);

  const killMsg templates = killMsg::fromText(text);
  size_t count = 0;
  for (const killTemplate& t : templates) {
    check(t);
    ++count;
  }
  // Each piece of at most 99 characters gives at most one template.
  if (count > size / 2 + 1) abort();

  // Saved with Windows line ends, a text without carriage returns gives the
  // same templates at the same lines.
  if (text.find('\r') != std::string_view::npos) return 0;
  std::string windows;
  for (char c : text) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  if (!text.empty() && text.back() != '\n') windows += '\r';
  const killMsg twin = killMsg::fromText(windows);
  if (twin.size() != templates.size()) abort();
  if (twin.rejectedLines() != templates.rejectedLines()) abort();
  for (auto a = templates.begin(), b = twin.begin(); a != templates.end();
       ++a, ++b) {
    if (a->kind != b->kind || a->firstDelimiter != b->firstDelimiter ||
        a->firstText != b->firstText ||
        a->secondDelimiter != b->secondDelimiter ||
        a->secondText != b->secondText || a->line != b->line) {
      abort();
    }
  }
  return 0;
}
