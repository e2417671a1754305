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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "errorlog.h"
#include "pcre2owned.h"
#include "ruleliteral.h"
#include "ruleparser.h"
#include "ruletemplate.h"
#include "textio.h"

namespace {

// The JIT stack may grow this far: a long line under a pattern that
// backtracks needs more than the default.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackLimit = 1024 * 1024;

}  // namespace

struct rewriteRules::compiledRule {
  ruleCommand command;
  int lineNumber;  // in the rules file, counted from 1
  codePointer code;
  matchDataPointer matchData;
  bool jit;  // compiled to machine code: matched without the checks
  bool global;
  // A byte every match holds, or -1, and a text every match holds: a line
  // without them is passed over without a call into the library.
  int requiredByte;
  requiredText required;
  // An earlier rule that requires the same text, or -1; and when this rule
  // last looked for its text (see lineStamp), with what it found.
  int sameText = -1;
  bool sharesText = false;  // a later rule's sameText names this one
  // The bit of the text's anchor byte in the rules' anchorBytes, or -1.
  int anchorBit = -1;
  // The replacement of s, the value of store.
  textTemplate replacement;
  // The key of store and forget.
  textTemplate key;
  // The table or flag a memory command names.
  int target = -1;
  // The flag the rule acts under, or -1; whether it must be set.
  int condition = -1;
  bool whenSet = true;
  // What the scan writes as it goes, on a cache line of its own (see
  // lineState): the lines the expression matched since compiled, and when
  // the rule last looked for its text, with what it found.
  struct alignas(64) scanCounts {
    int64_t matched = 0;
    uint64_t lookedAt = 0;
    bool textHeld = false;
  };
  scanCounts counts;

  // False when no match can be in "line": it lacks the byte or the text.
  bool mayMatch(std::string_view line) const {
    // The text rules out more lines than the byte: one look is enough.
    if (!required.none()) return required.mayMatch(line);
    if (requiredByte >= 0 &&
        std::memchr(line.data(), requiredByte, line.size()) == nullptr) {
      return false;
    }
    return true;
  }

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

  // Appends "text" for the match at hand in "subject" to "out"; false, with
  // "missing" naming it, when a key it looks up is unknown.
  bool expand(const textTemplate& text, std::string_view subject,
              const ruleMemory& memory, std::string& out, std::string& missing,
              std::string* notes) const {
    return expandTemplate(text, matchData.get(), subject, memory, out, missing,
                          notes);
  }
};

struct rewriteRules::matchSetting {
  matchSetting() : lines(ownLinesContext()) {
    context = pcre2_match_context_create(lines.get());
    stack = pcre2_jit_stack_create(kJitStackStart, kJitStackLimit, lines.get());
    if (context == nullptr || stack == nullptr) throw std::bad_alloc();
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~matchSetting() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  matchSetting(const matchSetting&) = delete;
  matchSetting& operator=(const matchSetting&) = delete;

  // The allocations of match data and stacks (see ownLinesContext).
  generalContextPointer lines;
  pcre2_match_context* context;
  pcre2_jit_stack* stack;
};

namespace {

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

// Gives "compiled" the memory that "rule" names in "memory": the flag it
// acts under, the table or flag of its command, its key and its value.
// False with the reason in "error".
bool compileMemory(const ruleText& rule, rewriteRules::compiledRule& compiled,
                   ruleMemory& memory, std::string& error) {
  if (!rule.condition.empty()) {
    compiled.condition = memory.flag(rule.condition);
    compiled.whenSet = rule.whenSet;
  }
  switch (rule.command) {
    case ruleCommand::substitute:
      return parseTemplate(rule.replacement, compiled.code.get(), &memory,
                           "replacement", compiled.replacement, error);
    case ruleCommand::dropIfMatch:
    case ruleCommand::dropUnlessMatch:
      return true;
    case ruleCommand::setFlag:
    case ruleCommand::clearFlag:
      compiled.target = memory.flag(rule.name);
      return true;
    case ruleCommand::store:
    case ruleCommand::forget:
    case ruleCommand::forgetTable:
      compiled.target = memory.table(rule.name);
      break;
  }
  return parseTemplate(rule.key, compiled.code.get(), nullptr, "key",
                       compiled.key, error) &&
         parseTemplate(rule.replacement, compiled.code.get(), &memory, "value",
                       compiled.replacement, error);
}

// Compiles "rule", whose tables and flags go to "memory" and whose match
// data is allocated through "lines"; false with the reason in "error".
bool compileRule(const ruleText& rule, rewriteRules::compiledRule& compiled,
                 ruleMemory& memory, pcre2_general_context* lines,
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
      pcre2_match_data_create_from_pattern(compiled.code.get(), lines));
  if (!compiled.matchData) throw std::bad_alloc();
  compiled.command = rule.command;
  compiled.global = rule.global;
  compiled.requiredByte = requiredByte(compiled.code.get());
  compiled.required = requiredText::of(rule.regex, rule.caseless);
  return compileMemory(rule, compiled, memory, error);
}

}  // namespace

rewriteRules::rewriteRules()
    : setting(std::make_unique<matchSetting>()),
      memoryFile(std::make_unique<stagedFile>()) {}
rewriteRules::~rewriteRules() = default;
rewriteRules::rewriteRules(rewriteRules&&) noexcept = default;
rewriteRules& rewriteRules::operator=(rewriteRules&&) noexcept = default;

size_t rewriteRules::size() const { return rules.size(); }

std::vector<rewriteRules::ruleUse> rewriteRules::uses() const {
  std::vector<ruleUse> all;
  all.reserve(rules.size());
  for (const compiledRule& rule : rules)
    all.push_back({rule.lineNumber, rule.counts.matched});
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
  anchors = anchorBytes();
  path = scanPath();
  source.clear();
  remembered = ruleMemory();
  const bool compiledAll =
      forEachRuleLine(text, [&](int lineNumber, std::string_view line) {
        while (isBlank(line.front())) line.remove_prefix(1);
        ruleText rule;
        std::string reason;
        compiledRule compiled;
        if (!parseRule(line, rule, reason) ||
            !compileRule(rule, compiled, remembered, setting->lines.get(),
                         reason)) {
          error = "line " + std::to_string(lineNumber) + ": " + reason;
          return false;
        }
        compiled.lineNumber = lineNumber;
        shareLooks(compiled);
        rules.push_back(std::move(compiled));
        return true;
      });
  if (!compiledAll || !memoryComplete(error)) {
    rules.clear();
    remembered = ruleMemory();
    return false;
  }
  ordered = std::any_of(rules.begin(), rules.end(), [](const compiledRule& r) {
    return r.condition >= 0 || !r.replacement.lookups.empty() ||
           r.command == ruleCommand::forget;
  });
  source = text;
  return true;
}

void rewriteRules::shareLooks(compiledRule& compiled) {
  const requiredText& required = compiled.required;
  if (required.none()) return;
  for (size_t earlier = 0; earlier < rules.size(); ++earlier) {
    const requiredText& before = rules[earlier].required;
    if (rules[earlier].sameText < 0 && before.value() == required.value() &&
        before.atStart() == required.atStart() &&
        before.wholeLine() == required.wholeLine()) {
      compiled.sameText = static_cast<int>(earlier);
      rules[earlier].sharesText = true;
      break;
    }
  }
  // A text that begins the line is compared where it stands, at once.
  if (!required.atStart()) {
    compiled.anchorBit = anchors.add(required.anchorByte());
  }
}

bool rewriteRules::memoryComplete(std::string& error) const {
  // A flag that no rule sets, or a table that no rule stores in, is a
  // misspelt name: the rules that test or read it would never act.
  std::vector<bool> flagWritten(remembered.flags(), false);
  std::vector<bool> tableWritten(remembered.tables(), false);
  for (const compiledRule& rule : rules) {
    if (rule.command == ruleCommand::setFlag ||
        rule.command == ruleCommand::clearFlag) {
      flagWritten[rule.target] = true;
    } else if (rule.command == ruleCommand::store) {
      tableWritten[rule.target] = true;
    }
  }
  for (const compiledRule& rule : rules) {
    std::string reason;
    if (rule.condition >= 0 && !flagWritten[rule.condition]) {
      reason = "no rule sets or clears the flag '" +
               remembered.flagName(rule.condition) + "'";
    }
    for (const textTemplate::lookup& look : rule.replacement.lookups) {
      if (reason.empty() && !tableWritten[look.table]) {
        reason = "no rule stores in the table '" +
                 remembered.tableName(look.table) + "'";
      }
    }
    if ((rule.command == ruleCommand::forget ||
         rule.command == ruleCommand::forgetTable) &&
        reason.empty() && !tableWritten[rule.target]) {
      reason = "no rule stores in the table '" +
               remembered.tableName(rule.target) + "'";
    }
    if (!reason.empty()) {
      error = "line " + std::to_string(rule.lineNumber) + ": " + reason;
      return false;
    }
  }
  return true;
}

inline bool rewriteRules::mayMatch(compiledRule& rule, std::string_view line,
                                   uint64_t stamp) {
  if (rule.anchorBit >= 0) {
    // One pass over the line tells every rule whether its byte is there.
    if (state.anchorsLookedAt != stamp) {
      state.anchorsLookedAt = stamp;
      state.anchorsPresent = anchors.presentIn(line, path);
    }
    if ((state.anchorsPresent >> rule.anchorBit & 1) == 0) return false;
  }
  // Rules that require the same text look for it once in the same line.
  if (rule.sameText >= 0) {
    const compiledRule& first = rules[rule.sameText];
    if (first.counts.lookedAt == stamp) return first.counts.textHeld;
  }
  const bool held = rule.mayMatch(line);
  if (rule.sharesText) {
    rule.counts.lookedAt = stamp;
    rule.counts.textHeld = held;
  }
  return held;
}

std::optional<std::string_view> rewriteRules::apply(std::string_view line) {
  std::string_view current = line;
  size_t next = 0;  // the output buffer the next substitution writes
  uint64_t stamp = ++state.lineStamp;
  for (compiledRule& rule : rules) {
    if (rule.condition >= 0 &&
        remembered.isSet(rule.condition) != rule.whenSet) {
      continue;
    }
    const int found = mayMatch(rule, current, stamp)
                          ? rule.match(current, 0, 0, setting->context)
                          : PCRE2_ERROR_NOMATCH;
    // A line that makes an expression give up (its match limits, a hostile
    // line) is dropped rather than let through half rewritten.
    if (found < 0 && found != PCRE2_ERROR_NOMATCH) return std::nullopt;
    const bool matched = found >= 0;
    // Written only on a match: a store per rule and line costs more than
    // the look that passed over the line.
    if (matched) ++rule.counts.matched;
    switch (rule.command) {
      case ruleCommand::dropIfMatch:
        if (matched) return std::nullopt;
        continue;
      case ruleCommand::dropUnlessMatch:
        if (!matched) return std::nullopt;
        continue;
      case ruleCommand::substitute:
        break;
      default:
        // A memory command passes the line on unchanged.
        if (matched && !remember(rule, current, nullptr)) return std::nullopt;
        continue;
    }
    if (!matched) continue;
    std::string& out = state.output[next];
    out.clear();
    if (!substitute(rule, current, out)) return std::nullopt;
    current = out;
    next ^= 1;
    stamp = ++state.lineStamp;
  }
  return current;
}

std::optional<std::string_view> rewriteRules::applyTraced(
    std::string_view line, const std::function<void(const ruleStep&)>& step) {
  // The loop of apply, without its short cut (which gives the same result),
  // telling what each rule did.
  std::string_view current = line;
  size_t next = 0;
  std::string notes;
  for (compiledRule& rule : rules) {
    if (rule.condition >= 0 &&
        remembered.isSet(rule.condition) != rule.whenSet) {
      continue;
    }
    int found = rule.match(current, 0, 0, setting->context);
    if (found < 0 && found != PCRE2_ERROR_NOMATCH) {
      step({rule.lineNumber, ruleEffect::gaveUp, {}});
      return std::nullopt;
    }
    const bool matched = found >= 0;
    const bool dropping = rule.command == ruleCommand::dropIfMatch ||
                          rule.command == ruleCommand::dropUnlessMatch;
    if (dropping && matched == (rule.command == ruleCommand::dropIfMatch)) {
      step({rule.lineNumber, ruleEffect::dropped, {}});
      return std::nullopt;
    }
    if (dropping || !matched) continue;
    notes.clear();
    state.missing.clear();
    if (rule.command != ruleCommand::substitute) {
      if (!remember(rule, current, &notes)) {
        step({rule.lineNumber, ruleEffect::unknownKey, {}, state.missing});
        return std::nullopt;
      }
      step({rule.lineNumber, ruleEffect::remembered, {}, notes});
      continue;
    }
    std::string& out = state.output[next];
    out.clear();
    if (!substitute(rule, current, out, &notes)) {
      step({rule.lineNumber,
            state.missing.empty() ? ruleEffect::gaveUp : ruleEffect::unknownKey,
            {},
            state.missing});
      return std::nullopt;
    }
    // A substitution that gives back the same text changed nothing.
    if (out == current) continue;
    current = out;
    next ^= 1;
    step({rule.lineNumber, ruleEffect::changed, current, notes});
  }
  return current;
}

bool rewriteRules::remember(const compiledRule& rule, std::string_view line,
                            std::string* notes) {
  // Every line of a scan may pass here: what it did is put in words only
  // for an explanation.
  const int target = rule.target;
  switch (rule.command) {
    case ruleCommand::setFlag:
    case ruleCommand::clearFlag: {
      const bool on = rule.command == ruleCommand::setFlag;
      remembered.setFlag(target, on);
      if (notes != nullptr) {
        *notes = (on ? "set " : "cleared ") + remembered.flagName(target);
      }
      return true;
    }
    case ruleCommand::forgetTable:
      remembered.forgetAll(target);
      if (notes != nullptr) {
        *notes = "forgot every entry of " + remembered.tableName(target);
      }
      return true;
    default:
      break;
  }
  std::string& key = state.key;
  std::string& value = state.value;
  key.clear();
  // A key looks up no table: it always expands.
  rule.expand(rule.key, line, remembered, key, state.missing, nullptr);
  auto entry = [&] { return remembered.tableName(target) + "[" + key + "]"; };
  if (rule.command == ruleCommand::forget) {
    remembered.forget(target, key);
    if (notes != nullptr) *notes = "forgot " + entry();
    return true;
  }
  value.clear();
  if (!rule.expand(rule.replacement, line, remembered, value, state.missing,
                   nullptr)) {
    return false;
  }
  // A full table takes no new key; the lines that look it up are dropped.
  const bool stored = remembered.store(target, key, value);
  if (notes != nullptr) {
    *notes = stored ? "stored " + entry() + " = " + value
                    : "did not store " + entry() + ": the table is full";
  }
  return true;
}

bool rewriteRules::substitute(compiledRule& rule, std::string_view subject,
                              std::string& out, std::string* notes) {
  size_t copied = 0;  // the subject's characters before this are in "out"
  for (;;) {
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(rule.matchData.get());
    size_t start = offsets[0];
    size_t end = offsets[1];
    // A match that reaches back before the last one ("\K" in a lookahead)
    // has no place in the line.
    if (start < copied || end < start) return false;
    out.append(subject.substr(copied, start - copied));
    if (!rule.expand(rule.replacement, subject, remembered, out, state.missing,
                     notes)) {
      return false;
    }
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

void rewriteRules::startMemory(const std::string& path, bool resumed) {
  remembered.clear();
  if (!resumed) return;
  std::string text;
  // A missing file is an empty memory: the last run's rules kept none.
  if (!readWholeFile(path, text)) {
    if (errno == ENOENT) return;
    throw fatalError{errorKind::cannotRead, path, "Cannot open " + path};
  }
  std::string error;
  if (!remembered.read(text, error)) {
    throw fatalError{errorKind::readFailed, path, path + " " + error};
  }
}

void rewriteRules::stageMemory(const std::string& path) {
  if (!memoryFile->stage(path, remembered.text())) {
    throw fatalError{errorKind::cannotWrite, path, "Cannot open " + path};
  }
}
