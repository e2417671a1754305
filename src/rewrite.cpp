// The rules file and the rewrite of log lines.
//
// One rule per line, in sed's syntax with Perl-style regular expressions;
// blank lines and lines whose first non-blank character is "#" are ignored:
//
//   # keep the kill lines only
//   \|^ *[0-9]+:[0-9]+ Kill: |!d
//   s/\^[A-Za-z0-9]//g
//   s/^.*: (.*?) killed (.*) by \w+$/$1\tkilled\t$2/
//
// "s/REGEX/REPLACEMENT/FLAGS" replaces the first match (every match with the
// flag g; the flag i ignores case); "/REGEX/d" drops a line that REGEX
// matches and "/REGEX/!d" one that it does not. Any character but a
// backslash, a newline or a blank may stand for "/" ("\|REGEX|d" for an
// address), and a backslash before it makes it an ordinary character. In
// REPLACEMENT, "$1" to "$99" and "${name}" insert groups, "$$" a dollar sign,
// and as in sed "\t" a tab, "\n" a newline and "\\" a backslash; any other
// backslash stands for itself.
//
// A carriage return right before a newline is part of the line end, in this
// file and in the log: a rule never sees the one that a line saved with
// Windows line ends carries.
#include "rewrite.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "errorlog.h"
#include "pcre2owned.h"
#include "textio.h"

namespace {

enum class ruleCommand { substitute, dropIfMatch, dropUnlessMatch };

// A rule as written, before its regular expression is compiled.
struct ruleText {
  ruleCommand command = ruleCommand::substitute;
  std::string regex;
  std::string replacement;
  bool global = false;
  bool caseless = false;
};

// The JIT stack may grow this far: a long line under a pattern that
// backtracks needs more than the default.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackLimit = 1024 * 1024;

bool isAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Reads rules-file lines one rule at a time.
class ruleParser {
 public:
  explicit ruleParser(std::string_view line) : text(line) {}

  // Parses the rule into "rule"; false with the reason in "error".
  bool parse(ruleText& rule, std::string& error) {
    char command = text[0];
    if (command == 's') {
      position = 1;
      if (!takeDelimiter(error)) return false;
      rule.command = ruleCommand::substitute;
      if (!takePart(false, rule.regex) || !takePart(true, rule.replacement)) {
        error = "unterminated s command";
        return false;
      }
      for (; position < text.size(); ++position) {
        char flag = text[position];
        if (flag == 'g') {
          rule.global = true;
        } else if (flag == 'i') {
          rule.caseless = true;
        } else if (isBlank(flag)) {
          // Blanks may follow the flags, nothing else.
          if (!onlyBlanksFrom(position)) {
            error = "unknown flag '" + std::string(1, text[nextWord()]) +
                    "' in s command";
            return false;
          }
          break;
        } else {
          error = "unknown flag '" + std::string(1, flag) + "' in s command";
          return false;
        }
      }
      return true;
    }
    if (command == '/' || command == '\\') {
      position = command == '/' ? 0 : 1;
      if (!takeDelimiter(error)) return false;
      if (!takePart(false, rule.regex)) {
        error = "unterminated address regex";
        return false;
      }
      skipBlanks();
      rule.command = ruleCommand::dropIfMatch;
      if (position < text.size() && text[position] == '!') {
        rule.command = ruleCommand::dropUnlessMatch;
        ++position;
        skipBlanks();
      }
      if (position >= text.size() || text[position] != 'd' ||
          !onlyBlanksFrom(position + 1)) {
        error = "expected d or !d after the address";
        return false;
      }
      return true;
    }
    error =
        "unknown command: a rule is s/REGEX/REPLACEMENT/FLAGS, /REGEX/d or "
        "/REGEX/!d";
    return false;
  }

 private:
  bool takeDelimiter(std::string& error) {
    if (position >= text.size() || text[position] == '\\' ||
        isBlank(text[position])) {
      error = "a backslash, a newline or a blank cannot be a delimiter";
      return false;
    }
    delimiter = text[position++];
    return true;
  }

  // Reads up to the next delimiter that no backslash escapes, into "part".
  bool takePart(bool isReplacement, std::string& part) {
    while (position < text.size()) {
      char c = text[position++];
      if (c == delimiter) return true;
      if (c != '\\' || position >= text.size()) {
        part += c;
        continue;
      }
      char next = text[position++];
      if (next == delimiter) {
        // An escaped delimiter is an ordinary character. In a regex, a
        // backslash before a non-alphanumeric character keeps it literal; in
        // a replacement only "$" needs doubling.
        if (isReplacement) {
          part += next == '$' ? "$$" : std::string(1, next);
        } else if (isAlphanumeric(next)) {
          part += next;
        } else {
          part += '\\';
          part += next;
        }
      } else if (isReplacement && next == '\\') {
        part += '\\';
      } else if (isReplacement && next == 't') {
        part += '\t';
      } else if (isReplacement && next == 'n') {
        part += '\n';
      } else {
        part += '\\';
        part += next;
      }
    }
    return false;
  }

  void skipBlanks() {
    while (position < text.size() && isBlank(text[position])) ++position;
  }
  bool onlyBlanksFrom(size_t from) const {
    for (size_t i = from; i < text.size(); ++i) {
      if (!isBlank(text[i])) return false;
    }
    return true;
  }
  size_t nextWord() const {
    size_t i = position;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
  }

  std::string_view text;
  size_t position = 0;
  char delimiter = '/';
};

}  // namespace

// One piece of a replacement: text to copy, or the group to insert.
struct replacementPiece {
  size_t offset;  // of the text in the rule's "literals"
  size_t length;
  int group;  // the group's number, or -1 for text
};

struct rewriteRules::compiledRule {
  ruleCommand command;
  int lineNumber;  // in the rules file, counted from 1
  codePointer code;
  matchDataPointer matchData;
  bool jit;  // compiled to machine code: matched without the checks
  bool global;
  // A byte every match holds, or -1: a line without it is passed over
  // without a call into the library.
  int requiredByte;
  std::string literals;
  std::vector<replacementPiece> replacement;
  int64_t matched = 0;  // the lines its expression matched since compiled

  // Matches the expression on "subject" from "start"; the result of the
  // match as the library gives it.
  int match(std::string_view subject, size_t start, uint32_t options,
            pcre2_match_context* context) {
    auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The machine code takes no options beyond these: anchoring at a place
    // falls back to the interpreter.
    if (jit && (options & PCRE2_ANCHORED) == 0) {
      return pcre2_jit_match(code.get(), text, subject.size(), start, options,
                             matchData.get(), context);
    }
    return pcre2_match(code.get(), text, subject.size(), start, options,
                       matchData.get(), context);
  }

  // Appends the replacement for the match at hand in "subject" to "out".
  void expand(std::string_view subject, std::string& out) const {
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(matchData.get());
    uint32_t pairs = pcre2_get_ovector_count(matchData.get());
    for (const replacementPiece& piece : replacement) {
      if (piece.group < 0) {
        out.append(literals, piece.offset, piece.length);
        continue;
      }
      auto group = static_cast<uint32_t>(piece.group);
      // A group that took no part in the match inserts nothing, as in sed.
      if (group >= pairs || offsets[2 * group] == PCRE2_UNSET) continue;
      out.append(subject.substr(offsets[2 * group],
                                offsets[2 * group + 1] - offsets[2 * group]));
    }
  }
};

struct rewriteRules::matchSetting {
  matchSetting() {
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(kJitStackStart, kJitStackLimit, nullptr);
    if (context == nullptr || stack == nullptr) throw std::bad_alloc();
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~matchSetting() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  matchSetting(const matchSetting&) = delete;
  matchSetting& operator=(const matchSetting&) = delete;

  pcre2_match_context* context;
  pcre2_jit_stack* stack;
};

namespace {

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameCharacter(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9');
}

// Reads the group that "text" names from "i" on, a number or a name, and
// moves "i" past it; "code" has "groups" groups. -1 with the reason in
// "error" when there is no such group.
int readGroup(std::string_view text, size_t& i, const pcre2_code* code,
              uint32_t groups, std::string& error) {
  const size_t start = i;
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // More digits than any group number has are no group either.
    const int group =
        i - start > 5 ? 100000 : parseNumber(text.substr(start, i - start));
    if (static_cast<uint32_t>(group) > groups) {
      error = "replacement: no group " +
              std::string(text.substr(start, i - start)) + " in the regex";
      return -1;
    }
    return group;
  }
  if (i < text.size() && isNameStart(text[i])) {
    while (i < text.size() && isNameCharacter(text[i])) ++i;
    std::string name(text.substr(start, i - start));
    const int group = pcre2_substring_number_from_name(
        code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    if (group < 0) {
      error = "replacement: no group named '" + name + "' in the regex";
      return -1;
    }
    return group;
  }
  error = "replacement: a $ stands before $, a group number or a group name";
  return -1;
}

// Reads "text" into the pieces of "compiled": "$$" is a dollar sign, "$n"
// and "${n}" group n, "$name" and "${name}" the group of that name. False
// with the reason in "error".
bool parseReplacement(std::string_view text,
                      rewriteRules::compiledRule& compiled,
                      std::string& error) {
  uint32_t groups = 0;
  pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  auto addText = [&compiled](std::string_view part) {
    if (part.empty()) return;
    std::vector<replacementPiece>& pieces = compiled.replacement;
    if (!pieces.empty() && pieces.back().group < 0) {
      pieces.back().length += part.size();
    } else {
      pieces.push_back({compiled.literals.size(), part.size(), -1});
    }
    compiled.literals.append(part);
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t dollar = text.find('$', i);
    addText(text.substr(i, dollar - i));
    if (dollar == std::string_view::npos) break;
    i = dollar + 1;
    if (i < text.size() && text[i] == '$') {
      addText("$");
      ++i;
      continue;
    }
    bool braced = i < text.size() && text[i] == '{';
    if (braced) ++i;
    const int group = readGroup(text, i, compiled.code.get(), groups, error);
    if (group < 0) return false;
    if (braced) {
      if (i >= text.size() || text[i] != '}') {
        error = "replacement: ${ without its }";
        return false;
      }
      ++i;
    }
    compiled.replacement.push_back({0, 0, group});
  }
  return true;
}

// A byte that every match of "code" holds, or -1. Most lines fail most
// rules, and a look for one byte is far cheaper than a call that finds out.
// Letters are left out: under a caseless match either case would do.
int requiredByte(const pcre2_code* code) {
  for (auto [typeInfo, unitInfo] :
       {std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT},
        std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT}}) {
    uint32_t type = 0;
    uint32_t unit = 0;
    if (pcre2_pattern_info(code, typeInfo, &type) != 0 || type != 1) continue;
    if (pcre2_pattern_info(code, unitInfo, &unit) != 0 || unit > 255) continue;
    auto c = static_cast<char>(unit);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    return static_cast<int>(unit);
  }
  return -1;
}

// Compiles "rule"; false with the reason in "error".
bool compileRule(const ruleText& rule, rewriteRules::compiledRule& compiled,
                 std::string& error) {
  // A log is bytes, UTF-8 or not: the expressions work on bytes, so that no
  // line is refused for a stray byte in a name.
  uint32_t options = PCRE2_NEVER_UTF;
  if (rule.caseless) options |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  compiled.code.reset(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.regex.data()),
                    rule.regex.size(), options, &code, &offset, nullptr));
  if (!compiled.code) {
    error = errorMessage(code) + " at offset " + std::to_string(offset);
    return false;
  }
  // Without JIT (a machine that lacks it) the interpreter matches the same.
  // A rule that begins "(*NO_JIT)" compiles to no machine code, though the
  // compile reports no failure: only code that is there is run.
  size_t machineCode = 0;
  compiled.jit =
      pcre2_jit_compile(compiled.code.get(), PCRE2_JIT_COMPLETE) == 0 &&
      pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_JITSIZE,
                         &machineCode) == 0 &&
      machineCode > 0;
  compiled.matchData.reset(
      pcre2_match_data_create_from_pattern(compiled.code.get(), nullptr));
  if (!compiled.matchData) throw std::bad_alloc();
  compiled.command = rule.command;
  compiled.global = rule.global;
  compiled.requiredByte = requiredByte(compiled.code.get());
  return rule.command != ruleCommand::substitute ||
         parseReplacement(rule.replacement, compiled, error);
}

}  // namespace

rewriteRules::rewriteRules() : setting(std::make_unique<matchSetting>()) {}
rewriteRules::~rewriteRules() = default;
rewriteRules::rewriteRules(rewriteRules&&) noexcept = default;
rewriteRules& rewriteRules::operator=(rewriteRules&&) noexcept = default;

size_t rewriteRules::size() const { return rules.size(); }

std::vector<rewriteRules::ruleUse> rewriteRules::uses() const {
  std::vector<ruleUse> all;
  all.reserve(rules.size());
  for (const compiledRule& rule : rules)
    all.push_back({rule.lineNumber, rule.matched});
  return all;
}

rewriteRules rewriteRules::readFile(const std::string& path) {
  std::string text;
  // A rule line may be of any length: the file is read whole.
  if (!readWholeFile(path, text)) {
    throw fatalError{errorKind::cannotRead, path, "Cannot open " + path};
  }
  rewriteRules read;
  std::string error;
  if (!read.compile(text, error)) {
    throw fatalError{errorKind::badRewriteRule, path, path + " " + error};
  }
  return read;
}

rewriteRules rewriteRules::copy() const {
  rewriteRules made;
  std::string error;
  // The text compiled once already compiles again.
  made.compile(source, error);
  return made;
}

bool rewriteRules::compile(std::string_view text, std::string& error) {
  rules.clear();
  source.clear();
  const bool compiledAll =
      forEachRuleLine(text, [&](int lineNumber, std::string_view line) {
        while (isBlank(line.front())) line.remove_prefix(1);
        ruleText rule;
        std::string reason;
        compiledRule compiled;
        if (!ruleParser(line).parse(rule, reason) ||
            !compileRule(rule, compiled, reason)) {
          error = "line " + std::to_string(lineNumber) + ": " + reason;
          return false;
        }
        compiled.lineNumber = lineNumber;
        rules.push_back(std::move(compiled));
        return true;
      });
  if (!compiledAll) {
    rules.clear();
    return false;
  }
  source = text;
  return true;
}

std::optional<std::string_view> rewriteRules::apply(std::string_view line) {
  std::string_view current = line;
  size_t next = 0;  // the output buffer the next substitution writes
  for (compiledRule& rule : rules) {
    int found =
        rule.requiredByte >= 0 && std::memchr(current.data(), rule.requiredByte,
                                              current.size()) == nullptr
            ? PCRE2_ERROR_NOMATCH
            : rule.match(current, 0, 0, setting->context);
    // A line that makes an expression give up (its match limits, a hostile
    // line) is dropped rather than let through half rewritten.
    if (found < 0 && found != PCRE2_ERROR_NOMATCH) return std::nullopt;
    bool matched = found >= 0;
    rule.matched += matched;
    switch (rule.command) {
      case ruleCommand::dropIfMatch:
        if (matched) return std::nullopt;
        continue;
      case ruleCommand::dropUnlessMatch:
        if (!matched) return std::nullopt;
        continue;
      case ruleCommand::substitute:
        break;
    }
    if (!matched) continue;
    std::string& out = output[next];
    out.clear();
    if (!substitute(rule, current, out)) return std::nullopt;
    current = out;
    next ^= 1;
  }
  return current;
}

std::optional<std::string_view> rewriteRules::applyTraced(
    std::string_view line, const std::function<void(const ruleStep&)>& step) {
  // The loop of apply, without its short cut (which gives the same result),
  // telling what each rule did.
  std::string_view current = line;
  size_t next = 0;
  for (compiledRule& rule : rules) {
    int found = rule.match(current, 0, 0, setting->context);
    if (found < 0 && found != PCRE2_ERROR_NOMATCH) {
      step({rule.lineNumber, ruleEffect::gaveUp, {}});
      return std::nullopt;
    }
    bool matched = found >= 0;
    if (rule.command != ruleCommand::substitute) {
      if (matched == (rule.command == ruleCommand::dropIfMatch)) {
        step({rule.lineNumber, ruleEffect::dropped, {}});
        return std::nullopt;
      }
      continue;
    }
    if (!matched) continue;
    std::string& out = output[next];
    out.clear();
    if (!substitute(rule, current, out)) {
      step({rule.lineNumber, ruleEffect::gaveUp, {}});
      return std::nullopt;
    }
    // A substitution that gives back the same text changed nothing.
    if (out == current) continue;
    current = out;
    next ^= 1;
    step({rule.lineNumber, ruleEffect::changed, current});
  }
  return current;
}

bool rewriteRules::substitute(compiledRule& rule, std::string_view subject,
                              std::string& out) {
  size_t copied = 0;  // the subject's characters before this are in "out"
  for (;;) {
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(rule.matchData.get());
    size_t start = offsets[0];
    size_t end = offsets[1];
    // A match that reaches back before the last one ("\K" in a lookahead)
    // has no place in the line.
    if (start < copied || end < start) return false;
    out.append(subject.substr(copied, start - copied));
    rule.expand(subject, out);
    copied = end;
    if (!rule.global) break;
    // The next match begins where this one ended. After an empty match, an
    // empty match at the same place is not taken again: a non-empty one is
    // looked for there, and failing that the search moves on a character,
    // as Perl does.
    size_t from = end;
    int found;
    if (start == end) {
      if (from >= subject.size()) break;
      found = rule.match(subject, from, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED,
                         setting->context);
      if (found == PCRE2_ERROR_NOMATCH) {
        ++from;
        found = rule.match(subject, from, 0, setting->context);
      }
    } else {
      found = rule.match(subject, from, 0, setting->context);
    }
    if (found == PCRE2_ERROR_NOMATCH) break;
    if (found < 0) return false;
  }
  out.append(subject.substr(copied));
  return true;
}
