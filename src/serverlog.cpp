// The scan of the server log: skip the lines counted before, match the new
// ones against the kill-message templates, credit the kills.
//
// The log is plain text that the game server keeps appending to:
//
//   Ann joined the game
//   Ann defeated Bob
//   Bob says: again!
//
// It is read in pieces of at most 9999 characters (a longer line counts as
// several lines), of which the first 100 take part in matching. How far it
// was read is a count of lines kept in the status file; every run reads the
// log from its top, skips that many lines and checks that the last of them
// still begins with the text saved for it, else it starts over.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "logscan.h"
#include "players.h"

namespace {

// True when "text" holds "wording" at "position", whatever follows it.
inline bool standsAt(std::string_view text, size_t position,
                     std::string_view wording) {
  if (text.size() - position < wording.size()) return false;
  if (wording.empty()) return true;
  // The first character settles most tries without a call.
  return text[position] == wording[0] &&
         std::memcmp(text.data() + position + 1, wording.data() + 1,
                     wording.size() - 1) == 0;
}

}  // namespace

serverLog::serverLog(const std::string& log, const std::string& statusFile)
    : logPath(log),
      statusPath(statusFile),
      firstNamePos(0),
      firstNameLength(0),
      secondNamePos(0),
      secondNameLength(0),
      matchKind(0),
      lineCount(0),
      previousCount(0),
      placesFor(kNoDelimiter) {
  line.reserve(kLogLineLength);
  if (!logFile.open(logPath)) {
    std::string message = "Error opening " + logPath;
    reportError(message);
    printLine(message);
    std::exit(1);
  }
}

serverLog::~serverLog() {}

void serverLog::process(killMsg& templates, playerList& master,
                        playerList& daily) {
  myLog memory;
  line.clear();
  placesFor = kNoDelimiter;
  lineCount = 0;
  previousCount = 0;
  memory.open(logPath, statusPath, previousCount);
  // An unchanged log is not read; the status file stays as it is.
  if (!memory.logChanged()) return;

  if (previousCount >= 1) {
    // The lines before the N-th are only counted; the N-th is read.
    size_t before = static_cast<size_t>(previousCount) - 1;
    bool reached =
        logFile.skip(before, kLogPieceLength) == before && readLine();
    // A log that ended early, or whose line at the stored count is not the
    // one saved, was cut back or replaced: every line counts again.
    if (!reached || !memory.isLastLine(line)) {
      // A log that cannot seek back is not a regular file; it is read on.
      logFile.rewind();
      previousCount = 0;
      line.clear();
      placesFor = kNoDelimiter;
    }
  } else {
    previousCount = 0;
  }

  lineCount = previousCount;
  while (readLine()) {
    ++lineCount;
    if (matchAny(templates)) {
      attribute(master, daily);
    }
  }
  memory.save(lineCount, line, status);
}

bool serverLog::readLine() {
  std::string_view piece;
  if (!logFile.next(kLogPieceLength, piece)) return false;
  if (piece.back() == '\n') {
    piece.remove_suffix(1);
  } else if (!logFile.lineCompletes()) {
    // The server has not finished this line yet; a later run reads it whole.
    return false;
  }
  // Within the reserved capacity: no allocation.
  line.assign(piece.data(), std::min(piece.size(), kLogLineLength));
  placesFor = kNoDelimiter;
  return true;
}

bool serverLog::matchAny(killMsg& templates) {
  templates.rewind();
  while (const killTemplate* candidate = templates.nextTemplate()) {
    matchKind = candidate->kind;
    if (matchTemplate(candidate->firstText, candidate->secondText,
                      candidate->firstDelimiter, candidate->secondDelimiter)) {
      return true;
    }
  }
  return false;
}

// The first name ends at the first first delimiter that is followed by the
// first text (or is empty when the line begins with it); the second name
// begins one character after the first text and ends at the first second
// delimiter that is followed by the second text, or runs to the end of the
// line when the template ends with it. Names may hold their delimiters.
bool serverLog::matchTemplate(std::string_view firstText,
                              std::string_view secondText, char firstDelimiter,
                              char secondDelimiter) {
  firstNamePos = firstNameLength = secondNamePos = secondNameLength = 0;
  const std::string_view text(line);
  const size_t length = text.size();
  if (firstText.size() > length || secondText.size() > length) return false;

  // The first text is looked for at the start of the line and right after
  // each first delimiter, in this order, as long as a first delimiter stands
  // at or after the place tried.
  const uint8_t* places = delimiterPlaces(firstDelimiter);
  if (places[0] == kNoPlace) return false;
  // A text whose first character begins no place to try cannot stand.
  if (!firstText.empty() && !mayBegin(firstText[0])) return false;
  size_t cursor = 0;
  for (int i = 0;; cursor = places[i++]) {
    // One past the last delimiter: none stands at or after it.
    if (places[i] == kNoPlace) return false;
    if (length - cursor < firstText.size()) return false;
    if (standsAt(text, cursor, firstText)) break;
  }
  firstNamePos = 1;
  firstNameLength = cursor == 0 ? 0 : static_cast<int>(cursor - 1);

  // The one character after the first text is skipped whatever it is.
  bool secondFound = false;
  const size_t start = cursor + firstText.size() + 1;
  if (start <= length) {
    secondNamePos = static_cast<int>(start);
    for (size_t next = start; next != length;) {
      if (secondDelimiter == '\0') {
        secondNameLength = static_cast<int>(length - start);
        secondFound = true;
        break;
      }
      size_t delimiter = text.find(secondDelimiter, next);
      if (delimiter == std::string_view::npos) break;
      if (length - next < secondText.size()) break;
      if (standsAt(text, delimiter + 1, secondText)) {
        secondNameLength = static_cast<int>(delimiter - start);
        secondFound = true;
        break;
      }
      next = delimiter + 1;
    }
  }
  if (!secondFound) secondNamePos = secondNameLength = 0;
  // A template that ends with the second name matches without one.
  return secondDelimiter == '\0' || secondFound;
}

std::optional<std::string_view> serverLog::firstName() const {
  if (firstNamePos == 0) return std::nullopt;
  return std::string_view(line).substr(0, firstNameLength);
}

std::optional<std::string_view> serverLog::secondName() const {
  if (secondNamePos == 0) return std::nullopt;
  return std::string_view(line).substr(secondNamePos, secondNameLength);
}

void serverLog::attribute(playerList& master, playerList& daily) {
  std::optional<std::string_view> first = firstName();
  std::optional<std::string_view> second = secondName();
  // The killer is credited before the victim; empty names count as names.
  std::optional<std::string_view> killer = matchKind == 1 ? first : second;
  std::optional<std::string_view> victim = matchKind == 1 ? second : first;
  // Each name goes to both lists: it is cut and hashed once, not per list.
  std::optional<playerKey> killerKey;
  std::optional<playerKey> victimKey;
  if (killer) killerKey = playerList::keyOf(*killer);
  if (victim) victimKey = playerList::keyOf(*victim);
  for (playerList* players : {&master, &daily}) {
    if (killerKey) players->credit(*killerKey, 0, 1);
    if (victimKey) players->credit(*victimKey, 1, 0);
  }
}

const uint8_t* serverLog::delimiterPlaces(char delimiter) {
  if (placesFor != delimiter) {
    // Every template of a file usually has the same first delimiter: the
    // places are found once per line.
    //
    // Without a branch per character: every place is written, and kept
    // only where a delimiter stands. The line is read through locals, since
    // a byte store could change it as far as the compiler knows.
    const char* text = line.data();
    const size_t length = line.size();
    uint8_t* found = places;
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) {
      found[count] = static_cast<uint8_t>(i + 1);
      count += text[i] == delimiter;
    }
    places[count] = kNoPlace;
    placesFor = delimiter;
    // The characters at the places to try: the line's start and every place
    // but the last (no delimiter stands after that one).
    for (uint64_t& bits : beginnings) bits = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t place = i == 0 ? 0 : found[i - 1];
      auto c = static_cast<uint8_t>(text[place]);
      beginnings[c / 64] |= uint64_t{1} << (c % 64);
    }
  }
  return places;
}

void serverLog::setLineForTesting(std::string_view text) {
  line.assign(text.substr(0, kLogLineLength));
  placesFor = kNoDelimiter;
}
