// Rewrite rules: sed-like commands with Perl-style regular expressions that
// turn each new log line into the shape the kill-message templates match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruleliteral.h"
#include "rulememory.h"
#include "stagedfile.h"

// The rules of one rules file, compiled once and run on every new log line.
// A line passes the rules in file order; a rule that drops it ends its run.
class rewriteRules {
 public:
  // No rules: every line passes unchanged.
  rewriteRules();
  ~rewriteRules();
  rewriteRules(rewriteRules&&) noexcept;
  rewriteRules& operator=(rewriteRules&&) noexcept;
  rewriteRules(const rewriteRules&) = delete;  // owns compiled code
  rewriteRules& operator=(const rewriteRules&) = delete;

  // Reads and compiles the rules file "path". A file that cannot be opened
  // throws a fatalError with "Cannot open <path>"; a faulty rule with
  // "<path> line <n>: <reason>".
  static rewriteRules readFile(const std::string& path);
  // Compiles the rules of "text" in place of any held before. False on a
  // faulty rule, with "line <n>: <reason>" in "error"; the rules are then
  // empty.
  bool compile(std::string_view text, std::string& error);

  // The same rules compiled again, for a second thread: one rewriteRules
  // serves one thread at a time.
  rewriteRules copy() const;

  // The number of rules.
  size_t size() const;

  // A rule's line in the rules file (counted from 1) and how many lines its
  // expression matched in the calls of apply so far (a rule after one that
  // dropped a line does not see it).
  struct ruleUse {
    int64_t line;
    int64_t matched;
  };
  // Each rule's use, in file order.
  std::vector<ruleUse> uses() const;

  // Runs the rules on "line". The rewritten line, valid until the next call
  // (or "line" itself when no rule changed it); none when a rule dropped the
  // line, or when a regular expression gave up on it at its match limits.
  std::optional<std::string_view> apply(std::string_view line);

  // What one rule did to a line: changed it, dropped it, gave up on it at
  // its match limits (the line is then dropped too), stored, forgot, set or
  // cleared something in the memory, or looked up a key that a table does
  // not hold (which drops the line).
  enum class ruleEffect { changed, dropped, gaveUp, remembered, unknownKey };
  struct ruleStep {
    int lineNumber;  // the rule's line in the rules file
    ruleEffect effect;
    std::string_view result;  // the line after a change; empty otherwise
    // What a change looked up ("name[1] = Blake, ..."; empty when nothing),
    // what the memory command did ("stored name[1] = Blake", "set warmup"),
    // or the unknown key ("name[7]").
    std::string_view detail = {};
  };
  // Runs the rules on "line" as apply does, with the same result, and calls
  // "step" for every rule that changed, dropped or gave up on it. Slower
  // than apply: for explaining a line, not for a scan.
  std::optional<std::string_view> applyTraced(
      std::string_view line, const std::function<void(const ruleStep&)>& step);

  // True when any rule stores, forgets, sets, clears, tests or looks up
  // something in the memory. Such rules depend on the lines before: the
  // scan reads their log on one thread, and keeps the memory between runs.
  bool usesMemory() const { return remembered.used(); }
  // True when the memory must see the lines in their order: a rule tests a
  // flag, looks up a value or forgets one key. Rules that only store, empty
  // tables, set and clear change no line: a log's halves can be read side
  // by side, the second half's rules (a copy, see noteChanges) then
  // followed over the first's (see followWith).
  bool memoryNeedsOrder() const { return ordered; }
  // Has this copy's memory start empty and note what its lines change.
  void noteChanges() { remembered.noteChanges(); }
  // Makes the memory what the lines of "later", a copy that noted its
  // changes, would have left had they been read after this one's.
  void followWith(const rewriteRules& later) {
    remembered.followWith(later.remembered);
  }
  // The tables and flags as the lines so far left them.
  const ruleMemory& memory() const { return remembered; }
  // Starts the memory for a scan: empty for a log read from its top, else
  // ("resumed") as the memory file "path" keeps it. A missing file is an
  // empty memory (the rules may have gained memory since the last run); a
  // file that cannot be read, or is not one, throws a fatalError.
  void startMemory(const std::string& path, bool resumed);
  // Takes over the memory of "other", compiled from the same rules.
  void takeMemory(const rewriteRules& other) { remembered = other.remembered; }
  // Stages the memory file "path" with what the memory holds, to be
  // committed with the status file; a path that cannot be written throws a
  // fatalError "Cannot open <path>".
  void stageMemory(const std::string& path);
  // The memory file to write when the section commits; unstaged for rules
  // that use no memory.
  stagedFile& pendingMemory() { return *memoryFile; }

  struct compiledRule;

 private:
  // Replaces the match at hand of "rule" in "subject" (and with the flag g
  // every further one) into "out"; false when the expression gave up, or a
  // key was unknown ("missing" then names it). With "notes", the values
  // looked up are noted there.
  bool substitute(compiledRule& rule, std::string_view subject,
                  std::string& out, std::string* notes = nullptr);
  // Does what the memory command "rule" says for its match in "line"; false
  // when its value looks up an unknown key. With "notes", what it did is
  // noted there.
  bool remember(const compiledRule& rule, std::string_view line,
                std::string* notes);
  // Has "compiled", the next rule, share the look for its text with an
  // earlier rule that requires the same.
  void shareLooks(compiledRule& compiled);
  // Whether "rule" may match "line", which "stamp" names (see lineStamp).
  bool mayMatch(compiledRule& rule, std::string_view line, uint64_t stamp);
  // Checks that every flag tested is set or cleared by some rule, and every
  // table looked up is stored in; false with the reason in "error".
  bool memoryComplete(std::string& error) const;

  std::vector<compiledRule> rules;
  // Shared by every match: the limits and the stack of the compiled code.
  struct matchSetting;
  std::unique_ptr<matchSetting> setting;
  // What apply writes for every line, on cache lines of its own: a log's
  // two halves are read side by side, each with its own rules, and a line
  // shared with what the other thread reads (the templates) would make
  // both wait.
  struct alignas(64) lineState {
    // The rewritten line and the one before it: substitutions alternate
    // between the two, which grow to the longest line and are then reused.
    std::string output[2];
    // Counts the lines apply runs on and their rewritten forms: a rule's
    // text found in a line is found again by the same stamp.
    uint64_t lineStamp = 0;
    // Which of the anchor bytes the line of stamp "anchorsLookedAt" holds.
    uint64_t anchorsLookedAt = 0;
    uint32_t anchorsPresent = 0;
    // The last key a lookup missed; scratch for the keys and values of
    // memory commands.
    std::string missing;
    std::string key;
    std::string value;
  };
  lineState state;
  // The anchor bytes of the rules' texts, found as the processor path
  // "path" finds them.
  anchorBytes anchors;
  cpuPath path = cpuPath::portable;
  // The text the rules were compiled from.
  std::string source;
  // The tables and flags of the rules.
  ruleMemory remembered;
  bool ordered = false;                    // see memoryNeedsOrder
  std::unique_ptr<stagedFile> memoryFile;  // a stagedFile does not move
};
