// Fuzzes the kill-line matcher against a plain transcription of its rules.
// The input's last line is the log line; the lines before it are the
// kill-message file. The matcher must find the same template and the same
// names as the step-by-step rules do, and the scan's filter must pass
// every line that a template fits.
//
// The matcher tries only the templates whose first text the line holds, so
// the file is also checked with a few dozen templates more, made from pieces
// of the log line itself: their first texts stand in the line, share their
// beginnings and are each other's prefixes, which few fuzzed files would do;
// and with a run of a hundred or so that share one first text and differ
// after the second name, which the matcher finds by their second texts.
// Some of the templates made end with a weapon, which every path must find
// where the rules place it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzzcommon.h"
#include "matcher.h"
#include "players.h"

namespace {

struct outcome {
  bool matches = false;
  std::optional<std::string_view> first;
  std::optional<std::string_view> second;
  std::optional<std::string_view> weapon;
  bool headshot = false;
};

// The weapon from "start" of "line" on, by the rules: none past its end;
// the marker's character and word cut off its end; cut as a name is.
void weaponByTheRules(std::string_view line, size_t start,
                      const killTemplate& t, outcome& result) {
  if (start >= line.size()) return;
  std::string_view rest = line.substr(start);
  const std::string marker = std::string(1, t.headshotDelimiter) + "headshot";
  if (t.headshotDelimiter != '\0' && rest.ends_with(marker)) {
    result.headshot = true;
    rest.remove_suffix(marker.size());
  }
  if (!rest.empty()) result.weapon = cutName(rest);
}

// True when "line" holds "text" from "position" on.
bool standsAt(std::string_view line, size_t position, std::string_view text) {
  return position <= line.size() && line.substr(position).starts_with(text);
}

// One template against "line", rule by rule.
outcome matchByTheRules(std::string_view line, const killTemplate& t) {
  const std::string_view t1 = t.firstText, t2 = t.secondText;
  const char d1 = t.firstDelimiter, d2 = t.secondDelimiter;
  const size_t length = line.size();
  outcome result;
  if (t1.size() > length || t2.size() > length) return result;
  // The first name: T1 at the start or right after a D1, while a D1 stands
  // at or after the place tried.
  size_t c = 0;
  for (;;) {
    if (c == length) return result;
    size_t d = line.find(d1, c);
    if (d == std::string_view::npos) return result;
    if (length - c < t1.size()) return result;
    if (standsAt(line, c, t1)) break;
    c = d + 1;
  }
  result.first = line.substr(0, c == 0 ? 0 : c - 1);
  // The second name begins one character after T1.
  const size_t p = c + t1.size() + 1;
  if (p <= length) {
    for (size_t c2 = p; c2 != length;) {
      if (d2 == '\0') {
        result.second = line.substr(p);
        break;
      }
      size_t d = line.find(d2, c2);
      if (d == std::string_view::npos) break;
      if (length - c2 < t2.size()) break;
      if (standsAt(line, d + 1, t2)) {
        result.second = line.substr(p, d - p);
        break;
      }
      c2 = d + 1;
    }
  }
  result.matches = d2 == '\0' || result.second.has_value();
  if (!result.matches) return result;
  // A weapon after the first text takes the second name's place.
  if (t.weapon == weaponPlace::afterFirst) {
    result.second.reset();
    weaponByTheRules(line, p, t, result);
  } else if (t.weapon == weaponPlace::afterSecond) {
    weaponByTheRules(line, p + result.second->size() + t.weaponOffset, t,
                     result);
  }
  return result;
}

// Numbers drawn from the whole input: FNV-1a of it and "salt", then
// xorshift, so that the same input makes the same templates.
class draws {
 public:
  draws(std::string_view seedText, uint64_t salt) {
    for (char c : seedText) {
      state = (state ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    state ^= salt;
  }
  // A number below "below", 0 when it is 0.
  uint64_t operator()(uint64_t below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return below == 0 ? 0 : state % below;
  }

 private:
  uint64_t state = 0xcbf29ce484222325ull;
};

// Templates cut from "line": a tag, a first delimiter found in the line,
// a first text that stands in the line right after it (or at its start),
// and now and then a second tag with a second text also from the line.
std::string templatesFrom(std::string_view line, std::string_view seedText) {
  draws next(seedText, 0);
  std::string made;
  if (line.empty()) return made;
  for (int i = 0; i < 48; ++i) {
    // A delimiter from the line, so that places to try exist.
    size_t after = next(line.size());
    char delimiter = next(4) == 0 ? ' ' : line[after];
    size_t start = next(3) == 0 ? 0 : after + 1;
    std::string_view first = line.substr(start, next(6));
    made += next(2) == 0 ? "[name1]" : "[name2]";
    made += delimiter;
    made += first;
    switch (next(3)) {
      case 0:  // one tag, now and then with a weapon after its text
        if (!first.empty() && next(3) == 0) {
          made += next(2) == 0 ? " [weapon]" : " [weapon] [headshot]";
        }
        break;
      case 1:  // the second name runs to the line's end
        made += " [name2]";
        break;
      default: {
        size_t second = next(line.size());
        made += " [name1]";
        made += line[second];
        made += line.substr(second + 1, next(5));
        if (next(3) == 0) {
          made += next(2) == 0 ? " [weapon]" : "|[weapon] [headshot]";
        }
      }
    }
    made += '\n';
  }
  return made;
}

// A run of 65 to 130 templates cut from "line" that share one first text
// and first delimiter, more than the matcher keeps as candidates of a line
// at once and enough that it finds them by their second texts: of each, the
// kind, and the second delimiter and text, also from the line, so that
// several fit; one in twenty ends with the second name.
std::string runFrom(std::string_view line, std::string_view seedText) {
  draws next(seedText, 1);
  std::string made;
  if (line.empty()) return made;
  const size_t after = next(line.size());
  const char delimiter = next(4) == 0 ? ' ' : line[after];
  const std::string_view first =
      line.substr(next(3) == 0 ? 0 : after + 1, next(6));
  for (uint64_t count = 65 + next(66); count > 0; --count) {
    made += next(2) == 0 ? "[name1]" : "[name2]";
    made += delimiter;
    made += first;
    if (next(20) == 0) {
      made += " [name2]";
    } else {
      const size_t second = next(line.size());
      made += " [name1]";
      made += line[second];
      made += line.substr(second + 1, next(8));
    }
    made += '\n';
  }
  return made;
}

// "templates" against "line": each template alone, then the first that
// matches, must agree with the rules.
void check(const killMsg& templates, std::string_view line) {
  // Only the first characters of a log line take part.
  std::string_view window = line.substr(0, kLogLineLength);

  const killTemplate* winner = nullptr;
  outcome expected;
  for (const killTemplate& t : templates) {
    outcome rules = matchByTheRules(window, t);
    std::optional<killMatch> found = matchTemplate(t, line).in(line);
    if (found.has_value() != rules.matches) abort();
    if (found && (found->firstName != rules.first ||
                  found->secondName != rules.second)) {
      abort();
    }
    if (found) {
      const killWeapon weapon = weaponIn(t, matchTemplate(t, line), line);
      if (weapon.name != rules.weapon || weapon.headshot != rules.headshot) {
        abort();
      }
    }
    if (rules.matches && winner == nullptr) {
      winner = &t;
      expected = rules;
    }
  }
  std::optional<killMatch> found = matchLine(templates, line).in(line);
  if (found.has_value() != (winner != nullptr)) abort();
  if (found &&
      (found->kind != winner->kind || found->firstName != expected.first ||
       found->secondName != expected.second)) {
    abort();
  }
  // The scan's filter passes every line that a template fits, and matching
  // from the places it passes gives the same.
  const firstTextFilter filter(templates);
  if (found && !filter.mayMatch(line)) abort();
  if (filter.active()) {
    // Also from a buffer that may be read past the line, as the scan's is;
    // the blanks there must not count.
    std::string padded(line);
    padded.append(16, ' ');
    const std::string_view inBuffer(padded.data(), line.size());
    const std::array<uint64_t, 2> places = filter.placesIn(line);
    for (const killSpans fromPlaces :
         {matchLine(templates, line, places),
          matchLine(templates, inBuffer, places, true)}) {
      if (fromPlaces.matched() != found.has_value()) abort();
      if (found) {
        const killMatch names = *fromPlaces.in(line);
        if (names.kind != found->kind || names.firstName != found->firstName ||
            names.secondName != found->secondName) {
          abort();
        }
        const killWeapon weapon =
            weaponIn(templateOf(templates, fromPlaces, line), fromPlaces, line);
        if (weapon.name != expected.weapon ||
            weapon.headshot != expected.headshot) {
          abort();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t lastNewline = text.rfind('\n');
  std::string_view templateText =
      lastNewline == std::string_view::npos ? "" : text.substr(0, lastNewline);
  std::string_view line = lastNewline == std::string_view::npos
                              ? text
                              : text.substr(lastNewline + 1);
  check(killMsg::fromText(templateText), line);
  // The file's own templates first, then those made from the line, and the
  // other way round: which of them comes first decides the winner.
  const std::string made = templatesFrom(line.substr(0, kLogLineLength), text);
  std::string both(templateText);
  both += '\n';
  both += made;
  check(killMsg::fromText(both), line);
  check(killMsg::fromText(made + std::string(templateText)), line);
  // A run of one first text, before the others and after them.
  const std::string run = runFrom(line.substr(0, kLogLineLength), text);
  check(killMsg::fromText(run + made), line);
  check(killMsg::fromText(made + run), line);
  return 0;
}
