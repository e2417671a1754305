// The kill-message file and its templates.
//
// Each line is one template: the wording of a kill line of the server's log
// with the two player names marked by tags in square brackets:
//
//   [name1] defeated [name2]
//   [name2] was defeated by [name1]
//   [name1] hit [name2] with a stick
//
// A line that begins with "[name1]" (in any case) names the killer first;
// any other line names the victim first. The words inside the tags are never
// looked at otherwise. The character right after the first tag delimits the
// first name in a log line, the character right after the second tag ends
// the second name; the character just before the second tag is dropped.
// Lines are read in pieces of at most 99 characters, each parsed on its own;
// lines without the template shape are skipped. A carriage return before a
// newline is part of the line end (see forEachLineOf), so a file saved with
// Windows line ends gives the same templates.
#include "killmsg.h"

#include <algorithm>
#include <utility>

#include "errorlog.h"
#include "textio.h"

namespace {

// The text cut to the longest wording a template keeps.
std::string templateText(std::string_view text) {
  return std::string(text.substr(0, kTemplateTextLength));
}

}  // namespace

killMsg::killMsg(const std::string& path) {
  // Read whole: whether a carriage return ends a line may take a look at
  // the next piece.
  std::string text;
  if (!readWholeFile(path, text)) {
    throw fatalError{errorKind::cannotRead, path, "Cannot open " + path};
  }
  addText(text);
  // Without a template every kill line of the log would be counted as read
  // and passed over for good.
  if (templates.empty()) {
    throw fatalError{errorKind::noTemplate, path, noTemplateMessage(path)};
  }
  firstTexts = indexTemplates(templates);
}

std::string killMsg::noTemplateMessage(const std::string& path) {
  return "No kill-message template in " + path +
         ": a template is a kill line's wording with the killer written "
         "[name1] and the victim [name2], as in \"[name1] killed [name2]\"";
}

killMsg killMsg::fromText(std::string_view text) {
  killMsg read;
  read.addText(text);
  if (!read.templates.empty()) read.firstTexts = indexTemplates(read.templates);
  return read;
}

void killMsg::addText(std::string_view text) {
  forEachLineOf(text, kPieceLength,
                [this](std::string_view line, bool endsLine) {
                  addPiece(line, endsLine);
                });
}

void killMsg::addPiece(std::string_view line, bool endsLine) {
  const int64_t at = lineNumber;
  // A piece of a longer line belongs to the same line as the next.
  if (endsLine) ++lineNumber;
  killTemplate parsed;
  // A line of the wrong shape gives no template, silently; a check lists
  // it unless it is blank.
  if (!parseLine(line, parsed)) {
    if (line.find_first_not_of(" \t\r") != std::string_view::npos &&
        (rejected.empty() || rejected.back() != at)) {
      rejected.push_back(at);
    }
    return;
  }
  parsed.line = at;
  parsed.counted = static_cast<uint16_t>(
      std::min<size_t>(templates.size(), kLastCountedTemplate));
  templates.push_back(std::move(parsed));
}

bool killMsg::parseLine(std::string_view line, killTemplate& parsed) {
  parsed = killTemplate();
  parsed.kind = equalsFolded(line.substr(0, 7), "[name1]")
                    ? templateKind::killerFirst
                    : templateKind::victimFirst;

  size_t firstClose = line.find(']');
  if (firstClose == std::string_view::npos || firstClose + 1 == line.size()) {
    return false;
  }
  parsed.firstDelimiter = line[firstClose + 1];
  size_t start = firstClose + 2;  // never past the end: the "]" is not last

  size_t open = line.find('[', start);
  if (open == std::string_view::npos) {
    parsed.firstText = templateText(line.substr(start));
    return true;
  }
  if (open == start) return false;
  // The character just before the second "[" belongs to neither text.
  parsed.firstText = templateText(line.substr(start, open - 1 - start));

  // Usually the second tag's own "]", unless the first text holds one.
  size_t close = line.find(']', start);
  if (close == std::string_view::npos) return false;
  if (close + 1 == line.size()) return true;
  parsed.secondDelimiter = line[close + 1];
  // A NUL delimiter means "the name ends the line": no wording may follow.
  if (parsed.secondDelimiter != '\0') {
    parsed.secondText = templateText(line.substr(close + 2));
  }
  return true;
}
