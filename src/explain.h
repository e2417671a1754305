// Explaining log lines: what a section's rewrite rules, kill-message
// templates and name rules make of one line, told for the admin who writes
// them. Nothing here is on the scan's path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "killmsg.h"

class nameRules;
class rewriteRules;
struct killSpans;

// A line of the kill-message file that gave a template: its number in the
// file (counted from 1) and its text, without the line end.
struct templateLine {
  int lineNumber = 0;
  std::string text;
};

// The lines of "text", a kill-message file's content, that give templates,
// in the order of the templates that killMsg::fromText(text) holds. A line
// longer than a piece gives a template per piece, each with its number.
std::vector<templateLine> templateLines(std::string_view text);

// "text" as it can be shown on a terminal between double quotes: printable
// ASCII stands for itself, a backslash and a double quote take a backslash
// before them, a tab, a carriage return and a newline are "\t", "\r" and
// "\n", every other control byte and every byte that is no part of a valid
// UTF-8 character is "\xNN"; a valid UTF-8 character stands for itself,
// unless it is an invisible control or turns the writing direction, which
// show as "\u{NNNN}".
std::string escapedText(std::string_view text);
// "text" escaped, between double quotes.
std::string quotedText(std::string_view text);

// How far one template got on a line that it does not fit: the characters
// of its wording found in the line, in order, and the words that tell the
// admin where it stopped (empty when the walk found the whole wording).
// "wordingFound" is 0 when its first text does not even begin after a name.
struct templateProgress {
  size_t wordingFound = 0;
  bool firstTextFound = false;  // the whole first text, after a name
  std::string stopped;
};
// The progress of "candidate" on "line", of which the first kLogLineLength
// characters take part, walked as the matcher matches (in closest.cpp).
templateProgress progressOf(const killTemplate& candidate,
                            std::string_view line);

// One section's rules and templates, ready to explain lines. Holds
// references: the objects given must outlive it.
class lineExplainer {
 public:
  // "lines" numbers the templates of "templates" (see templateLines); with
  // fewer entries than templates, the templates go unnumbered. "rules" and
  // "names" may be none.
  lineExplainer(const killMsg& templates, std::vector<templateLine> lines,
                rewriteRules* rules, const nameRules* names);

  // What the scan does with "line", a log line without its newline: every
  // rule that changed or dropped it, the characters that take part in
  // matching, and the template that matched with the names and what they
  // are credited with, or the closest template and where it stopped. Lines
  // of text, each ended by a newline.
  std::string explain(std::string_view line) const;

 private:
  // The words for template number "index" of the file: "template at line
  // N" and its text.
  std::string templateName(size_t index) const;
  // Append their parts of an explanation of "line", the line as the
  // templates see it, to "out": the characters matched and the template
  // that matched; the closest template of a line that none fits; and the
  // names of "found", a match of the line by "matched" (when known), with
  // the weapon and their credits.
  void explainMatch(std::string_view line, std::string& out) const;
  void explainClosest(std::string_view line, std::string& out) const;
  void explainNames(const killSpans& found, const killTemplate* matched,
                    std::string_view line, std::string& out) const;
  // Appends the weapon of "found", a match of "line" by "matched", and its
  // headshot, when the template marks them, to "out".
  static void explainWeapon(const killTemplate& matched, const killSpans& found,
                            std::string_view line, std::string& out);

  const killMsg& templates;
  std::vector<templateLine> lines;
  rewriteRules* rules;
  const nameRules* names;
};
