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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "errorlog.h"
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

// One bit per character of the first "length" characters of "blocks", set
// where "delimiter" stands: bit i of word i / 64 for character i. "blocks"
// holds "blockCount" blocks of 16 characters; at most 128 characters.
//
// Every line of the log is searched for its delimiters, so sixteen
// characters are compared at once where the machine can, over whole blocks,
// and the bits past the line's end are cleared afterwards.
std::array<uint64_t, 2> delimiterBits(const char* blocks, size_t blockCount,
                                      size_t length, char delimiter) {
  std::array<uint64_t, 2> bits{};
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(delimiter);
  for (size_t i = 0; i < 16 * blockCount; i += 16) {
    __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + i));
    auto found =
        static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    // "i" is a multiple of 16: the sixteen bits never straddle two words.
    bits[i / 64] |= uint64_t{found} << (i % 64);
  }
#else
  for (size_t i = 0; i < 16 * blockCount; ++i) {
    bits[i / 64] |= uint64_t{blocks[i] == delimiter} << (i % 64);
  }
#endif
  // Keep the bits of the line's characters only.
  for (size_t word = 0; word < bits.size(); ++word) {
    size_t before = std::min<size_t>(64, length - std::min(length, 64 * word));
    if (before < 64) bits[word] &= (uint64_t{1} << before) - 1;
  }
  return bits;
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
  if (!logFile.open(logPath)) {
    fatalError("Error opening " + logPath, echoToOutput::yes);
  }
}

serverLog::~serverLog() {}

void serverLog::process(killMsg& templates, playerList& master,
                        playerList& daily) {
  myLog memory;
  lineLength = 0;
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
    if (!reached || !memory.isLastLine(line())) {
      // A log that cannot seek back is not a regular file; it is read on.
      logFile.rewind();
      previousCount = 0;
      lineLength = 0;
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
  memory.save(lineCount, line(), status);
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
  lineLength = std::min(piece.size(), kLogLineLength);
  std::copy_n(piece.data(), lineLength, lineText);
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
  const std::string_view text = line();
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
  return line().substr(0, firstNameLength);
}

std::optional<std::string_view> serverLog::secondName() const {
  if (secondNamePos == 0) return std::nullopt;
  return line().substr(secondNamePos, secondNameLength);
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
    // The delimiters are found as a set of bits, and the places are read
    // off the set bits: a line holds far fewer delimiters than characters.
    static_assert(kLineBlocks * 16 <= 128);
    const std::array<uint64_t, 2> bits =
        delimiterBits(lineText, kLineBlocks, lineLength, delimiter);
    // Along the way, the characters at the places to try go into a set: the
    // line's start and every place but the last (no delimiter stands after
    // that one).
    for (uint64_t& set : beginnings) set = 0;
    size_t count = 0;
    size_t tried = 0;  // the line's start, then each place in turn
    for (size_t word = 0; word < bits.size(); ++word) {
      for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
        auto c = static_cast<uint8_t>(lineText[tried]);
        beginnings[c / 64] |= uint64_t{1} << (c % 64);
        tried = 64 * word + static_cast<size_t>(std::countr_zero(rest)) + 1;
        places[count++] = static_cast<uint8_t>(tried);
      }
    }
    places[count] = kNoPlace;
    placesFor = delimiter;
  }
  return places;
}

void serverLog::setLineForTesting(std::string_view text) {
  lineLength = std::min(text.size(), kLogLineLength);
  std::copy_n(text.data(), lineLength, lineText);
  placesFor = kNoDelimiter;
}
