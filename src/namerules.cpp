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

#include <new>
#include <utility>

#include "errorlog.h"
#include "pcre2owned.h"
#include "players.h"
#include "textio.h"

namespace {

// "name" with the ASCII capitals folded to small letters.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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
};

struct nameRules::matchSpace::data {
  data() : match(pcre2_match_data_create(1, nullptr)) {
    if (match == nullptr) throw std::bad_alloc();
  }
  ~data() { pcre2_match_data_free(match); }
  data(const data&) = delete;
  data& operator=(const data&) = delete;
  // One pair of offsets serves every pattern: only whether it matched
  // counts.
  pcre2_match_data* match;
};

nameRules::matchSpace::matchSpace() : held(std::make_unique<data>()) {}
nameRules::matchSpace::~matchSpace() = default;

nameRules::nameRules() = default;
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

bool nameRules::compileIgnore(std::string_view text, std::string& error) {
  std::vector<compiledPattern> read;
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
    bool jit = pcre2_jit_compile(pattern.get(), PCRE2_JIT_COMPLETE) == 0;
    read.push_back({std::move(pattern), jit});
    return true;
  });
  if (!compiled) return false;
  for (compiledPattern& pattern : read) patterns.push_back(std::move(pattern));
  return true;
}

bool nameRules::compileAliases(std::string_view text, std::string& error) {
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

bool nameRules::isIgnored(std::string_view name, matchSpace& space) const {
  pcre2_match_data* match = space.held->match;
  auto matches = [&](std::string_view subject) {
    auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    for (const compiledPattern& pattern : patterns) {
      int found = pattern.jit
                      ? pcre2_jit_match(pattern.code.get(), text,
                                        subject.size(), 0, 0, match, nullptr)
                      : pcre2_match(pattern.code.get(), text, subject.size(), 0,
                                    0, match, nullptr);
      // A pattern that gives up on a name does not ignore it.
      if (found >= 0) return true;
    }
    return false;
  };
  if (patterns.empty()) return false;
  if (matches(name)) return true;
  std::string_view target = canonical(name);
  return target.data() != name.data() && matches(target);
}

std::optional<std::string_view> nameRules::nameFor(std::string_view name,
                                                   matchSpace& space) const {
  if (isIgnored(name, space)) return std::nullopt;
  return canonical(name);
}
