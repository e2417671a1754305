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

  // What one rule did to a line: changed it, dropped it, or gave up on it
  // at its match limits (the line is then dropped too).
  enum class ruleEffect { changed, dropped, gaveUp };
  struct ruleStep {
    int lineNumber;  // the rule's line in the rules file
    ruleEffect effect;
    std::string_view result;  // the line after a change; empty otherwise
  };
  // Runs the rules on "line" as apply does, with the same result, and calls
  // "step" for every rule that changed, dropped or gave up on it. Slower
  // than apply: for explaining a line, not for a scan.
  std::optional<std::string_view> applyTraced(
      std::string_view line, const std::function<void(const ruleStep&)>& step);

  struct compiledRule;

 private:
  // Replaces the match at hand of "rule" in "subject" (and with the flag g
  // every further one) into "out"; false when the expression gave up.
  bool substitute(compiledRule& rule, std::string_view subject,
                  std::string& out);

  std::vector<compiledRule> rules;
  // Shared by every match: the limits and the stack of the compiled code.
  struct matchSetting;
  std::unique_ptr<matchSetting> setting;
  // The rewritten line and the one before it: substitutions alternate
  // between the two, which grow to the longest line and are then reused.
  std::string output[2];
  // The text the rules were compiled from.
  std::string source;
};
