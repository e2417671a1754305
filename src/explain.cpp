// Explaining log lines for the admin who writes rules and templates.
//
// An explanation follows one line through the scan, one statement a line:
//
//   Line: "  3:27 Kill: 2 4 10: Ann Lee killed Bob by MOD_RAILGUN"
//   Rule at line 23 changed it: "Ann Lee\t\tkilled\tBob"
//   Matched on: "Ann Lee\t\tkilled\tBob"
//   Template at line 1 matched: "[name1]\t\tkilled\t[name2]"
//     killer: "Ann Lee"
//     victim: "Bob"
//   Credited: a kill to "Ann Lee", a death to "Bob".
//
// A template with "[weapon]" adds, after the names, what the line names
// with it:
//
//     weapon: "MOD_RAILGUN", no headshot
//
// Which template matched is the scan's own answer (matchLine); only the
// closest template of a line that none fits is found by a walk of its own
// (progressOf), which follows the matcher step by step and says where it
// stopped.
#include "explain.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "matcher.h"
#include "namerules.h"
#include "players.h"
#include "rewrite.h"
#include "textio.h"

namespace {

// A UTF-8 character that a terminal would not show, or that would turn the
// writing direction of what follows: the C1 controls, the zero-width
// characters, the line and paragraph separators, the direction marks,
// embeddings, overrides and isolates, the byte-order mark and the
// interlinear annotations.
bool isHiddenCharacter(uint32_t code) {
  return (code >= 0x80 && code <= 0x9f) || (code >= 0x200b && code <= 0x200f) ||
         (code >= 0x2028 && code <= 0x202e) ||
         (code >= 0x2060 && code <= 0x2069) || code == 0xfeff ||
         (code >= 0xfff9 && code <= 0xfffb);
}

// The length of the valid UTF-8 character that begins "text", and its code
// in "code"; 0 when "text" does not begin with one (a stray byte, a cut
// character, an overlong form or a surrogate).
size_t utf8Character(std::string_view text, uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length;
  unsigned char low = 0x80;  // the bounds of the byte after the lead
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
      return 0;
    }
    code = code << 6 | (next & 0x3fu);
  }
  return length;
}

}  // namespace

std::vector<templateLine> templateLines(std::string_view text) {
  std::vector<templateLine> lines;
  int lineNumber = 1;
  forEachLineOf(text, kPieceLength, [&](std::string_view line, bool endsLine) {
    killTemplate parsed;
    if (killMsg::parseLine(line, parsed)) {
      lines.push_back({lineNumber, std::string(line)});
    }
    // A piece that does not end its line is part of a longer line.
    if (endsLine) ++lineNumber;
  });
  return lines;
}

std::string quotedText(std::string_view text) {
  return '"' + escapedText(text) + '"';
}

std::string escapedText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[16];
    if (c < 0x80) {
      ++i;
      if (c == '\\' || c == '"') {
        shown += '\\';
        shown += static_cast<char>(c);
      } else if (c == '\t') {
        shown += "\\t";
      } else if (c == '\r') {
        shown += "\\r";
      } else if (c == '\n') {
        shown += "\\n";
      } else if (c >= 0x20 && c < 0x7f) {
        shown += static_cast<char>(c);
      } else {
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        shown += escape;
      }
      continue;
    }
    uint32_t code = 0;
    const size_t length = utf8Character(text.substr(i), code);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
      ++i;
    } else if (isHiddenCharacter(code)) {
      std::snprintf(escape, sizeof escape, "\\u{%04x}", code);
      shown += escape;
      i += length;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

lineExplainer::lineExplainer(const killMsg& templates,
                             std::vector<templateLine> lines,
                             rewriteRules* rules, const nameRules* names)
    : templates(templates),
      lines(std::move(lines)),
      rules(rules),
      names(names) {}

std::string lineExplainer::explain(std::string_view line) const {
  std::string out = "Line: " + quotedText(line) + "\n";
  std::string_view seen = line;
  if (rules != nullptr) {
    bool changed = false;
    const std::optional<std::string_view> rewritten =
        rules->applyTraced(line, [&](const rewriteRules::ruleStep& step) {
          const std::string rule =
              "Rule at line " + std::to_string(step.lineNumber);
          switch (step.effect) {
            case rewriteRules::ruleEffect::changed:
              out += rule + " changed it: " + quotedText(step.result) + "\n";
              if (!step.detail.empty()) {
                out += "  It used " + std::string(step.detail) + ".\n";
              }
              changed = true;
              break;
            case rewriteRules::ruleEffect::remembered:
              out += rule + " " + std::string(step.detail) + ".\n";
              break;
            case rewriteRules::ruleEffect::unknownKey:
              out += rule + " looked up " + std::string(step.detail) +
                     ", which is unknown: that drops it.\n";
              break;
            case rewriteRules::ruleEffect::dropped:
              out += rule + " dropped it.\n";
              break;
            case rewriteRules::ruleEffect::gaveUp:
              out += rule +
                     " gave up on it at its match limits, which drops "
                     "it.\n";
              break;
          }
        });
    if (!rewritten) {
      out += "The scan counts a dropped line and credits nobody.\n";
      return out;
    }
    if (!changed) out += "No rule changed it.\n";
    seen = *rewritten;
  }
  explainMatch(seen, out);
  return out;
}

std::string lineExplainer::templateName(size_t index) const {
  if (templates.size() != lines.size()) {
    return "template " + std::to_string(index + 1) + " of the file";
  }
  return "template at line " + std::to_string(lines[index].lineNumber) + ", " +
         quotedText(lines[index].text);
}

void lineExplainer::explainMatch(std::string_view line,
                                 std::string& out) const {
  out += "Matched on: " + quotedText(line.substr(0, kLogLineLength));
  if (line.size() > kLogLineLength) {
    out += " (the first " + std::to_string(kLogLineLength) +
           " characters; the other " +
           std::to_string(line.size() - kLogLineLength) + " take no part)";
  }
  out += "\n";
  const killSpans found = matchLine(templates, line);
  if (!found.matched()) {
    out +=
        "No template matched: the scan counts the line and credits "
        "nobody.\n";
    explainClosest(line, out);
    return;
  }
  // The template that matched: the first in file order that fits alone,
  // which is the one the scan credits.
  size_t matched = 0;
  for (const killTemplate& candidate : templates) {
    if (matchTemplate(candidate, line).matched()) break;
    ++matched;
  }
  if (matched < templates.size() && templates.size() == lines.size()) {
    out += "Template at line " + std::to_string(lines[matched].lineNumber) +
           " matched: " + quotedText(lines[matched].text) + "\n";
  } else if (matched < templates.size()) {
    out += "Template " + std::to_string(matched + 1) + " of the file matched\n";
  }
  explainNames(
      found, matched < templates.size() ? &templates.begin()[matched] : nullptr,
      line, out);
}

void lineExplainer::explainWeapon(const killTemplate& matched,
                                  const killSpans& found, std::string_view line,
                                  std::string& out) {
  if (matched.weapon == weaponPlace::none) return;
  const killWeapon weapon = weaponIn(matched, found, line);
  out += "  weapon: ";
  if (weapon.name) {
    out += quotedText(*weapon.name);
    // Kept as a name is (see keptName).
    nameRoom room;
    const std::string_view kept = keptName(*weapon.name, room);
    if (kept != *weapon.name) {
      out += ", kept as " + quotedText(kept) +
             " (no name keeps a line end or a NUL)";
    }
    if (weapon.cut) {
      out += " (cut: a weapon holds at most " + std::to_string(kMaxNameLength) +
             " bytes)";
    }
  } else {
    out += "none";
  }
  if (matched.headshotDelimiter != '\0') {
    out += weapon.headshot ? ", a headshot" : ", no headshot";
  }
  out += "\n";
}

void lineExplainer::explainClosest(std::string_view line,
                                   std::string& out) const {
  // The template that got furthest, the first of those that got as far.
  size_t closest = templates.size();
  templateProgress best;
  size_t index = 0;
  for (const killTemplate& candidate : templates) {
    templateProgress progress = progressOf(candidate, line);
    const bool near = progress.firstTextFound || progress.wordingFound >= 3;
    if (near && (closest == templates.size() ||
                 progress.wordingFound > best.wordingFound)) {
      closest = index;
      best = std::move(progress);
    }
    ++index;
  }
  if (closest == templates.size()) {
    out +=
        "No template came close: none finds its first words after a "
        "name.\n";
    return;
  }
  // The walk says where a template stops; a template whose wording it finds
  // whole fails on the line's length alone.
  if (best.stopped.empty()) {
    best.stopped = "its wording stands in the line, which is too short for it";
  }
  out += "Closest: " + templateName(closest) + ": " + best.stopped + ".\n";
}

void lineExplainer::explainNames(const killSpans& found,
                                 const killTemplate* matched,
                                 std::string_view line,
                                 std::string& out) const {
  std::optional<nameRules::matchSpace> space;
  if (names != nullptr) space.emplace();
  bool anyIgnored = false;
  // A name as the lists keep it, and what the name rules make of it; the
  // name its credit goes to, quoted, or nothing when the line lacks it.
  auto describe = [&](const char* role,
                      std::optional<std::string_view> spelling) {
    out += std::string("  ") + role + ": ";
    if (!spelling) {
      out += "none\n";
      return std::string();
    }
    out += quotedText(*spelling);
    // As the lists keep it: cut, and mended (see keptName).
    nameRoom room;
    const std::string_view cut = cutName(*spelling);
    std::string_view kept = keptName(*spelling, room);
    if (kept != cut) {
      out += ", kept as " + quotedText(kept) +
             " (no name keeps a line end or a NUL)";
    } else if (cut.size() < spelling->size()) {
      out += ", kept as " + quotedText(kept) + " (a name holds at most " +
             std::to_string(kMaxNameLength) + " bytes)";
    }
    if (names != nullptr) {
      if (names->isIgnored(kept, *space)) {
        out += ", ignored";
        anyIgnored = true;
      }
      const std::string_view canonical = names->canonical(kept);
      if (canonical != kept) {
        out += ", an alias of " + quotedText(canonical);
        kept = canonical;
      }
    }
    out += "\n";
    return quotedText(kept);
  };
  const std::string killer =
      describe("killer", found.hasKiller() ? std::optional(found.killerIn(line))
                                           : std::nullopt);
  const std::string victim =
      describe("victim", found.hasVictim() ? std::optional(found.victimIn(line))
                                           : std::nullopt);
  if (matched != nullptr) explainWeapon(*matched, found, line, out);
  if (anyIgnored) {
    out += "Credited: nobody, as the line names an ignored player.\n";
    return;
  }
  std::string credits;
  if (!killer.empty()) credits = "a kill to " + killer;
  if (!victim.empty()) {
    credits +=
        (credits.empty() ? "" : ", ") + std::string("a death to ") + victim;
  }
  out += "Credited: " + credits + ".\n";
}
