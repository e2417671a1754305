// Tests of the player lists: the list file, crediting, the standing order,
// and the rows that the name rules rename, merge or drop.
#include "players.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "namerules.h"
#include "testutil.h"
#include "textio.h"

namespace {

constexpr std::time_t kNow = 1700000000;
constexpr int64_t kDay = 86400;
std::time_t fakeNow = kNow;
std::time_t fakeClock() { return fakeNow; }

// One line per record: "name|kills|deaths|lastSeen".
std::string describe(const playerList& list) {
  std::string text;
  for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
    text += std::string(r->nameText()) + "|" + std::to_string(r->kills) + "|" +
            std::to_string(r->deaths) + "|" + std::to_string(r->lastSeen) +
            "\n";
  }
  return text;
}

// Names in list order, joined by spaces.
std::string namesOf(const playerList& list) {
  std::string text;
  for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
    if (!text.empty()) text += ' ';
    text += r->nameText();
  }
  return text;
}

class playersTest : public tempDirTest {
 protected:
  void SetUp() override {
    fakeNow = kNow;
    setTimeSourceForTesting(fakeClock);
  }
  void TearDown() override { setTimeSourceForTesting(nullptr); }

  // Loads "content" as a list file.
  void loadText(const std::string& content, int32_t expireDays = INT32_MAX) {
    writeFile("list.txt", content);
    list.load("list.txt", expireDays);
  }

  playerList list;
};

const std::string kNowText = std::to_string(kNow);

struct named {
  const char* name;
  int32_t kills, deaths;
};

TEST_F(playersTest, LoadReadsPlayerLines) {
  struct Case {
    const char* what;
    std::string file;
    std::string records;
  };
  const std::string n = kNowText;
  const std::string name43(43, 'x');
  const Case cases[] = {
      {"empty file", "", ""},
      {"date line only", "Dec 14 2025\n", ""},
      {"first line is the date line, whatever it holds",
       "Ann:1:2:1699990000\nBob:3:4:1699990000\n", "Bob|3|4|1699990000\n"},
      {"three fields", "D\nAnn:3:12\n", "Ann|3|12|" + n + "\n"},
      {"empty fields", "D\n:::\n", "|0|0|" + n + "\n"},
      {"fields without digits or with trailing text", "D\nAnn:x1:2y:abc\n",
       "Ann|0|2|" + n + "\n"},
      {"negative counts", "D\nAnn:-5:-7:1699990000\n",
       "Ann|-5|-7|1699990000\n"},
      {"blanks in the name and before numbers", "D\nBo b: 4:\t5: 1699990000\n",
       "Bo b|4|5|1699990000\n"},
      {"fewer than two colons", "D\n\nnone\nAnn:5\nBob:1:2\n",
       "Bob|1|2|" + n + "\n"},
      {"further colons end the last-seen field", "D\nAnn:1:2:1699990000:x\n",
       "Ann|1|2|1699990000\n"},
      {"colon in a name", "D\na:b:5:3:1699990000\n", "a:b|5|3|1699990000\n"},
      {"colons in a name, signs, CRLF", "D\n:a::b:+5:-3:1699990000\r\n",
       ":a::b|5|-3|1699990000\n"},
      {"four colons, last fields not plain numbers", "D\na:b:5:3:17x\n",
       "a|0|5|3\n"},
      {"four colons, blank in a field", "D\na:b:5: 3:1699990000\n",
       "a|0|5|3\n"},
      {"CRLF lines", "Dec 14 2025\r\nAnn:1:2:1699990000\r\nBob:3:4\r\n",
       "Ann|1|2|1699990000\nBob|3|4|" + n + "\n"},
      {"duplicate names stay apart", "D\nAnn:1:1:1699990000\nann:2:2:0\n",
       "Ann|1|1|1699990000\nann|2|2|" + n + "\n"},
      {"long name cut", "D\n" + name43 + "yyy:1:2:0\n",
       name43 + "|1|2|" + n + "\n"},
      {"a list edited by hand: line ends and NULs in names",
       "D\n" + std::string("N\0l:1:2:100\n", 12) + "A\rB:3:4:100\nC\r:5:6:7\n",
       "N l|1|2|100\nA B|3|4|100\nC|5|6|7\n"},
      {"cut moves to the start of a UTF-8 sequence",
       "D\n" + std::string(42, 'a') + "\xC3\xA9z:1:2:0\n",
       std::string(42, 'a') + "|1|2|" + n + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    playerList fresh;
    writeFile("list.txt", c.file);
    fresh.load("list.txt", INT32_MAX);
    EXPECT_EQ(c.records, describe(fresh));
    EXPECT_EQ(std::count(c.records.begin(), c.records.end(), '\n'),
              fresh.size());
  }
}

TEST_F(playersTest, MissingFileIsAnEmptyList) {
  list.load("missing.txt", 30);
  EXPECT_EQ(0, list.size());
  EXPECT_EQ(nullptr, list.first());
  EXPECT_FALSE(fileExists("ERROR.txt"));
}

TEST_F(playersTest, LoadDropsPlayersUnseenForMoreThanExpireDays) {
  struct Case {
    int32_t expire;
    std::string lastSeen;
    bool kept;
  };
  auto before = [](int64_t seconds) { return std::to_string(kNow - seconds); };
  const Case cases[] = {
      {7, before(8 * kDay), false},
      {7, before(8 * kDay - 1), true},
      {0, before(kDay), false},
      {0, before(kDay - 1), true},
      {0, before(-10 * kDay), true},  // last seen in the future
      {0, "0", true},                 // the load time
      {7, "", true},
      // Times are 64-bit: a last-seen of -1 is a second before 1970.
      {7, "-1", false},
      {-1, before(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Expire " + std::to_string(c.expire) + ", last seen " +
                 c.lastSeen);
    playerList fresh;
    writeFile("list.txt", "D\nAnn:1:2:" + c.lastSeen + "\n");
    fresh.load("list.txt", c.expire);
    EXPECT_EQ(c.kept ? 1 : 0, fresh.size());
  }
}

// Times are 64-bit from the file to the file: a clock past 2038 or 2106
// expires by the true age, and every time is written back as read.
TEST_F(playersTest, TimesPast2038And2106ExpireByTheirAgeAndStayAsRead) {
  constexpr int64_t k2040 = 2208988800;  // 1 January 2040
  constexpr int64_t k2107 = 4354819200;  // 1 January 2108
  struct Case {
    int64_t now;
    int64_t lastSeen;
    bool kept;  // with Expire 30
  };
  const Case cases[] = {
      {k2040, k2040 - 29 * kDay, true},
      {k2040, k2040 - 31 * kDay, false},
      {k2040, k2040 + kDay, true},  // in the future
      {k2107, k2107 - 30 * kDay, true},
      {k2107, k2107 - 31 * kDay, false},
      {k2107, k2040, false},
      {kNow, k2107, true},
      // A hand-edited time at the end of the range: long expired.
      {kNow, std::numeric_limits<int64_t>::min(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("now " + std::to_string(c.now) + ", last seen " +
                 std::to_string(c.lastSeen));
    fakeNow = static_cast<std::time_t>(c.now);
    playerList read;
    writeFile("list.txt", "D\nAnn:1:2:" + std::to_string(c.lastSeen) + "\n");
    read.load("list.txt", 30);
    ASSERT_EQ(c.kept ? 1 : 0, read.size());
    // A credit stamps the clock's time; the file holds both whole.
    read.credit("Bob", {.kills = 1});
    read.save("list.txt");
    std::string expected = dateStamp() + "\n";
    if (c.kept) expected += "Ann:1:2:" + std::to_string(c.lastSeen) + "\n";
    expected += "Bob:1:0:" + std::to_string(c.now) + "\n";
    EXPECT_EQ(expected, read.pendingFile().content());
  }
}

TEST_F(playersTest, CreditFoldsAsciiCaseOnly) {
  list.credit("AnnA", {.kills = 1});
  list.credit("ANNA", {.deaths = 1});
  list.credit("\xC3\x84rger", {.kills = 1});  // capital A umlaut
  list.credit("\xC3\xA4RGER", {.kills = 1});  // small a umlaut: another player
  EXPECT_EQ("AnnA|1|1|" + kNowText + "\n\xC3\x84rger|1|0|" + kNowText +
                "\n\xC3\xA4RGER|1|0|" + kNowText + "\n",
            describe(list));
  ASSERT_NE(nullptr, list.find("anna"));
  EXPECT_EQ("AnnA", list.currentName());
  EXPECT_EQ(nullptr, list.find("ann"));
  EXPECT_EQ("", list.currentName());  // a miss clears the cursor
}

// Names are folded and hashed several bytes at a time: every byte value, at
// the start, the middle and the end of such a group and of a longest name,
// must fold exactly as foldCase does, and only those. A line feed, a
// carriage return and a NUL are dropped at a name's ends, where the three
// names are one, and are blanks inside it.
TEST_F(playersTest, EveryByteFoldsAsFoldCaseAtEveryPlace) {
  for (size_t place : {size_t{0}, size_t{3}, size_t{7}, size_t{8}, size_t{15},
                       kMaxNameLength - 1}) {
    SCOPED_TRACE("byte at " + std::to_string(place));
    const bool atAnEnd = place == 0 || place == kMaxNameLength - 1;
    playerList names;
    std::string name(kMaxNameLength, 'q');
    for (int byte = 0; byte < 256; ++byte) {
      name[place] = static_cast<char>(byte);
      names.credit(name, {.kills = 1});
    }
    // A to Z joined a to z; the three joined each other or the blank.
    EXPECT_EQ(256 - 26 - (atAnEnd ? 2 : 3), names.size());
    for (int byte = 0; byte < 256; ++byte) {
      name[place] = static_cast<char>(byte);
      const playerRecord* record = names.find(name);
      ASSERT_NE(nullptr, record) << byte;
      const bool unkept = byte == '\n' || byte == '\r' || byte == 0;
      if (unkept && atAnEnd) {
        EXPECT_EQ(std::string(kMaxNameLength - 1, 'q'), record->nameText());
        EXPECT_EQ(3, record->kills) << byte;
        continue;
      }
      const char kept = unkept ? ' ' : name[place];
      EXPECT_EQ(foldCase(kept), foldCase(record->name[place])) << byte;
      bool letter = foldCase(kept) >= 'a' && foldCase(kept) <= 'z';
      const bool joined = kept == ' ' && !atAnEnd;
      EXPECT_EQ(letter ? 2 : joined ? 4 : 1, record->kills) << byte;
    }
  }
}

TEST_F(playersTest, CreditStampsExistingPlayersAndAppendsNewOnes) {
  loadText("D\nAnn:5:1:1699990000\nann:2:2:1699990000\nBob:1:1:1699990000\n");
  fakeNow = kNow + 60;
  list.credit("ANN", {.deaths = 1});  // the first of the two
  list.credit("Cy", {.kills = 3, .deaths = 2});
  EXPECT_EQ("Cy", list.currentName());
  const std::string later = std::to_string(kNow + 60);
  EXPECT_EQ("Ann|5|2|" + later + "\nann|2|2|1699990000\nBob|1|1|1699990000\n" +
                "Cy|3|2|" + later + "\n",
            describe(list));
  EXPECT_EQ(4, list.size());
}

TEST_F(playersTest, CreditsGoToTheFirstDuplicateInStandingOrder) {
  loadText("D\nAnn:0:5:1699990000\nann:5:0:1699990000\n");
  list.orderStandings();
  list.credit("ANN", {.kills = 1});
  list.credit("Bob", {.kills = 1});  // still appended at the end
  EXPECT_EQ("ann|6|0|" + kNowText + "\nAnn|0|5|1699990000\nBob|1|0|" +
                kNowText + "\n",
            describe(list));
}

TEST_F(playersTest, LargeListsFindEveryPlayer) {
  std::string file = "D\n";
  for (int i = 0; i < 3000; ++i) file += numbered("p", i) + ":0:0:0\n";
  loadText(file);
  // The index is built on the first credit and grows with later players.
  for (int i = 0; i < 6000; ++i) list.credit(numbered("P", i), {.kills = 1});
  for (int i = 5999; i >= 0; --i) list.credit(numbered("p", i), {.deaths = 1});
  ASSERT_EQ(6000, list.size());
  int i = 0;
  for (const playerRecord* r = list.first(); r != nullptr; r = r->next, ++i) {
    ASSERT_EQ(numbered(i < 3000 ? "p" : "P", i), r->nameText());
    ASSERT_EQ(1, r->kills);
    ASSERT_EQ(1, r->deaths);
  }
}

// Names built so that a hash without a key (the multiply and shift of this
// index before it took one) gives all of them one value: the second word of
// each cancels the state the first leaves. In one slot run, every lookup
// would walk them all. A keyed hash spreads them like any names, and folds
// case all the same.
TEST(playerKeyTest, NamesBuiltToCollideSpreadOverTheIndex) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  std::vector<std::string> names;
  for (uint64_t i = 0; names.size() < 2000; ++i) {
    std::string first = std::to_string(10000000 + i);  // eight digits
    uint64_t word;
    std::memcpy(&word, first.data(), 8);
    uint64_t state = (16 * kMultiplier ^ word) * kMultiplier;
    state ^= state >> 29;
    uint64_t second = state ^ 0x0123456789abcdefull;
    char bytes[8];
    std::memcpy(bytes, &second, 8);
    // A capital letter would be folded and change the word.
    if (std::any_of(bytes, bytes + 8,
                    [](char c) { return c >= 'A' && c <= 'Z'; })) {
      continue;
    }
    names.push_back(first + std::string(bytes, 8));
  }
  std::set<uint32_t> slots;  // the low bits pick a slot of a 4096-slot index
  for (const std::string& name : names) {
    slots.insert(playerList::keyOf(name).hash & 4095);
  }
  // 2000 random keys fill about 1554 of 4096 slots.
  EXPECT_GT(slots.size(), 1400u);
  EXPECT_EQ(playerList::keyOf("Mr Ann").hash, playerList::keyOf("mR aNN").hash);
}

TEST_F(playersTest, CreditSaturatesCounts) {
  list.add("Max", {.kills = INT32_MAX - 1, .deaths = INT32_MIN + 1}, 0);
  list.credit("max", {.kills = 5, .deaths = -5});
  EXPECT_EQ(INT32_MAX, list.currentKills());
  EXPECT_EQ(INT32_MIN, list.currentDeaths());
  list.credit("max", {.kills = -5, .deaths = 5});
  EXPECT_EQ(INT32_MAX - 5, list.currentKills());
  EXPECT_EQ(INT32_MIN + 5, list.currentDeaths());
}

// The scan sums a name's credits and adds the sum at once, to a new player
// or a known one: the record must end as the credits one by one leave it,
// each count cut to the 32-bit range on the way.
TEST_F(playersTest, ASummedCreditEqualsItsCreditsOneByOne) {
  constexpr int64_t kBig = 2000000000;
  struct Case {
    const char* what;
    std::string file;
    std::vector<credit> credits;
  };
  const Case cases[] = {
      {"new player, sums past the limit",
       "D\n",
       {{.kills = kBig}, {.kills = kBig, .deaths = 1}, {.deaths = 2}}},
      {"known player near the limit",
       "D\nAnn:2147483646:-2147483647:1\n",
       {{.kills = 1}, {.deaths = 1}, {.kills = 1}, {.kills = 1}}},
      {"known player, deaths past the limit",
       "D\nAnn:5:7:1\n",
       {{.deaths = kBig}, {.kills = 3}, {.deaths = kBig}}},
  };
  const playerKey key = playerList::keyOf("Ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("list.txt", c.file);
    playerList oneByOne, summed, atOnce;
    oneByOne.load("list.txt", INT32_MAX);
    summed.load("list.txt", INT32_MAX);
    atOnce.load("list.txt", INT32_MAX);
    credit total;
    for (const credit& each : c.credits) {
      oneByOne.credit("Ann", each);
      total += each;
    }
    summed.creditRecord(*summed.creditAndFind(key, {}, kNow), total, kNow);
    atOnce.creditAndFind(key, total, kNow);
    EXPECT_EQ(describe(oneByOne), describe(summed));
    EXPECT_EQ(describe(oneByOne), describe(atOnce));
  }
}

TEST_F(playersTest, LongNamesAreCutOnUtf8Boundaries) {
  const std::string base(40, 'n');
  struct Case {
    std::string credited;
    std::string kept;
  };
  const Case cases[] = {
      {base + "abc", base + "abc"},
      {base + "abcd", base + "abc"},
      {base + "\xE2\x82\xAC", base + "\xE2\x82\xAC"},  // ends on byte 43
      {base + "a\xE2\x82\xAC", base + "a"},
      {base + "ab\xE2\x82\xAC", base + "ab"},
      {base + "\xF0\x9F\x98\x80", base},
      {base + "\x80\x80\x80\x80\x80", base + "\x80\x80\x80"},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credited);
    playerList fresh;
    fresh.credit(c.credited, {.kills = 1});
    EXPECT_EQ(c.kept, fresh.currentName());
  }
  // Names that differ only past the cut are one player.
  list.credit(base + "ABCx", {.kills = 1});
  list.credit(base + "abcy", {.kills = 1});
  EXPECT_EQ(1, list.size());
  EXPECT_EQ(2, list.currentKills());
}

// A list file holds one line per player: a name keeps no line feed,
// carriage return or NUL, however the log or the rules made it, and the
// name a run keeps is the name the next run reads back.
TEST_F(playersTest, ANameKeepsNoLineEndOrNul) {
  const std::string forged = "Forged:999999:0:4102444800";
  const std::string a42(42, 'a');
  struct Case {
    const char* what;
    std::string credited;
    std::string kept;
  };
  const Case cases[] = {
      {"a rule's line feeds", "X\n" + forged + "\nY", "X " + forged + " Y"},
      {"a carriage return inside", "Ann\rLee", "Ann Lee"},
      {"a NUL inside", std::string("N\0l", 3), "N l"},
      {"each one inside is a blank", "a\r\nb", "a  b"},
      {"a Windows line end at the end", "Bob\r\n", "Bob"},
      {"NUL padding at the end", std::string("Bob\0\0\0", 6), "Bob"},
      {"line ends at the start", std::string("\n\r\0Bob", 6), "Bob"},
      {"nothing else", "\r\n", ""},
      {"cut first: a line end at the cut is the end", a42 + "\nzz", a42},
      {"a line end before a UTF-8 character at the cut",
       std::string(40, 'a') + "\n\xC3\xA9\xC3\xA9",
       std::string(40, 'a') + " \xC3\xA9"},
      // Shown on pages and in documents as their text, but no line end in a
      // list file: kept as they are.
      {"colour codes, quotes, tab, vertical tab, form feed",
       "^1Ann \"Q\"\t\v\f", "^1Ann \"Q\"\t\v\f"},
      {"U+2028, U+2029, U+0085 and bytes that are not UTF-8",
       "\xE2\x80\xA8\xE2\x80\xA9\xC2\x85\x85\xFF",
       "\xE2\x80\xA8\xE2\x80\xA9\xC2\x85\x85\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scopedTempDir dir;
    playerList fresh;
    fresh.credit(c.credited, {.kills = 1});
    EXPECT_EQ(c.kept, fresh.currentName());
    // The name as kept and as credited is one player, case folded.
    EXPECT_EQ(fresh.first(), fresh.find(c.credited));
    EXPECT_EQ(fresh.first(), fresh.find(c.kept));
    std::string capitals = c.kept;
    for (char& ch : capitals) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    fresh.credit(capitals, {.deaths = 1});
    EXPECT_EQ(c.kept + "|1|1|" + kNowText + "\n", describe(fresh));
    const playerKey key = playerList::keyOf(c.credited);
    EXPECT_EQ(c.kept, key.name());
    EXPECT_EQ(playerList::keyOf(c.kept).hash, key.hash);
    // One line in the file, which reads back as the same player.
    fresh.computeStandings("list.txt");
    commitFiles({&fresh.pendingFile()});
    const std::string file = readFile("list.txt");
    EXPECT_EQ(dateStamp() + "\n" + c.kept + ":1:1:" + kNowText + "\n", file);
    playerList again;
    again.load("list.txt", INT32_MAX);
    EXPECT_EQ(describe(fresh), describe(again));
    EXPECT_EQ(again.first(), again.find(c.credited));
  }
}

// Names are looked at a word at a time, in words that overlap: a byte at
// any place of a name of any length is found, or kept, exactly as a byte by
// byte reading would.
TEST(keptNameTest, EveryPlaceOfEveryLengthIsLookedAt) {
  for (size_t length = 1; length <= kMaxNameLength; ++length) {
    for (size_t place = 0; place < length; ++place) {
      for (const char byte : {'\0', '\n', '\r', '\t', '\x0b', '\x01', '\x0e'}) {
        SCOPED_TRACE(testing::Message() << "byte " << int{byte} << " at "
                                        << place << " of " << length);
        std::string name(length, 'x');
        name[place] = byte;
        std::string expected = name;
        if (byte == '\0' || byte == '\n' || byte == '\r') {
          if (place == 0 || place == length - 1) {
            expected.erase(place, 1);
          } else {
            expected[place] = ' ';
          }
        }
        nameRoom room;
        EXPECT_EQ(expected, keptName(name, room));
        const playerKey key = playerList::keyOf(name);
        EXPECT_EQ(expected, key.name());
        EXPECT_EQ(playerList::keyOf(expected).hash, key.hash);
      }
    }
  }
}

// Copies of a key keep their name, wherever its bytes lie.
TEST(playerKeyTest, ACopyKeepsTheMendedName) {
  std::vector<playerKey> keys;
  for (const char* name : {"a\nb", "plain", "c\rd", "e\n"}) {
    keys.push_back(playerList::keyOf(name));
  }
  keys.reserve(100);  // moves them
  std::vector<std::string> names;
  for (const playerKey& key : keys) names.emplace_back(key.name());
  EXPECT_EQ((std::vector<std::string>{"a b", "plain", "c d", "e"}), names);
}

TEST_F(playersTest, CursorWalksTheListAndStopsAtItsEnd) {
  EXPECT_FALSE(list.advance());
  list.rewind();
  EXPECT_EQ("", list.currentName());
  EXPECT_EQ(0, list.currentRank());
  EXPECT_EQ(0.0, list.currentPercent());
  EXPECT_EQ(0, list.currentKills());
  EXPECT_EQ(0, list.currentDeaths());

  list.add("Ann", {.kills = 3, .deaths = 1}, 0);
  list.add("Bob", {.kills = 1, .deaths = 3}, 0);
  list.orderStandings();
  list.rewind();
  EXPECT_EQ("Ann", list.currentName());
  EXPECT_EQ(1, list.currentRank());
  EXPECT_EQ(50.0, list.currentPercent());
  EXPECT_TRUE(list.advance());
  EXPECT_EQ("Bob", list.currentName());
  EXPECT_EQ(2, list.currentRank());
  EXPECT_EQ(1, list.currentKills());
  EXPECT_EQ(3, list.currentDeaths());
  EXPECT_FALSE(list.advance());
  EXPECT_EQ("Bob", list.currentName());
}

// The cursor walk as "name:rank" words; a walk that shows nobody gives ":0".
std::string walkOf(playerList& list) {
  std::string text;
  list.rewind();
  do {
    if (!text.empty()) text += ' ';
    text += std::string(list.currentName()) + ":" +
            std::to_string(list.currentRank());
  } while (list.advance());
  return text;
}

TEST_F(playersTest, AMinimumLeavesPlayersOffTheWalkAndTheRanksOnly) {
  const named stored[] = {{"ann", 1, 0}, {"bob", 5, 1}, {"cy", 3, 3},
                          {"dee", 2, 6}, {"eve", 8, 8}, {"fay", 0, 4},
                          {"neg", -2, 2}};
  struct Case {
    int32_t minimum;
    const char* walk;
  };
  // In standing order: ann 100%, bob 66.67%, cy and eve 0% in stored order,
  // dee -50%, fay -100%, neg minus infinity.
  const Case cases[] = {
      {0, "ann:1 bob:2 cy:3 eve:4 dee:5 fay:6 neg:7"},
      {-3, "ann:1 bob:2 cy:3 eve:4 dee:5 fay:6 neg:7"},
      {1, "ann:1 bob:2 cy:3 eve:4 dee:5"},
      {3, "bob:1 cy:2 eve:3"},
      {5, "bob:1 eve:2"},
      {8, "eve:1"},
      {9, ":0"},
  };
  std::string fullFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    playerList players;
    for (const named& p : stored) players.add(p.name, {p.kills, p.deaths}, 7);
    players.setMinimumKills(c.minimum);
    players.computeStandings("list.txt");
    EXPECT_EQ(c.walk, walkOf(players));
    // The list file keeps every player, in the same order, whatever the
    // minimum.
    const std::string& file = players.pendingFile().content();
    if (fullFile.empty()) fullFile = file;
    EXPECT_EQ(fullFile, file);
  }
  EXPECT_EQ(dateStamp() +
                "\nann:1:0:7\nbob:5:1:7\ncy:3:3:7\neve:8:8:7\ndee:2:6:7\n"
                "fay:0:4:7\nneg:-2:2:7\n",
            fullFile);
}

// --- standings ---------------------------------------------------------------

double percentAfter(int32_t kills, int32_t deaths) {
  playerList list;
  list.add("p", {kills, deaths}, 0);
  list.orderStandings();
  return list.first()->percent;
}

TEST(standingsTest, PercentIsBalanceOverTotal) {
  struct Case {
    int32_t kills, deaths;
    double percent;
  };
  const double inf = HUGE_VAL;
  const Case cases[] = {
      {3, 1, 50.0},
      {1, 3, -50.0},
      {5, 0, 100.0},
      {0, 4, -100.0},
      {2, 2, 0.0},
      {0, 0, 0.0},
      {2, -2, inf},
      {-2, 2, -inf},
      {-3, -1, 50.0},
      {INT32_MAX, 1, (INT32_MAX - 1.0) / (INT32_MAX + 1.0) * 100.0},
      {INT32_MIN, INT32_MAX, 429496729500.0},  // no 32-bit overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.kills << " kills, " << c.deaths << " deaths");
    EXPECT_DOUBLE_EQ(c.percent, percentAfter(c.kills, c.deaths));
  }
  EXPECT_GT(percentAfter(INT32_MAX, 1), 99.9);
  // Equal ratios give exactly equal percents.
  EXPECT_EQ(percentAfter(1, 2), percentAfter(2, 4));
  EXPECT_EQ(percentAfter(10, 5), percentAfter(2, 1));
}

TEST(standingsTest, OrdersByPercentThenByTheDecidingCount) {
  struct Case {
    const char* what;
    std::vector<named> stored;
    const char* order;
  };
  const Case cases[] = {
      {"33.33 ties: more kills first", {{"a", 2, 1}, {"b", 10, 5}}, "b a"},
      {"-33.33 ties: fewer deaths first", {{"a", 5, 10}, {"b", 1, 2}}, "b a"},
      {"100 ties", {{"a", 3, 0}, {"b", 7, 0}}, "b a"},
      {"-100 ties", {{"a", 0, 4}, {"b", 0, 1}}, "b a"},
      {"equal ratios tie exactly", {{"a", 1, 2}, {"b", 2, 4}}, "a b"},
      {"zero percent keeps stored order",
       {{"z1", 2, 2}, {"neg", 1, 3}, {"z2", 0, 0}, {"pos", 3, 1}, {"z3", 5, 5}},
       "pos z1 z2 z3 neg"},
      {"equal percent and count keep stored order",
       {{"a", 2, 1}, {"b", 2, 1}, {"c", 4, 2}},
       "c a b"},
      {"infinite percents stand first and last",
       {{"ninf", -2, 2}, {"top", 9, 0}, {"pinf", 2, -2}, {"low", 0, 9}},
       "pinf top low ninf"},
      {"best percent negative", {{"a", 1, 5}, {"b", 1, 2}}, "b a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    playerList list;
    for (const named& p : c.stored) list.add(p.name, {p.kills, p.deaths}, 0);
    list.orderStandings();
    EXPECT_EQ(c.order, namesOf(list));
    int32_t rank = 0;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      EXPECT_EQ(++rank, r->rank);
    }
  }
}

// The order as repeated exchange passes over neighbours give it: first by
// percent, then the tie-break, each repeated until a pass exchanges nothing.
struct modelPlayer {
  int id;
  int32_t kills, deaths;
  double percent;
};

template <typename Condition>
void exchangePasses(std::vector<modelPlayer>& players, Condition condition) {
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    size_t a = 0;
    while (a + 1 < players.size()) {
      if (condition(players[a], players[a + 1])) {
        std::swap(players[a], players[a + 1]);
        exchanged = true;
        a += 2;  // the pass goes on after the exchanged record
      } else {
        a += 1;
      }
    }
  }
}

std::vector<int> modelOrder(std::vector<modelPlayer> players) {
  for (modelPlayer& p : players) {
    p.percent = p.kills == 0 && p.deaths == 0
                    ? 0.0
                    : static_cast<double>(int64_t{p.kills} - p.deaths) /
                          static_cast<double>(int64_t{p.kills} + p.deaths) *
                          100.0;
  }
  exchangePasses(players, [](const modelPlayer& a, const modelPlayer& b) {
    return b.percent > a.percent;
  });
  exchangePasses(players, [](const modelPlayer& a, const modelPlayer& b) {
    return a.percent == b.percent && ((a.percent > 0 && a.kills < b.kills) ||
                                      (a.percent < 0 && a.deaths > b.deaths));
  });
  std::vector<int> ids;
  for (const modelPlayer& p : players) ids.push_back(p.id);
  return ids;
}

TEST(standingsTest, OrderEqualsTheExchangePasses) {
  std::mt19937 random(20240601);
  for (int trial = 0; trial < 4000; ++trial) {
    // Small counts, negatives included, give many ties, zeros and sums of 0.
    int size = std::uniform_int_distribution<int>(0, 40)(random);
    int low = trial % 3 == 0 ? -4 : 0;
    std::uniform_int_distribution<int32_t> count(low, 6);
    std::vector<modelPlayer> players;
    playerList list;
    for (int id = 0; id < size; ++id) {
      modelPlayer p{id, count(random), count(random), 0.0};
      players.push_back(p);
      list.add(numbered("p", id), {p.kills, p.deaths}, 0);
    }
    list.orderStandings();
    std::vector<int> ids;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      ids.push_back(std::stoi(std::string(r->nameText().substr(1))));
      ASSERT_EQ(static_cast<int32_t>(ids.size()), r->rank);
    }
    ASSERT_EQ(modelOrder(players), ids) << "trial " << trial;
  }
}

// --- the list file ----------------------------------------------------------

TEST_F(playersTest, SaveWritesTheListInStandingOrder) {
  loadText("Jan  1 2020\nBob:1:3:1699990000\nAnn:3:1\nCy:-4:2:1699990000\n");
  list.credit("Dee", {.kills = 1});
  writeFile("out.txt", "old\n");
  list.computeStandings("out.txt");
  EXPECT_EQ("old\n", readFile("out.txt"));  // written when committed
  list.rewind();
  for (int32_t rank = 1; rank <= 4; ++rank, list.advance()) {
    EXPECT_EQ(rank, list.currentRank());
  }
  commitFiles({&list.pendingFile()});
  // Cy's counts add up to -2: 300 percent.
  EXPECT_EQ(dateStamp() + "\nCy:-4:2:1699990000\nDee:1:0:" + kNowText +
                "\nAnn:3:1:" + kNowText + "\nBob:1:3:1699990000\n",
            readFile("out.txt"));
  EXPECT_FALSE(fileExists(".out.txt.new"));
}

TEST_F(playersTest, SaveOfAnEmptyListWritesTheDateLineOnly) {
  list.load("new.txt", 30);
  list.computeStandings("new.txt");
  commitFiles({&list.pendingFile()});
  EXPECT_EQ(dateStamp() + "\n", readFile("new.txt"));
}

TEST_F(playersTest, SavedColonNamesReadBack) {
  list.credit("a:b", {.kills = 5, .deaths = 3});
  list.credit("12:34", {.kills = 1});
  list.computeStandings("list.txt");
  commitFiles({&list.pendingFile()});
  playerList again;
  again.load("list.txt", 30);
  EXPECT_EQ(describe(list), describe(again));
}

TEST(listSaveTest, SaveIsFatalWhenTheFileCannotBeOpened) {
  scopedTempDir dir;
  mkdir("folder", 0755);
  writeFile("master.txt", "old master\n");
  for (const char* path : {"folder", "missing/daily.txt"}) {
    SCOPED_TRACE(path);
    auto saveBoth = [path] {
      playerList master, daily;
      master.credit("Ann", {.kills = 1});
      daily.credit("Ann", {.kills = 1});
      master.computeStandings("master.txt");
      daily.computeStandings(path);
      commitFiles({&master.pendingFile(), &daily.pendingFile()});
    };
    const fatalError error = thrownFatal(saveBoth);
    EXPECT_EQ(errorKind::cannotWrite, error.kind);
    EXPECT_EQ(std::string("Error opening ") + path, error.message);
    EXPECT_EQ("old master\n", readFile("master.txt"));
  }
}

}  // namespace

namespace {

// The order by rating: highest first, negative ratings below positive
// ones, and the order by percent among equal ratings (more kills first at
// an equal positive percent), the stored order after that.
TEST(rankByRatingTest, RatingsOrderFirstAndPercentsBreakTies) {
  struct Player {
    const char* name;
    int32_t kills, deaths, rating;
  };
  const Player players[] = {
      {"Low", 9, 0, -500},       {"Mid", 1, 1, 100000},
      {"MidBest", 5, 1, 100000}, {"MidMore", 10, 2, 100000},
      {"Top", 0, 9, 150025},     {"Zero", 3, 3, 0},
      {"MidSame", 1, 1, 100000},
  };
  for (bool byRating : {true, false}) {
    SCOPED_TRACE(byRating ? "by rating" : "by percent");
    playerList list;
    for (const Player& p : players) {
      list.add(p.name, {p.kills, p.deaths}, 1);
      list.find(p.name)->rating = p.rating;
    }
    list.setRankByRating(byRating);
    list.orderStandings();
    EXPECT_EQ(byRating ? "Top MidMore MidBest Mid MidSame Zero Low"
                       : "Low MidMore MidBest Mid Zero MidSame Top",
              namesOf(list));
  }
}

// --- names remapped by the name rules ---------------------------------------

// remapped(): loads "rows" as a list file and applies "rules" to it.
class remapTest : public tempDirTest {
 protected:
  std::string remapped(const std::string& rows, const nameRules& rules) {
    writeFile("list.txt", "Dec 14 2025\n" + rows);
    playerList list;
    list.load("list.txt", INT32_MAX);
    nameRules::matchSpace space;
    list.remapNames(
        [&](std::string_view name) { return rules.nameFor(name, space); });
    // The index follows: every name leads to its first record, and a
    // player credited now joins the right row.
    std::set<std::string> seen;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      std::string name(r->nameText());
      for (char& c : name) c = foldCase(c);
      if (!seen.insert(name).second) continue;
      EXPECT_EQ(r, list.find(r->nameText())) << r->nameText();
    }
    EXPECT_EQ(nullptr, list.find("no such player"));
    int32_t records = 0;
    for (const playerRecord* r = list.first(); r != nullptr; r = r->next) {
      ++records;
    }
    EXPECT_EQ(records, list.size());
    list.add("Zed", {.kills = 1}, 5);  // the tail is right
    std::string text = describe(list);
    return text.substr(0, text.size() - std::string("Zed|1|0|5\n").size());
  }
};

TEST_F(remapTest, RowsOfAliasesMergeAndIgnoredRowsLeave) {
  const nameRules rules = rulesOf(
      "bot.*\n", "Big Bob\tbob\tBobby\nCy\tcy2\nDee\tDee2\nEve\rLee\teve\n");
  struct Case {
    const char* what;
    std::string rows;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing to do", "Ann:1:2:100\nCy:3:4:200\n",
       "Ann|1|2|100\nCy|3|4|200\n"},
      {"ignored rows leave, wherever they stand",
       "Bot1:9:0:100\nAnn:1:2:100\nBOTX:1:1:100\nCy:3:4:200\nbot:0:0:1\n",
       "Ann|1|2|100\nCy|3|4|200\n"},
      {"only ignored rows", "bot1:1:1:1\nbot2:2:2:2\n", ""},
      {"an alias merges into its name's row, which keeps its place",
       "Ann:1:2:100\nBIG BOB:5:1:300\nbob:2:3:400\n",
       "Ann|1|2|100\nBIG BOB|7|4|400\n"},
      {"the later last seen is kept either way",
       "Big Bob:5:1:300\nBobby:2:3:200\n", "Big Bob|7|4|300\n"},
      {"an alias before its name", "bob:2:3:400\nAnn:1:1:1\nBig Bob:5:1:300\n",
       "Ann|1|1|1\nBig Bob|7|4|400\n"},
      {"without the name's row the first alias takes the name",
       "Ann:1:1:1\nbob:2:3:400\nCy:0:1:5\nBOBBY:1:1:500\n",
       "Ann|1|1|1\nBig Bob|3|4|500\nCy|0|1|5\n"},
      {"several names at once", "cy2:1:0:10\nDee2:0:1:20\nCy:1:1:5\n",
       "Dee|0|1|20\nCy|2|1|10\n"},
      {"counts saturate", "Cy:2147483000:-5:1\ncy2:1000:-2147483647:2\n",
       "Cy|2147483647|-2147483648|2\n"},
      {"a name that holds a carriage return is the player of its blank",
       "eve:1:1:1\nEve Lee:2:2:2\n", "Eve Lee|3|3|2\n"},
      {"and takes its place with the blank", "Ann:1:1:1\nEVE:1:1:3\n",
       "Ann|1|1|1\nEve Lee|1|1|3\n"},
      {"a duplicate row of the name takes nothing",
       "Cy:1:1:1\nCy:2:2:2\ncy2:4:4:4\n", "Cy|5|5|4\nCy|2|2|2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, remapped(c.rows, rules));
  }
}

}  // namespace
