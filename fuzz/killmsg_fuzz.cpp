// Fuzzes the kill-message file: every line parsed on its own, and the whole
// input read as a file. Parsed templates must keep their limits.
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
  return 0;
}
