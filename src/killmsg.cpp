// The kill-message file and its templates.
//
// Each line is one template: the wording of a kill line of the server's log
// with the two player names marked by tags in square brackets:
//
//   [name1] defeated [name2]
//   [name2] was defeated by [name1]
//   [name1] hit [name2] with a stick
//   [name1] killed [name2] with [weapon] [headshot]
//   [name2] died by [weapon]
//
// A line that begins with "[name1]" (in any case) names the killer first;
// any other line names the victim first. The words inside the tags are never
// looked at otherwise. The character right after the first tag delimits the
// first name in a log line, the character right after the second tag ends
// the second name; the character just before the second tag is dropped.
// Lines are read in pieces of at most 99 characters, each parsed on its own;
// lines without the template shape are skipped.
//
// A third tag, "[weapon]", may follow the last name's wording: the weapon
// begins one character after that wording (right after the second name's
// end character when there is none) and runs to the end of the line; a
// template whose wording after its first name ends in it has no second
// name. It may be followed by one character and "[headshot]", which
// matches that character and the word "headshot" ending the line: they are
// cut off the weapon and mark the kill a headshot; a line without them is
// none. Anything else around these two tags is a fault, reported with the
// line: such a template would lose its weapons. A carriage return before a
// newline is part of the line end (see forEachLineOf), so a file saved with
// Windows line ends gives the same templates.
#include "killmsg.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "errorlog.h"
#include "textio.h"

namespace {

// The text cut to the longest wording a template keeps.
std::string templateText(std::string_view text) {
  return std::string(text.substr(0, kTemplateTextLength));
}

constexpr std::string_view kWeaponTag = "[weapon]";
constexpr std::string_view kHeadshotTag = "[headshot]";

// Where "tag" first stands in "text", in any case; npos if nowhere.
size_t findTag(std::string_view text, std::string_view tag) {
  for (size_t at = text.find('['); at != std::string_view::npos;
       at = text.find('[', at + 1)) {
    if (equalsFolded(text.substr(at, tag.size()), tag)) return at;
  }
  return std::string_view::npos;
}

// What the names part of a template ends with.
enum class namesEnd { firstText, secondTag, secondText };

// The names and wordings of a template, "line", into "parsed"; none when
// the line has not the template shape. The wording that ends it is
// "lastText" (the rest of the line).
std::optional<namesEnd> parseNames(std::string_view line, killTemplate& parsed,
                                   std::string_view& lastText) {
  parsed.kind = equalsFolded(line.substr(0, 7), "[name1]")
                    ? templateKind::killerFirst
                    : templateKind::victimFirst;

  size_t firstClose = line.find(']');
  if (firstClose == std::string_view::npos || firstClose + 1 == line.size()) {
    return std::nullopt;
  }
  parsed.firstDelimiter = line[firstClose + 1];
  size_t start = firstClose + 2;  // never past the end: the "]" is not last

  size_t open = line.find('[', start);
  if (open == std::string_view::npos) {
    lastText = line.substr(start);
    parsed.firstText = templateText(lastText);
    return namesEnd::firstText;
  }
  if (open == start) return std::nullopt;
  // The character just before the second "[" belongs to neither text.
  parsed.firstText = templateText(line.substr(start, open - 1 - start));

  // Usually the second tag's own "]", unless the first text holds one.
  size_t close = line.find(']', start);
  if (close == std::string_view::npos) return std::nullopt;
  if (close + 1 == line.size()) return namesEnd::secondTag;
  parsed.secondDelimiter = line[close + 1];
  // A NUL delimiter means "the name ends the line": no wording may follow.
  if (parsed.secondDelimiter != '\0') {
    lastText = line.substr(close + 2);
    parsed.secondText = templateText(lastText);
  }
  return namesEnd::secondText;
}

// Reads the "[weapon]" tag at "at" of "line", whose names part "parsed"
// holds, ending "lastText", and what follows the tag: nothing, or one
// character and "[headshot]". False, with "fault", where they cannot stand.
bool parseWeapon(std::string_view line, size_t at, namesEnd ending,
                 std::string_view lastText, killTemplate& parsed,
                 std::string& fault) {
  const std::string_view rest = line.substr(at + kWeaponTag.size());
  if (!rest.empty()) {
    if (rest.size() != 1 + kHeadshotTag.size() ||
        !equalsFolded(rest.substr(1), kHeadshotTag)) {
      fault = "[weapon] ends a template, or one character and [headshot] do";
      return false;
    }
    parsed.headshotDelimiter = rest[0];
  }
  // The character just before the tag belongs to no wording, as the one
  // before the second name's tag.
  std::string_view wording = lastText;
  if (!wording.empty()) wording.remove_suffix(1);
  if (ending == namesEnd::firstText) {
    if (wording.empty()) {
      fault = "a wording stands between the first name and [weapon]";
      return false;
    }
    parsed.weapon = weaponPlace::afterFirst;
    parsed.firstText = templateText(wording);
    return true;
  }
  if (ending == namesEnd::secondTag || parsed.secondDelimiter == '\0') {
    fault = "a character after the second name's tag ends that name";
    return false;
  }
  parsed.weapon = weaponPlace::afterSecond;
  parsed.secondText = templateText(wording);
  parsed.weaponOffset = static_cast<uint8_t>(1 + lastText.size());
  return true;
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
  if (!fault.empty()) {
    throw fatalError{
        errorKind::badTemplate, path,
        path + " line " + std::to_string(faultLine) + ": " + fault};
  }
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
  std::string why;
  // A line of the wrong shape gives no template, silently; a check lists
  // it unless it is blank. One that misplaces a weapon's tags is a fault.
  if (!parseLine(line, parsed, &why)) {
    if (!why.empty() && fault.empty()) {
      faultLine = at;
      fault = std::move(why);
    }
    if (line.find_first_not_of(" \t\r") != std::string_view::npos &&
        (rejected.empty() || rejected.back() != at)) {
      rejected.push_back(at);
    }
    return;
  }
  parsed.line = at;
  weapons = weapons || parsed.weapon != weaponPlace::none;
  parsed.counted = static_cast<uint16_t>(
      std::min<size_t>(templates.size(), kLastCountedTemplate));
  templates.push_back(std::move(parsed));
}

bool killMsg::parseLine(std::string_view line, killTemplate& parsed,
                        std::string* fault) {
  parsed = killTemplate();
  const size_t weaponAt = findTag(line, kWeaponTag);
  std::string why;
  if (findTag(line, kHeadshotTag) < weaponAt) {
    why = "[headshot] follows [weapon] and one character";
  } else if (weaponAt == std::string_view::npos) {
    std::string_view lastText;
    return parseNames(line, parsed, lastText).has_value();
  } else {
    std::string_view lastText;
    const std::optional<namesEnd> ending =
        parseNames(line.substr(0, weaponAt), parsed, lastText);
    if (!ending) {
      why = "[weapon] follows the names and their wording";
    } else if (parseWeapon(line, weaponAt, *ending, lastText, parsed, why)) {
      return true;
    }
  }
  if (fault != nullptr) *fault = why;
  return false;
}
