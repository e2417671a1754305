// The rewrite rules' memory: tables and flags in the rules file, what they
// make of lines in order, their faults, and the memory file.
#include "rulememory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rewrite.h"
#include "testutil.h"

namespace {

// Runs "lines" in order through "rules" (which must compile); each result,
// "(dropped)" for a dropped line.
std::vector<std::string> runLines(const std::string& rules,
                                  const std::vector<std::string>& lines) {
  // One object takes all the lines, so what an earlier line stores or sets is there for the later
  // ones.
  rewriteRules compiled;
  std::string error;
  // A failure here does not stop the helper, which has to return a vector; the compile error is
  // printed beside the mismatch that follows.
  EXPECT_TRUE(compiled.compile(rules, error)) << error;
  std::vector<std::string> results;
  for (const std::string& line : lines) {
    std::optional<std::string_view> result = compiled.apply(line);
    // Copied at once, because the next apply() may reuse the text behind the view.
    results.push_back(result ? std::string(*result) : "(dropped)");
  }
  return results;
}

const std::string kNames =
    "/^\\S+\\tplayer\\t(?:Connect|Rename)\\t([^\\t]*)\\t([0-9]+)/ "
    "store name[$2] = $1\n"
    "/^\\S+\\tgame_start/ forget name\n"
    "s/^\\S+\\tkill\\t([0-9]+)\\t[^\\t]*\\t([0-9]+)\\t.*/"
    "${name[$1]} killed ${name[$2]}/\n";

TEST(ruleMemory, RulesStoreLookUpSetAndTestInLineOrder) {
  struct Case {
    const char* what;
    std::string rules;
    std::vector<std::string> lines;
    std::vector<std::string> results;
  };
  // Rules that store, set or forget leave the line itself as it was, so those lines come back
  // unchanged. A change takes effect within the same line: "go" sets live in the first rule, so
  // the unless rule after it no longer puts "pre: " before that line. In the conditional case x1
  // arrives while f is clear and is not stored, so the first ask is dropped; once "on" has set f,
  // x2 is stored and the second ask gives x2.
  const Case cases[] = {
      {"a name stored under its number",
       kNames,
       {"0.0\tplayer\tConnect\tBlake\t1\tFalse",
        "0.0\tplayer\tRename\tadrak0\t0", "1.0\tkill\t0\tEnforcer\t1\tx\tshot"},
       {"0.0\tplayer\tConnect\tBlake\t1\tFalse",
        "0.0\tplayer\tRename\tadrak0\t0", "adrak0 killed Blake"}},
      {"a rename replaces the stored name",
       kNames,
       {"0.0\tplayer\tRename\tA\t0", "0.0\tplayer\tRename\tB\t1",
        "1.0\tplayer\tRename\tA 2\t0", "2.0\tkill\t1\tx\t0\ty\tz"},
       {"0.0\tplayer\tRename\tA\t0", "0.0\tplayer\tRename\tB\t1",
        "1.0\tplayer\tRename\tA 2\t0", "B killed A 2"}},
      {"an unknown key drops the line",
       kNames,
       {"0.0\tplayer\tRename\tA\t0", "1.0\tkill\t0\tx\t7\ty\tz"},
       {"0.0\tplayer\tRename\tA\t0", "(dropped)"}},
      {"forget empties the table",
       kNames,
       {"0.0\tplayer\tRename\tA\t0", "5.0\tgame_start",
        "6.0\tkill\t0\tx\t0\ty"},
       {"0.0\tplayer\tRename\tA\t0", "5.0\tgame_start", "(dropped)"}},
      {"forget one key",
       "/^add (\\w+)/ store t[$1] = yes\n/^del (\\w+)/ forget t[$1]\n"
       "s/^ask (\\w+)$/${t[$1]}/\n",
       {"add a", "add b", "del a", "ask a", "ask b"},
       {"add a", "add b", "del a", "(dropped)", "yes"}},
      {"a flag set and cleared",
       "/Warmup_Start/ set warmup\n/Warmup_End/ clear warmup\n"
       "when warmup /killed/d\n",
       {"A killed B", "Warmup_Start", "A killed B", "Warmup_End", "A killed B"},
       {"A killed B", "Warmup_Start", "(dropped)", "Warmup_End", "A killed B"}},
      {"unless acts while the flag is clear",
       "/go/ set live\nunless live s/^/pre: /\n",
       {"a", "go", "b"},
       {"pre: a", "go", "b"}},
      {"a conditional rule does not see the line while off",
       "/on/ set f\nwhen f /x\\d/ store seen[x] = $0\ns/^ask$/${seen[x]}/\n",
       {"x1", "ask", "on", "x2", "ask"},
       {"x1", "(dropped)", "on", "x2", "x2"}},
      {"a value may look up a table",
       "/^id (\\d+) (\\w+)/ store name[$1] = $2\n"
       "/^got (\\d+)/ store last[got] = ${name[$1]}\n"
       "s/^who$/${last[got]}/\n",
       {"id 3 Ann", "got 3", "who"},
       {"id 3 Ann", "got 3", "Ann"}},
      {"blanks, quotes and odd bytes stand as they are",
       "/^n (\\d) (.*)$/ store n[$1] = $2\ns/^k (\\d)$/${n[$1]}!/\n",
       {"n 1 \"Big Al\" \xff\xfe", "k 1"},
       {"n 1 \"Big Al\" \xff\xfe", "\"Big Al\" \xff\xfe!"}},
      {"a fixed key names a value",
       "/^map (\\S+)/ store game[map] = $1\ns/^where$/${game[map]}/\n",
       {"map DM-Deck16][", "where"},
       {"map DM-Deck16][", "DM-Deck16]["}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The results of all lines are compared, dropped ones included, so a rule that acts one line
    // too early or too late shows up.
    EXPECT_EQ(c.results, runLines(c.rules, c.lines));
  }
}

TEST(ruleMemory, EveryFaultGivesItsLineAndReason) {
  struct Case {
    std::string rules;
    std::string error;
  };
  // A table or flag that is read or forgotten must be written by some rule, so a mistyped name is
  // an error and not a lookup that never succeeds. Faults in an action name the place, key or
  // value, to tell apart the two texts that may hold a $. A key may use groups but no table, while
  // a value may look one up.
  const Case cases[] = {
      {"/a/ store", "line 1: store stands before a table's name"},
      {"/a/ store t", "line 1: store is \"store TABLE[KEY] = VALUE\""},
      {"/a/ store t[x", "line 1: store t[ without its ]"},
      {"/a/ store t[x] y", "line 1: store is \"store TABLE[KEY] = VALUE\""},
      {"/(a)/ store t[$2] = y", "line 1: key: no group 2 in the regex"},
      {"/(a)/ store t[x] = $3", "line 1: value: no group 3 in the regex"},
      {"/a/ set", "line 1: set stands before a flag's name"},
      {"/a/ clear f x", "line 1: unexpected text after clear: 'x'"},
      {"/a/ forget", "line 1: forget stands before a table's name"},
      {"/a/ set f\nwhen", "line 2: when stands before a flag's name"},
      {"/a/ set f\nunless f", "line 2: no rule after unless f"},
      {"/a/ set f\nwhen g /x/d", "line 2: no rule sets or clears the flag 'g'"},
      {"s/a/${nobody[1]}/", "line 1: no rule stores in the table 'nobody'"},
      {"/a/ forget t", "line 1: no rule stores in the table 't'"},
      {"s/a/${t[1/", "line 1: replacement: ${t[ without its ]}"},
      {"/a/ store t[${u[1] = x", "line 1: key: a key looks up no table"},
      {"/a/ keep", "line 1: expected d or !d after the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    rewriteRules rules;
    std::string error;
    EXPECT_FALSE(rules.compile(c.rules, error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(0u, rules.size());
    // A failed compile leaves no memory in use either, even where the line before the fault was a
    // good "/a/ set f".
    EXPECT_FALSE(rules.usesMemory());
  }
}

TEST(ruleMemory, OnlyRulesWithMemoryUseIt) {
  rewriteRules plain;
  rewriteRules remembering;
  std::string error;
  ASSERT_TRUE(plain.compile("s/a/b/\n/c/d\n", error)) << error;
  // Writing alone counts as use: no rule here reads the flag f.
  ASSERT_TRUE(remembering.compile("/a/ set f\n", error)) << error;
  EXPECT_FALSE(plain.usesMemory());
  EXPECT_TRUE(remembering.usesMemory());
}

TEST(ruleMemory, TheFileGivesBackWhatWasWritten) {
  rewriteRules rules;
  std::string error;
  // Flags are numbered in the order the rules name them, so f is 0 and g is 1, as the checks at
  // the end rely on.
  ASSERT_TRUE(
      rules.compile("/^(.*)=(.*)$/ store t[$1] = $2\n/on/ set f\n"
                    "/^off$/ set g\n",
                    error))
      << error;
  // The second and fourth lines put a tab, a backslash and a carriage return into keys and values,
  // characters that the file has to escape. No line is exactly "off", so g stays clear.
  for (const char* line : {"a=1", "tab\there=x\\y", "on", "cr\r=nl"}) {
    // The returned line is of no interest here; only what it leaves in the memory counts.
    rules.apply(line);
  }
  const std::string text = rules.memory().text();
  // A raw tab separates key from value, so a tab inside a key is written as \t and a backslash is
  // doubled. The entries come out sorted by key (a, cr, tab), not in the order they were stored
  // (a, tab, cr), so equal memories give equal text. A flag that is clear is not listed.
  EXPECT_EQ(
      "fragladder rule memory 1\nflag f\nentry t a\t1\n"
      "entry t cr\\r\tnl\nentry t tab\\there\tx\\\\y\n",
      text);
  rewriteRules again;
  ASSERT_TRUE(
      again.compile("/^(.*)=(.*)$/ store t[$1] = $2\n/on/ set f\n"
                    "/^off$/ set g\n",
                    error));
  // memory() gives a const reference. The cast lets the test read the text into the memory of
  // these very rules, and again itself is not const.
  ruleMemory& memory = const_cast<ruleMemory&>(again.memory());
  ASSERT_TRUE(memory.read(text, error)) << error;
  // Writing the memory out again must give the same bytes, which shows that each escape is undone
  // on reading.
  EXPECT_EQ(text, memory.text());
  EXPECT_TRUE(memory.isSet(0));
  EXPECT_FALSE(memory.isSet(1));
}

TEST(ruleMemory, AFaultyFileIsRefusedWithItsLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The second case has no tab between key and value, and the third has \q, which is no escape. In
  // the last case "flag f" is a good line that comes before the bad one.
  const Case cases[] = {
      {"something else\n", "line 1: not a rule memory file"},
      {"fragladder rule memory 1\nentry t novalue\n",
       "line 2: an entry is \"entry TABLE KEY<TAB>VALUE\""},
      {"fragladder rule memory 1\nentry t a\\q\tb\n",
       "line 2: an entry is \"entry TABLE KEY<TAB>VALUE\""},
      {"fragladder rule memory 1\nflag f\nwhat\n",
       "line 3: a line is \"flag NAME\" or \"entry TABLE KEY<TAB>VALUE\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ruleMemory memory;
    // The table and the flag are made known before reading, under the names the files use, so
    // there is a place where a half-read file would leave its traces.
    const int table = memory.table("t");
    const int flag = memory.flag("f");
    std::string error;
    EXPECT_FALSE(memory.read(c.text, error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(0u, memory.entries(table));
    EXPECT_FALSE(memory.isSet(flag));
  }
}

TEST(ruleMemory, AFullTableTakesNoNewKeyButChangesOldOnes) {
  ruleMemory memory;
  const int table = memory.table("t");
  // The keys are the numbers from 0 up, so "7" is among them when the table is full.
  for (size_t i = 0; i < kMaxTableEntries; ++i) {
    ASSERT_TRUE(memory.store(table, std::to_string(i), "v"));
  }
  EXPECT_FALSE(memory.store(table, "new", "v"));
  // Replacing the value of a known key needs no new entry, so it works in a full table where "new"
  // was just refused.
  EXPECT_TRUE(memory.store(table, "7", "w"));
  EXPECT_EQ("w", *memory.find(table, "7"));
  EXPECT_EQ(nullptr, memory.find(table, "new"));
  // A value that is too long is cut to kMaxMemoryText bytes and stored, not refused.
  memory.store(table, "7", std::string(1000, 'x'));
  EXPECT_EQ(kMaxMemoryText, memory.find(table, "7")->size());
}

TEST(ruleMemory, TracedRulesSayWhatTheyStoredAndUsed) {
  rewriteRules rules;
  std::string error;
  ASSERT_TRUE(rules.compile(kNames, error)) << error;
  std::vector<std::string> said;
  auto trace = [&](const std::string& line) {
    rules.applyTraced(line, [&](const rewriteRules::ruleStep& step) {
      // The detail is copied into a string of its own while the step is at hand, since it may not
      // last beyond the callback.
      said.push_back(std::to_string(step.lineNumber) + " " +
                     std::string(step.detail));
    });
  };
  trace("0.0\tplayer\tRename\tA\t0");
  trace("0.0\tplayer\tRename\tB\t1");
  trace("1.0\tkill\t0\tx\t1\ty\tz");
  trace("1.0\tkill\t0\tx\t5\ty\tz");
  trace("2.0\tgame_start");
  // The number is the rule's line in the rules, not the log's. A kill whose names are both known
  // lists each lookup with its value. When key 5 is unknown the line is dropped, and the step
  // names just that key, without a value and without the lookup that succeeded.
  const std::vector<std::string> expected = {
      "1 stored name[0] = A", "1 stored name[1] = B",
      "3 name[0] = A, name[1] = B", "3 name[5]",
      "2 forgot every entry of name"};
  EXPECT_EQ(expected, said);
}

}  // namespace

namespace {

// Rules that only write their memory may read a log in two halves side
// by side; those whose lines read it, or that forget one key, may not.
TEST(ruleMemory, OnlyRulesThatWriteAloneLetALogBeReadInHalves) {
  struct Case {
    const char* rules;
    bool needsOrder;
  };
  // Emptying a whole table, storing, setting and clearing can all be replayed over the first
  // half's memory. A when, an unless or a lookup needs order, because its outcome in the second
  // half may hang on what the first half stored or set; that holds for a lookup in a stored value
  // too. Forgetting a single key also counts as needing order.
  const Case cases[] = {
      {"/map (\\S+)/ store game[map] = $1\n", false},
      {"/map/ forget name\n/n (\\S+)/ store name[1] = $1\n/w/ set w\n"
       "/e/ clear w\n",
       false},
      {"/a/ set w\nwhen w /x/d\n", true},
      {"/a/ set w\nunless w s/x/y/\n", true},
      {"/n (\\S+)/ store name[1] = $1\ns/k/${name[1]}/\n", true},
      {"/n (\\S+)/ store name[1] = $1\n/v/ store last[x] = ${name[1]}\n", true},
      {"/n (\\S+)/ store name[1] = $1\n/q/ forget name[1]\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    rewriteRules rules;
    std::string error;
    ASSERT_TRUE(rules.compile(c.rules, error)) << error;
    EXPECT_EQ(c.needsOrder, rules.memoryNeedsOrder());
  }
}

// The memory of lines read in two halves, the second half's followed over
// the first's, is the memory of the same lines read in order, wherever the
// log is cut.
TEST(ruleMemory, TheSecondHalfsChangesGoOverTheFirstHalfsMemory) {
  const std::string rules =
      "/^map (\\S+)/ forget name\n"
      "/^map (\\S+)/ store game[map] = $1\n"
      "/^name ([0-9]+) (.*)$/ store name[$1] = $2\n"
      "/^warmup$/ set warmup\n"
      "/^live$/ clear warmup\n";
  // Read in order, each map line forgets the names before it, so the memory ends with game[map] =
  // ut4_abbey, name[4] = Flo and warmup clear.
  const std::vector<std::string> lines = {
      "name 1 Ann",    "warmup",    "map q3dm1",  "name 2 Bob", "live",
      "name 1 Cy",     "map q3dm7", "name 3 Dee", "warmup",     "name 3 Eve",
      "map ut4_abbey", "live",      "name 4 Flo"};
  rewriteRules inOrder;
  std::string error;
  ASSERT_TRUE(inOrder.compile(rules, error)) << error;
  for (const std::string& line : lines) inOrder.apply(line);
  // Both ends are included: at cut 0 the second half has all the lines, at the last cut the first
  // half has them.
  for (size_t cut = 0; cut <= lines.size(); ++cut) {
    SCOPED_TRACE("cut before line " + std::to_string(cut));
    rewriteRules first;
    ASSERT_TRUE(first.compile(rules, error)) << error;
    // Copied before any line is read, so both halves start from the same rules and an empty
    // memory.
    rewriteRules second = first.copy();
    // This must come before the second half's lines. At cut 11 that half begins with "live", which
    // clears a flag already clear in its own memory; unless that is noted, the warmup set in the
    // first half would remain.
    second.noteChanges();
    for (size_t i = 0; i < lines.size(); ++i) {
      (i < cut ? first : second).apply(lines[i]);
    }
    // The order matters: the later half's changes go over the earlier half's memory, so that its
    // values win for keys both have stored.
    first.followWith(second);
    // The text holds the flags that are set and all entries in a fixed order, so comparing it
    // compares the whole memory.
    EXPECT_EQ(inOrder.memory().text(), first.memory().text());
  }
}

}  // namespace
