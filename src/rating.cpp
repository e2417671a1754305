// Skill ratings: the gain table, the update of one kill and the rating file.
//
// Every player starts at 1000 points. A kill moves K (1 - E) points from
// its victim to its killer, K = 24 and E = 1 / (1 + 10^((Rv - Rk) / 400))
// the killer's expected score from the two ratings before the kill: even
// players trade 12 points, a favourite 400 points above his victim gains
// 2.18, and the underdog who beats him 21.82. Ratings are kept in
// hundredths of a point, the gain rounded once per kill, so that what the
// killer gains the victim loses exactly.
//
// The rating file holds one line per master-list player, name and rating
// separated by the line's last colon, in the master list's order:
//
//   Ann:1012.50
//   Bob:987.50
//
// A blank line is passed over; any other line without a colon and a rating
// (an optional "-", one to seven digits, and "." with one or two more) is
// an error that names the file and the line.
#include "rating.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "errorlog.h"
#include "players.h"
#include "textio.h"

namespace {

// The gain depends on the difference of the ratings, looked up in tenths of
// a point. Past this many tenths either way the gain rounds to 0 or to K:
// 2400 / (1 + 10^(d / 400)) stays below half a hundredth for d above
// 400 log10(4799), about 1472.5 points (see the static_asserts below).
constexpr int kSpan = 14730;

// ln 10, for powers of ten by the exponential series.
constexpr double kLn10 = 2.302585092994045684017991454684364208;

// e^x by its series, for 0 <= x < ln 10, where forty terms leave an error
// below the last bit of a double.
constexpr double expSeries(double x) {
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 40; ++n) {
    term *= x / n;
    sum += term;
  }
  return sum;
}

// 10^(tenths / 4000): a whole power of ten times the series of the rest.
constexpr double powerOfTen(int tenths) {
  int whole = tenths / 4000;
  int rest = tenths % 4000;
  if (rest < 0) {
    rest += 4000;
    --whole;
  }
  double power = expSeries(rest * kLn10 / 4000);
  for (; whole > 0; --whole) power *= 10.0;
  for (; whole < 0; ++whole) power /= 10.0;
  return power;
}

// The gain, in hundredths, for a victim rated "tenths" tenths of a point
// above the killer: K (1 - E) = 2400 / (1 + 10^(-d / 400)), rounded.
constexpr int16_t gainFor(int tenths) {
  const double gain = kMaxGain / (1.0 + powerOfTen(-tenths));
  return static_cast<int16_t>(static_cast<int>(gain + 0.5));
}

// The table is worked out by the compiler, never at run time: no library
// function of the processor the program runs on takes part, so the points
// are the same on every one.
constexpr std::array<int16_t, 2 * kSpan + 1> makeGainTable() {
  std::array<int16_t, 2 * kSpan + 1> table{};
  for (int tenths = -kSpan; tenths <= kSpan; ++tenths) {
    table[static_cast<size_t>(tenths + kSpan)] = gainFor(tenths);
  }
  return table;
}
constexpr std::array<int16_t, 2 * kSpan + 1> kGainTable = makeGainTable();

// The span reaches where the gain no longer changes.
static_assert(kGainTable.front() == 0 && kGainTable[1] == 0);
static_assert(kGainTable.back() == kMaxGain &&
              kGainTable[kGainTable.size() - 2] == kMaxGain);
// Even players trade half of K; 400 points apart, 2.18 or 21.82.
static_assert(kGainTable[kSpan] == 1200);
static_assert(kGainTable[kSpan - 4000] == 218);
static_assert(kGainTable[kSpan + 4000] == 2182);

// "hundredths" in tenths, to the nearest, a half away from zero.
int64_t nearestTenths(int64_t hundredths) {
  return hundredths >= 0 ? (hundredths + 5) / 10 : -((-hundredths + 5) / 10);
}

int32_t clampRating(int64_t rating) {
  if (rating > kMaxRating) return kMaxRating;
  if (rating < -kMaxRating) return -kMaxRating;
  return static_cast<int32_t>(rating);
}

// What a record holds while the file is read: no rating from the file yet.
// No rating the file gives can be this.
constexpr int32_t kUnrated = INT32_MIN;
static_assert(kUnrated < -kMaxRating);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a rating written in points, "-12.5" or "1012.50", into hundredths;
// false for anything else. Blanks around it, and a carriage return, are
// allowed.
bool readRating(std::string_view text, int32_t& rating) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t digits = 0;
  while (digits < text.size() && isDigit(text[digits])) ++digits;
  if (digits == 0 || digits > 7) return false;
  int64_t hundredths = parseWideNumber(text.substr(0, digits)) * 100;
  text.remove_prefix(digits);
  if (!text.empty()) {
    if (text.front() != '.' || text.size() < 2 || text.size() > 3 ||
        !isDigit(text[1]) || (text.size() == 3 && !isDigit(text[2]))) {
      return false;
    }
    hundredths += (text[1] - '0') * 10;
    if (text.size() == 3) hundredths += text[2] - '0';
  }
  rating = static_cast<int32_t>(negative ? -hundredths : hundredths);
  return true;
}

}  // namespace

int32_t ratingGain(int32_t killer, int32_t victim) {
  const int64_t tenths = nearestTenths(int64_t{victim} - killer);
  if (tenths <= -kSpan) return 0;
  if (tenths >= kSpan) return kMaxGain;
  return kGainTable[static_cast<size_t>(tenths + kSpan)];
}

void rateKill(playerRecord& killer, playerRecord& victim) {
  if (&killer == &victim) return;
  const int32_t gain = ratingGain(killer.rating, victim.rating);
  // Only at the ends of the range can a rating be stopped short.
  killer.rating = clampRating(int64_t{killer.rating} + gain);
  victim.rating = clampRating(int64_t{victim.rating} - gain);
}

std::string ratingText(int32_t rating) {
  const int64_t magnitude = rating < 0 ? -int64_t{rating} : rating;
  std::string text = rating < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

int32_t wholePoints(int32_t rating) {
  return static_cast<int32_t>(rating >= 0 ? (int64_t{rating} + 50) / 100
                                          : -((-int64_t{rating} + 50) / 100));
}

void ratingFile::load(const std::string& path, playerList& master) {
  for (playerRecord* record = master.first(); record != nullptr;
       record = record->next) {
    record->rating = kUnrated;
  }
  pieceReader reader;
  if (reader.open(path)) {
    std::string_view piece;
    int64_t lineNumber = 0;
    while (reader.next(kPieceLength, piece)) {
      ++lineNumber;
      const std::string_view line = withoutNewline(piece);
      if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos) {
        continue;  // A blank line is no player.
      }
      const size_t colon = line.rfind(':');
      int32_t rating = 0;
      if (colon == std::string_view::npos ||
          !readRating(line.substr(colon + 1), rating)) {
        throw fatalError{errorKind::badRating, path,
                         "Malformed rating in " + path + " line " +
                             std::to_string(lineNumber)};
      }
      // A player the list no longer holds (expired) is dropped.
      playerRecord* record = master.find(line.substr(0, colon));
      if (record != nullptr && record->rating == kUnrated) {
        record->rating = rating;
      }
    }
  } else if (errno != ENOENT && errno != EISDIR) {
    // A missing rating file gives every player the start rating, as a
    // missing list file is an empty list.
    throw readFailure(path, errno);
  }
  for (playerRecord* record = master.first(); record != nullptr;
       record = record->next) {
    if (record->rating == kUnrated) record->rating = kStartRating;
  }
}

void ratingFile::copyRatings(playerList& master, playerList& daily) {
  for (playerRecord* record = daily.first(); record != nullptr;
       record = record->next) {
    const playerRecord* own = master.find(record->nameText());
    record->rating = own == nullptr ? kStartRating : own->rating;
  }
}

namespace {

fatalError unwritableRatings(const std::string& path) {
  return {errorKind::cannotWrite, path, "Error opening " + path};
}

}  // namespace

void ratingFile::stage(const std::string& path, const playerList& master) {
  std::string content;
  content.reserve(static_cast<size_t>(master.size()) * 24);
  for (const playerRecord* record = master.first(); record != nullptr;
       record = record->next) {
    content.append(record->nameText());
    content += ':';
    content += ratingText(record->rating);
    content += '\n';
  }
  if (!pending.stage(path, std::move(content))) throw unwritableRatings(path);
}

void ratingFile::checkWritable(const std::string& path) {
  if (!couldStage(path)) throw unwritableRatings(path);
}
