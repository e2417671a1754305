// The ignore file and the aliases file.
//
// The ignore file holds one regular expression per line (Perl's syntax, on
// bytes, capitals and small letters alike); a player whose whole name one of
// them matches is kept off the lists. Blank lines and lines whose first
// non-blank character is "#" are ignored:
//
//   # bots
//   \[3arc\].*
//   Bot[0-9]+
//
// The aliases file holds one player per line: the name the player's credits
// go to, then a tab and one or more names the player also plays under, each
// after a tab of its own. Names may hold blanks, colons and any other byte
// but a tab; blank lines and lines that begin with "#" are ignored:
//
//   Epsilon .schocky<TAB>.schocky<TAB>schocky
//
// A name is cut to the length the lists keep, and looked up with the ASCII
// capitals folded. A name is an alias of one player only, and no name is
// both an alias and a name that aliases lead to. In both files a carriage
// return right before a newline is part of the line end.
#include "namerules.h"

#include <atomic>
#include <new>
#include <utility>

#include "errorlog.h"
#include "ignoreindex.h"
#include "pcre2owned.h"
#include "players.h"
#include "textio.h"

namespace {

char foldedByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "name" with the ASCII capitals folded to small letters.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = foldedByte(c);
  return out;
}

// The bytes, folded, that every match of "code" begins with: its first
// code unit, or the set the library's start bitmap gives; empty for any.
// Under a caseless match the library gives a letter in either case; a name
// is looked at folded, so folding is sound for a pattern that is caseless
// in part only.
std::string firstBytes(const pcre2_code* code) {
  uint32_t type = 0;
  uint32_t unit = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 &&
      type == 1 &&
      pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0 &&
      unit <= 255) {
    return std::string(1, foldedByte(static_cast<char>(unit)));
  }
  const uint8_t* bitmap = nullptr;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) != 0 ||
      bitmap == nullptr) {
    return {};
  }
  bool first[256] = {};
  for (int byte = 0; byte < 256; ++byte) {
    if ((bitmap[byte / 8] >> (byte % 8) & 1) != 0) {
      first[static_cast<unsigned char>(foldedByte(static_cast<char>(byte)))] =
          true;
    }
  }
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    if (first[byte]) bytes += static_cast<char>(byte);
  }
  // A set of most bytes says little: such a pattern is tried on every name.
  return bytes.size() <= 128 ? bytes : std::string();
}

// A byte that every match of "code" holds, folded, or -1.
int requiredByte(const pcre2_code* code) {
  uint32_t type = 0;
  uint32_t unit = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &type) != 0 ||
      type != 1 ||
      pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &unit) != 0 ||
      unit > 255) {
    return -1;
  }
  return static_cast<unsigned char>(foldedByte(static_cast<char>(unit)));
}

// The whole of "path", which may hold lines of any length; a file that
// cannot be read ends the program.
std::string readWhole(const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text)) {
    throw fatalError{errorKind::cannotRead, path, "Cannot open " + path};
  }
  return text;
}

}  // namespace

struct nameRules::compiledPattern {
  codePointer code;
  bool jit;  // compiled to machine code
  int line;  // in the ignore file
  // The names it gave up on; the threads of a scan count into it.
  std::unique_ptr<std::atomic<int64_t>> gaveUp =
      std::make_unique<std::atomic<int64_t>>(0);
};

struct nameRules::matchSpace::data {
  data()
      : match(pcre2_match_data_create(1, nullptr)),
        context(pcre2_match_context_create(nullptr)) {
    if (match == nullptr || context == nullptr) {
      pcre2_match_data_free(match);
      pcre2_match_context_free(context);
      throw std::bad_alloc();
    }
    pcre2_set_match_limit(context, kNameMatchLimit);
    pcre2_set_depth_limit(context, kNameDepthLimit);
    pcre2_set_heap_limit(context, kNameHeapLimitKiB);
    foldedName.reserve(kMaxNameLength);
  }
  ~data() {
    pcre2_match_context_free(context);
    pcre2_match_data_free(match);
  }
  data(const data&) = delete;
  data& operator=(const data&) = delete;
  // One pair of offsets serves every pattern: only whether it matched
  // counts.
  pcre2_match_data* match;
  // The limits of a name's match; the machine code's stack is the
  // library's own, ample for a name.
  pcre2_match_context* context;
  std::string foldedName;  // the subject in hand, for the index
};

nameRules::matchSpace::matchSpace() : held(std::make_unique<data>()) {}
nameRules::matchSpace::~matchSpace() = default;

nameRules::nameRules() : index(std::make_unique<patternIndex>()) {}
nameRules::~nameRules() = default;
nameRules::nameRules(nameRules&&) noexcept = default;
nameRules& nameRules::operator=(nameRules&&) noexcept = default;

void nameRules::readIgnore(const std::string& path) {
  std::string error;
  if (!compileIgnore(readWhole(path), error)) {
    throw fatalError{errorKind::badNameRule, path, path + " " + error};
  }
}

void nameRules::readAliases(const std::string& path) {
  std::string error;
  if (!compileAliases(readWhole(path), error)) {
    throw fatalError{errorKind::badNameRule, path, path + " " + error};
  }
}

namespace {

// Adds "text" of the kind "kind" to "texts", the key of a rules object.
void addText(std::string& texts, char kind, std::string_view text) {
  texts += kind;
  texts += std::to_string(text.size());
  texts += ':';
  texts += text;
}

}  // namespace

bool nameRules::compileIgnore(std::string_view text, std::string& error) {
  addText(texts, 'i', text);
  std::vector<compiledPattern> read;
  std::vector<patternKey> keys;
  bool compiled = forEachRuleLine(text, [&](int number, std::string_view line) {
    // The whole name must match: anchored at both ends. Bytes, not
    // characters, as the rewrite rules take them: a name in any encoding
    // is matched.
    const uint32_t options =
        PCRE2_NEVER_UTF | PCRE2_CASELESS | PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    int code = 0;
    PCRE2_SIZE offset = 0;
    codePointer pattern(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(line.data()),
                                      line.size(), options, &code, &offset,
                                      nullptr));
    if (!pattern) {
      error = "line " + std::to_string(number) + ": " + errorMessage(code) +
              " at offset " + std::to_string(offset);
      return false;
    }
    // Without JIT (a machine that lacks it) the interpreter matches the same.
    // A pattern that begins "(*NO_JIT)" compiles to no machine code, though
    // the compile reports no failure: only code that is there is run.
    size_t machineCode = 0;
    bool jit = pcre2_jit_compile(pattern.get(), PCRE2_JIT_COMPLETE) == 0 &&
               pcre2_pattern_info(pattern.get(), PCRE2_INFO_JITSIZE,
                                  &machineCode) == 0 &&
               machineCode > 0;
    read.push_back({std::move(pattern), jit, number});
    keys.push_back({requiredLiteral(line), firstBytes(read.back().code.get()),
                    requiredByte(read.back().code.get())});
    return true;
  });
  if (!compiled) return false;
  if (!index) index = std::make_unique<patternIndex>();
  for (size_t i = 0; i < read.size(); ++i) {
    index->add(static_cast<uint32_t>(patterns.size()), keys[i]);
    patterns.push_back(std::move(read[i]));
  }
  return true;
}

bool nameRules::compileAliases(std::string_view text, std::string& error) {
  addText(texts, 'a', text);
  // Checked against what was read before and what this text adds; kept
  // only when the whole text is sound.
  std::vector<std::string> names = canonicals;
  nameIndex aliases = aliasIndex;
  nameIndex targets = canonicalIndex;
  bool read = forEachRuleLine(text, [&](int lineNumber, std::string_view line) {
    auto fail = [&](const std::string& reason) {
      error = "line " + std::to_string(lineNumber) + ": " + reason;
      return false;
    };
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(cutName(line.substr(start, tab - start)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 2) {
      return fail("a line is NAME<TAB>ALIAS, with more aliases after tabs");
    }
    for (std::string_view field : fields) {
      if (field.empty()) return fail("an empty name");
    }
    const std::string target = folded(fields[0]);
    if (aliases.count(target) != 0) {
      return fail("'" + std::string(fields[0]) +
                  "' is an alias and cannot have aliases");
    }
    auto [place, added] = targets.try_emplace(target, names.size());
    if (added) names.emplace_back(fields[0]);
    const size_t player = place->second;
    for (size_t i = 1; i < fields.size(); ++i) {
      const std::string alias = folded(fields[i]);
      // A name that differs from its player's in case only is that name.
      if (alias == target) continue;
      if (targets.count(alias) != 0) {
        return fail("'" + std::string(fields[i]) +
                    "' has aliases and cannot be one");
      }
      auto [held, isNew] = aliases.try_emplace(alias, player);
      if (!isNew && held->second != player) {
        return fail("'" + std::string(fields[i]) + "' is an alias of '" +
                    names[held->second] + "' already");
      }
    }
    return true;
  });
  if (!read) return false;
  canonicals = std::move(names);
  aliasIndex = std::move(aliases);
  canonicalIndex = std::move(targets);
  return true;
}

std::string_view nameRules::canonical(std::string_view name) const {
  if (aliasIndex.empty()) return name;
  auto found = aliasIndex.find(folded(name));
  return found == aliasIndex.end() ? name : canonicals[found->second];
}

bool nameRules::matchesAny(std::string_view subject, matchSpace& space) const {
  matchSpace::data& held = *space.held;
  held.foldedName.assign(subject);
  for (char& c : held.foldedName) c = foldedByte(c);
  auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  return index->anyMatch(held.foldedName, [&](uint32_t number) {
    const compiledPattern& pattern = patterns[number];
    int found = pattern.jit
                    ? pcre2_jit_match(pattern.code.get(), text, subject.size(),
                                      0, 0, held.match, held.context)
                    : pcre2_match(pattern.code.get(), text, subject.size(), 0,
                                  0, held.match, held.context);
    // A pattern that gives up on a name (a limit, or the machine code's
    // stack) does not ignore it: a name stays on the lists unless a
    // pattern is known to match it.
    if (found < 0 && found != PCRE2_ERROR_NOMATCH) {
      pattern.gaveUp->fetch_add(1, std::memory_order_relaxed);
    }
    return found >= 0;
  });
}

bool nameRules::isIgnored(std::string_view name, matchSpace& space) const {
  if (patterns.empty()) return false;
  if (matchesAny(name, space)) return true;
  std::string_view target = canonical(name);
  return target.data() != name.data() && matchesAny(target, space);
}

std::vector<patternGaveUp> nameRules::gaveUp() const {
  std::vector<patternGaveUp> found;
  for (const compiledPattern& pattern : patterns) {
    const int64_t names = pattern.gaveUp->load(std::memory_order_relaxed);
    if (names > 0) found.push_back({pattern.line, names});
  }
  return found;
}

std::optional<std::string_view> nameRules::nameFor(std::string_view name,
                                                   matchSpace& space) const {
  if (isIgnored(name, space)) return std::nullopt;
  return canonical(name);
}
