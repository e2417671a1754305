// End-to-end tests of --check and -v: every broken set-up is named with
// what to do and changes no file, and the figures a check gives are what
// the following run credits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

// One entry of a folder tree: its kind and mode, its modification time to
// the nanosecond, and a file's content or a link's target.
struct treeEntry {
  // Holds the file type as well as the permission bits, so a file replaced by a folder shows up as
  // a change, just as a chmod does.
  mode_t mode = 0;
  int64_t modified = 0;
  // Stays empty for folders, which are compared by mode and modification time alone.
  std::string content;
  bool operator==(const treeEntry&) const = default;
};

// Every name under "root" (the root itself included), as lstat sees it.
std::map<std::string, treeEntry> treeOf(const std::string& root) {
  std::map<std::string, treeEntry> tree;
  auto note = [&tree](const fs::path& path) {
    struct stat info;
    // lstat records a link itself; stat would follow it, and a link exchanged for a copy of its
    // target could pass unnoticed.
    if (::lstat(path.c_str(), &info) != 0) {
      ADD_FAILURE() << "cannot examine " << path;
      return;
    }
    treeEntry entry;
    entry.mode = info.st_mode;
    // The seconds are widened before the multiplication. A time of 1765000000 s becomes about
    // 1.8e18 ns, which fits in 64 bits, whose limit is about 9.2e18.
    entry.modified =
        int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) entry.content = readFile(path.string());
    if (S_ISLNK(info.st_mode)) entry.content = fs::read_symlink(path).string();
    // The path as walked is the key, so two trees compare well only when both were taken with the
    // same spelling of "root".
    tree[path.string()] = entry;
  };
  // The iterator below yields what is inside the root but not the root. Its own entry matters:
  // making or removing a name changes a folder's modification time, so even a temporary file that
  // is gone again can leave a trace.
  note(root);
  for (const fs::directory_entry& each :
       fs::recursive_directory_iterator(root)) {
    note(each.path());
  }
  return tree;
}

// Passes when the trees are alike; else names the first names that differ.
testing::AssertionResult sameTree(
    const std::map<std::string, treeEntry>& before,
    const std::map<std::string, treeEntry>& after) {
  if (before == after) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  // Walking the later tree finds new and changed names; names that vanished are not in it, so they
  // need the second loop over the earlier tree.
  for (const auto& [name, entry] : after) {
    auto old = before.find(name);
    if (old == before.end()) {
      failure << "new: " << name << "\n";
    } else if (!(old->second == entry)) {
      failure << "changed: " << name << "\n";
    }
  }
  for (const auto& [name, entry] : before) {
    if (after.find(name) == after.end()) failure << "gone: " << name << "\n";
  }
  return failure;
}

// The figures of a section as --check prints them and as -v prints them.
struct sectionFigures {
  // All figures start at zero, and checkFigures leaves a figure there when the output has no line
  // with a number for it, as with "not credited: no line that looks like a kill line".
  int64_t newLines = 0;
  int64_t kills = 0;
  int64_t deathsOnly = 0;
  int64_t newPlayers = 0;
  int64_t dropped = 0;
  int64_t notCredited = 0;
  bool operator==(const sectionFigures&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison of two lists of figures
// shows words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const sectionFigures& f) {
  return out << f.newLines << " new lines, " << f.kills << " kills, "
             << f.deathsOnly << " deaths only, " << f.newPlayers
             << " new players, " << f.dropped << " dropped, " << f.notCredited
             << " not credited";
}

// The check groups thousands, so "2,000" has to become 2000 before the conversion. The callers
// pass text matched by [0-9,]+; text without a digit would make std::stoll throw.
int64_t number(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ',') digits += c;
  }
  return std::stoll(digits);
}

// The figures of every section of a check's output, in order.
std::vector<sectionFigures> checkFigures(const std::string& out) {
  // A line that starts with "Section " opens a new entry, and the lines after it fill the last
  // entry until the next heading. The result is therefore in the order of the sections and has an
  // entry even for a section without figures.
  std::vector<sectionFigures> all;
  // Splits the log line into its line total and its state: "  log server.log: 2 lines, 1 new since
  // the last run" gives "2" and "1 new since the last run".
  const std::regex log(R"(^  log .*: ([0-9,]+) lines?, (.*)$)");
  const std::regex credited(
      R"(^  credited: ([0-9,]+) kills?, ([0-9,]+) deaths only, ([0-9,]+) new players?)");
  const std::regex dropped(R"(^  dropped by rules: ([0-9,]+) lines?$)");
  // The pattern stops at "that", before the end of the line, so it is used with regex_search;
  // regex_match would demand that it cover the whole line.
  const std::regex missed(R"(^  not credited: ([0-9,]+) lines? that)");
  std::istringstream lines(out);
  std::string line;
  std::smatch found;
  while (std::getline(lines, line)) {
    if (line.starts_with("Section ")) all.emplace_back();
    // Output ahead of the first heading belongs to no section, and back() on an empty vector is
    // undefined.
    if (all.empty()) continue;
    sectionFigures& f = all.back();
    if (std::regex_match(line, found, log)) {
      // The matches in "more" point into this string, so it must be a named copy that outlives
      // them.
      const std::string state = found[2];
      const std::regex grown(R"(^([0-9,]+) new since the last run$)");
      std::smatch more;
      if (state.starts_with("all new") ||
          state.starts_with("replaced or cut back")) {
        // When the log is all new, or was replaced or cut back, its total is the number of new
        // lines. A grown log states the number itself, and for an unchanged log neither branch
        // applies and newLines stays 0.
        f.newLines = number(found[1]);
      } else if (std::regex_match(state, more, grown)) {
        f.newLines = number(more[1]);
      }
    } else if (std::regex_search(line, found, credited)) {
      f.kills = number(found[1]);
      f.deathsOnly = number(found[2]);
      f.newPlayers = number(found[3]);
    } else if (std::regex_match(line, found, dropped)) {
      f.dropped = number(found[1]);
    } else if (std::regex_search(line, found, missed)) {
      f.notCredited = number(found[1]);
    }
  }
  return all;
}

// The figures of every -v line of a run's output, in order.
std::vector<sectionFigures> verboseFigures(const std::string& out) {
  // A line of -v carries a section's figures all at once, so no heading is tracked; the entries
  // pair with those of checkFigures by position.
  std::vector<sectionFigures> all;
  // The leading ".*: " is greedy, so a section name may hold a colon itself, as in "Alpha:
  // deathmatch server: 2 new lines, ...". The words are plural whatever the number: the run prints
  // "1 kills" where the check prints "1 kill".
  const std::regex figures(
      R"(^.*: ([0-9,]+) new lines, ([0-9,]+) kills, ([0-9,]+) deaths only, ([0-9,]+) new players, ([0-9,]+) dropped by rules, ([0-9,]+) not credited$)");
  std::istringstream lines(out);
  std::string line;
  std::smatch found;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, found, figures)) continue;
    // The groups of the pattern stand in the order of the fields of sectionFigures; a change to
    // either order must be made in both.
    all.push_back({number(found[1]), number(found[2]), number(found[3]),
                   number(found[4]), number(found[5]), number(found[6])});
  }
  return all;
}

// The kills and deaths of all players of the list file "path".
scores::tally totalsOf(const std::string& path) {
  scores::tally total;
  std::optional<scores::scoreTable> table = scores::readTable(path);
  // Without a table the totals are zero, so a caller that expects kills sees the comparison fail.
  if (!table) return total;
  for (const auto& [name, counts] : *table) {
    total.kills += counts.kills;
    total.deaths += counts.deaths;
  }
  return total;
}

class checkTest : public tempDirTest {
 protected:
  runResult run(const std::vector<std::string>& arguments) {
    return runBinary(PROGRAM_PATH, arguments, 60);
  }

  // Runs --check, then a verbose run, and expects the run to credit what
  // the check said, section by section; "lists" are the sections' master
  // lists, each empty before. Returns the check's output.
  std::string expectCheckMatchesRun(const std::vector<std::string>& lists) {
    // The check has to come first: the run takes in the new lines, and a check after it would find
    // nothing new.
    runResult check = run({"--check"});
    EXPECT_EQ("", check.err);
    const std::vector<sectionFigures> checked = checkFigures(check.out);
    runResult cycle = run({"-v"});
    EXPECT_EQ(0, cycle.status) << cycle.err;
    const std::vector<sectionFigures> credited = verboseFigures(cycle.out);
    // A wrong number of sections does not stop the test here, which is why the loop below is
    // bounded by both lists.
    EXPECT_EQ(lists.size(), checked.size()) << check.out;
    EXPECT_EQ(checked, credited) << check.out << cycle.out;
    for (size_t i = 0; i < lists.size() && i < credited.size(); ++i) {
      SCOPED_TRACE(lists[i]);
      // Every kill went to a killer; every death-only line to a victim.
      const scores::tally total = totalsOf(lists[i]);
      // The totals cover the whole list file, so they equal this run's kills only if the list was
      // empty before.
      EXPECT_EQ(credited[i].kills, total.kills);
      // Deaths are held between two bounds instead of to one number: with 3 kills and 1 death-only
      // line, the list may total from 1 to 4 deaths.
      EXPECT_LE(credited[i].deathsOnly, total.deaths);
      EXPECT_LE(total.deaths, credited[i].kills + credited[i].deathsOnly);
    }
    return check.out;
  }
};

// A configuration of two sections, run once, then new lines in both logs:
// the set-up each broken case starts from.
void twoWorkingSections() {
  // The second section's files carry the prefix "b-", so the two sections share a folder without
  // sharing a log or a list.
  writeSection(
      {.config = sectionConfig("Arena") + sectionConfig("Bravo", "b-")});
  datedLog arena("server.log");
  datedLog bravo("b-server.log");
  arena.write(scores::killLine(0, "Ann", "Bob") + "\n");
  bravo.write(scores::killLine(1, "Cy", "Dee") + "\n");
  // This run enters all four names in the lists and marks the first lines as read. The lines
  // appended afterwards are then one new line per log, with no new players.
  runResult first = runBinary(PROGRAM_PATH, {}, 60);
  ASSERT_EQ(0, first.status) << first.err;
  arena.append(scores::killLine(2, "Bob", "Ann") + "\n");
  bravo.append(scores::killLine(0, "Dee", "Cy") + "\n");
}

// Replaces the line of "config.ini" that begins with "from" by "to".
void editConfig(const std::string& from, const std::string& to,
                int occurrence = 1) {
  // ASSERT macros return from the function they stand in, so this helper has to return void.
  std::string config = readFile("config.ini");
  size_t at = std::string::npos;
  for (int i = 0; i < occurrence; ++i) {
    // The newline in front ties the match to the start of a line, so "Log = " is not found inside
    // another setting; the file's very first line cannot be reached this way. Each further search
    // starts one character after the last hit.
    at = config.find("\n" + from, at == std::string::npos ? 0 : at + 1);
    ASSERT_NE(std::string::npos, at) << from;
  }
  const size_t end = config.find('\n', at + 1);
  // "at" is the newline before the line and "end" the one after it, and both are kept. In "\nLog =
  // a\n" they are 0 and 8, so the 7 characters from position 1 are replaced.
  config.replace(at + 1, end - at - 1, to);
  writeFile("config.ini", config);
}

// "text" in UTF-16, little-endian, with a byte-order mark.
std::string utf16(const std::string& text) {
  // Right for ASCII text only, where the high byte of each unit is zero: "A\n" becomes ff fe 41 00
  // 0a 00.
  std::string bytes = "\xff\xfe";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Replaces the first section's log with the bundled Quake III log: 364
// lines, each begun by the game clock, with colour codes, names with
// blanks, and chat that quotes kill lines.
void quake3Log() {
  datedLog arena("server.log", 1765000100);
  arena.write(readFile(examplePath("charlie/games.log")));
}

// Copies the quake3 profile's rules and templates into games/quake3/.
void copyQuake3Profile() {
  fs::create_directories("games/quake3");
  for (const char* file : {"messages.txt", "rewrite.txt"}) {
    writeFile(std::string("games/quake3/") + file,
              readFile(examplePath(std::string("games/quake3/") + file)));
  }
}

// Replaces the first section's log with "count" lines in a wording that
// no template has, time-stamped, with colour codes, names with blanks and
// chat between the kills.
void otherWordingLog(int count) {
  const std::string names[] = {"^1Ann ^7Lee", "Bob", "[TAG]Cy", "Dee Dee"};
  std::string log;
  for (int i = 0; i < count; ++i) {
    const std::string stamp = "20:" + std::to_string(10 + i / 60) + ":" +
                              std::to_string(10 + i % 50) + " ";
    const std::string& first = names[i % 4];
    const std::string& second = names[(i + 1) % 4];
    log += stamp + first +
           (i % 5 == 4 ? " says: gg " + second : " eliminated " + second) +
           "\n";
  }
  datedLog arena("server.log", 1765000100);
  arena.write(log);
}

TEST_F(checkTest, EachBrokenSetUpIsNamedWithItsFixAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::vector<std::string> shown;  // the problem and what to do
    const char* folder = ".";        // where the check runs
  };
  const Case cases[] = {
      {"a template without tags",
       [] { appendFile("messages.txt", "killed\n"); },
       {"warning: messages.txt line 4 is no template and can never match",
        "what to do: write the kill line's wording with [name1] for the "
        "killer and [name2] for the victim"}},
      {"a template that an earlier one always wins against",
       [] {
         appendFile("messages.txt", "[name1] killed [name2] with a rail\n");
       },
       {"warning: messages.txt line 4 never gets a line: line 1 matches "
        "every line it would",
        "what to do: move line 4 above line 1, or delete it"}},
      {"a template with no wording after its first tag",
       [] { appendFile("messages.txt", "[name1] x[name2]\n"); },
       {"warning: messages.txt line 4 has no wording after the first tag",
        "what to do: write the wording that follows the first name"}},
      {"an empty kill-message file",
       [] { writeFile("messages.txt", ""); },
       {"error: No kill-message template in messages.txt: a template is a "
        "kill line's wording with the killer written [name1] and the victim "
        "[name2], as in \"[name1] killed [name2]\"",
        "what to do: write one template per kill message of the log into "
        "messages.txt"}},
      {"a rewrite rule that matches nothing",
       [] {
         appendFile("config.ini", "Rewrite = rules.txt\n");
         writeFile("rules.txt", "# kill lines only\n\\|^KILL |!d\n");
       },
       {"warning: rules.txt line 2 matched none of the 1 new line, and no "
        "kill was credited",
        "what to do: try the rules on one of the log's kill lines"}},
      {"an ignore pattern that gives up on a long name",
       [] {
         appendFile("config.ini", "Ignore = ignore.txt\n");
         writeFile("ignore.txt", "# bots\n([a-z]+)*[0-9]{6}\n");
         appendFile(
             "b-server.log",
             scores::killLine(0, "Abcdefghijklmnopqrstuvwxyzabcd", "Cy") +
                 "\n");
       },
       {"warning: ignore.txt line 2 gave up on 1 name (its match limit), "
        "which stays on the lists\n",
        "what to do: rewrite the pattern without nested repetition, e.g. "
        "([a-z]+)*[0-9]{6} as [a-z]*[0-9]{6}"}},
      {"a typo in the second section",
       [] { editConfig("Log = b-server.log", "Lgo = b-server.log"); },
       {"Section 2 \"Bravo\"\n  error: config.ini ==> Unknown variable 'Lgo' "
        "on line 15\n",
        "what to do: correct the key's spelling"}},
      {"a missing log in the first section",
       [] { ASSERT_EQ(0, ::unlink("server.log")); },
       {"Section 1 \"Arena\"\n  error: Error opening server.log\n",
        "what to do: check the Log setting",
        // The second section is checked all the same.
        "Section 2 \"Bravo\"\n  log b-server.log: 2 lines, 1 new since the "
        "last run\n"}},
      {"a UTF-16 log that LogEncoding has read as bytes",
       [] {
         editConfig("Log = server.log",
                    "Log = server.log\nLogEncoding = utf-8");
         datedLog arena("server.log", 1765000100);
         arena.write(utf16(scores::killLine(0, "Ann", "Bob") + "\n"));
       },
       {"warning: the log server.log looks like UTF-16 text",
        "but LogEncoding = utf-8 has its bytes read as they stand",
        "what to do: delete LogEncoding = utf-8"}},
      {"an unknown LogEncoding",
       [] { appendFile("config.ini", "LogEncoding = utf-16\n"); },
       {"error: config.ini ==> Unknown LogEncoding 'utf-16' before line",
        "what to do: write LogEncoding = utf-16le, utf-16be or utf-8"}},
      {"a CR-only log",
       [] {
         datedLog arena("server.log", 1765000100);
         arena.write(scores::killLine(0, "Ann", "Bob") + "\r" +
                     scores::killLine(0, "Bob", "Ann") + "\r");
       },
       {"warning: the log server.log ends its lines with carriage returns "
        "only",
        "what to do: have the server end its lines with line feeds"}},
      {"an unwritable list",
       [] {
         ASSERT_EQ(0, ::unlink("b-daily.txt"));
         ASSERT_EQ(0, ::mkdir("b-daily.txt", 0755));
       },
       {"Section 2 \"Bravo\"", "error: Error opening b-daily.txt\n",
        "what to do: the run writes this file"}},
      {"an unreadable list",
       [] {
         // Root reads any file: a file where the list's folder should be
         // makes the list one that nobody can read.
         editConfig("List = master.txt", "List = held/master.txt");
         writeFile("held", "");
       },
       {"Section 1 \"Arena\"",
        "error: Error reading held/master.txt: Not a directory\n",
        "what to do: check the file's permissions"}},
      {"a commit record that a killed run left",
       [] {
         writeFile(".fragladder-commit-1a2b", "fragladder commit record\n");
       },
       {"warning: a run was killed while it replaced its files: "
        "./.fragladder-commit-1a2b is left",
        "what to do: run fragladder once: the next run completes that "
        "commit",
        // Its lines may stand in the commit already: not counted here.
        "(or undoes it) before it reads anything\n"
        "  figures: none until that commit is completed\n"}},
      {"a malformed line in the second section's rating file",
       [] {
         appendFile("config.ini", "Rating = b-ratings.txt\n");
         writeFile("b-ratings.txt", "Cy:1012.00\nDee 988\n");
       },
       {"Section 2 \"Bravo\"\n  error: Malformed rating in b-ratings.txt "
        "line 2\n",
        "what to do: correct the line to a name, a colon and a rating"}},
      {"a game profile's templates without its rules",
       [] {
         quake3Log();
         copyQuake3Profile();
         editConfig("Msg = messages.txt", "Msg = games/quake3/messages.txt");
       },
       {"warning: none of the 364 new lines credited a kill: the templates "
        "of games/quake3/messages.txt hold tabs, which only the rewrite rules "
        "of the quake3 profile write into a line, and the section names no "
        "rules file\n",
        "what to do: add Rewrite = games/quake3/rewrite.txt to the section\n"}},
      {"a game profile's rules on another game's log",
       [] {
         otherWordingLog(120);
         copyQuake3Profile();
         editConfig("Msg = messages.txt",
                    "Msg = games/quake3/messages.txt\n"
                    "Rewrite = games/quake3/rewrite.txt");
       },
       {"warning: none of the 120 new lines credited a kill: the rules of "
        "games/quake3/rewrite.txt dropped every one\n",
        "what to do: check that Log names the log of the game these rules "
        "are written for"}},
      {"templates in a wording that the log does not have",
       [] { otherWordingLog(120); },
       {"  credited: 0 kills, 0 deaths only, 0 new players\n",
        "warning: none of the 120 new lines credited a kill\n",
        "what to do: set a kill line of the log beside its template: "
        "fragladder --explain 'LINE'"}},
      {"plain templates on a time-stamped log",
       [] { quake3Log(); },
       {"  credited: 108 kills, 0 deaths only, 162 new players\n",
        "warning: the templates take part of the lines' prefix into the "
        "names: 108 of the 162 new players' names hold a time stamp, such as "
        "\"  2:57 Kill: 4 3 8: <Dr \\\"Q\\\">\", \"  3:01 Kill: 4 0 3: <Dr "
        "\\\"Q\\\">\" and \"  3:06 Kill: 2 5 6: ^4Zo\xc3\xab\"\n",
        "what to do: try the game profile of the server's game, from "
        "examples/games"}},
      {"a blank in the path of a log",
       [] {
         fs::rename("b-server.log", "b server.log");
         editConfig("Log = b-server.log", "Log = b server.log");
       },
       {"Section 2 \"Bravo\"\n  note: config.ini line 15: Log = \"b "
        "server.log\" is read as \"b\": a value ends at its first blank\n",
        "what to do: a value cannot hold a blank", "error: Error opening b\n",
        "  => 1 error, 1 note\n"}},
      {"the program run from the wrong folder",
       [] { ASSERT_EQ(0, ::mkdir("elsewhere", 0755)); },
       {"error: config.ini ==> Cannot open config file!\n",
        "what to do: run fragladder in the folder that holds config.ini, or "
        "name the configuration file with -c FILE"},
       "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scopedTempDir dir;
    twoWorkingSections();
    c.breakIt();
    const std::string root = fs::current_path().string();
    const std::map<std::string, treeEntry> before = treeOf(root);
    fs::current_path(c.folder);
    runResult check = run({"--check"});
    fs::current_path(root);
    EXPECT_EQ(1, check.status) << check.out;
    for (const std::string& text : c.shown) {
      EXPECT_NE(std::string::npos, check.out.find(text)) << text << "\n---\n"
                                                         << check.out;
    }
    EXPECT_EQ("", check.err);
    EXPECT_TRUE(sameTree(before, treeOf(root)));
  }
}

// The check's block of the second of twoWorkingSections, and its last
// line, when every section would run cleanly.
const char kCleanSecondSection[] =
    "Section 2 \"Bravo\"\n"
    "  log b-server.log: 2 lines, 1 new since the last run\n"
    "  credited: 1 kill, 0 deaths only, 0 new players\n"
    "  kill lines by template (messages.txt line: lines): 1: 1\n"
    "  not credited: no line that looks like a kill line\n"
    "  => would run cleanly\n"
    "Checked 2 sections: every section would run cleanly.\n";

TEST_F(checkTest, AWorkingSetUpPassesAndKeepsEveryFileAsItWas) {
  twoWorkingSections();
  const std::string root = fs::current_path().string();
  const std::map<std::string, treeEntry> before = treeOf(root);
  runResult check = run({"-c", "config.ini", "--check"});
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_EQ(
      "Section 1 \"Arena\"\n"
      "  log server.log: 2 lines, 1 new since the last run\n"
      "  credited: 1 kill, 0 deaths only, 0 new players\n"
      "  kill lines by template (messages.txt line: lines): 3: 1\n"
      "  not credited: no line that looks like a kill line\n"
      "  => would run cleanly\n" +
          std::string(kCleanSecondSection),
      check.out);
  EXPECT_TRUE(sameTree(before, treeOf(root)));
}

TEST_F(checkTest, NotesSayHowALineIsReadAndLeaveTheSectionClean) {
  twoWorkingSections();
  editConfig("Expire = 30", "Expire = 30 days");
  editConfig("ListTmpl = master.tmpl", "ListTmpl = master.tmpl (the page)");
  // A comment is no part of a value: no note.
  editConfig("Expire = 30", "Expire = 30 ; days", 2);
  const std::string root = fs::current_path().string();
  const std::map<std::string, treeEntry> before = treeOf(root);
  runResult check = run({"--check"});
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_EQ(
      "Section 1 \"Arena\"\n"
      "  note: config.ini line 6: ListTmpl = \"master.tmpl (the page)\" is "
      "read as \"master.tmpl\": a value ends at its first blank\n"
      "    what to do: a value cannot hold a blank: give the file a path "
      "without one (move it, or link to it), or put words meant as a comment "
      "after a # or a ;\n"
      "  note: config.ini line 11: Expire = \"30 days\" is read as 30\n"
      "    what to do: write the number alone, in digits, and put words meant "
      "as a comment after a # or a ;\n"
      "  log server.log: 2 lines, 1 new since the last run\n"
      "  credited: 1 kill, 0 deaths only, 0 new players\n"
      "  kill lines by template (messages.txt line: lines): 3: 1\n"
      "  not credited: no line that looks like a kill line\n"
      "  => would run cleanly (2 notes)\n" +
          std::string(kCleanSecondSection),
      check.out);
  EXPECT_TRUE(sameTree(before, treeOf(root)));
  // A run reads the lines alike and does not show the notes.
  runResult cycle = run({});
  EXPECT_EQ(0, cycle.status) << cycle.err;
  EXPECT_EQ(std::string(kSectionLines) + kSectionLines + "ALL DONE\n",
            cycle.out);
  EXPECT_EQ("", cycle.err);
}

// A kill-message file saved with Windows line ends holds the templates of
// the same file with Unix ones: the check says what it says of that file,
// every kill line credited to the template it was before, and finds
// nothing wrong.
TEST_F(checkTest, KillMessagesWithWindowsLineEndsRunCleanly) {
  twoWorkingSections();
  runResult unixCheck = run({"-c", "config.ini", "--check"});
  writeFile("messages.txt", withWindowsLineEnds(kMessages));
  runResult windowsCheck = run({"-c", "config.ini", "--check"});
  EXPECT_EQ(0, windowsCheck.status) << windowsCheck.out;
  EXPECT_EQ(unixCheck.out, windowsCheck.out);
  EXPECT_NE(std::string::npos,
            windowsCheck.out.find("Checked 2 sections: every section would run "
                                  "cleanly.\n"))
      << windowsCheck.out;
}

TEST_F(checkTest, NearMissesAreCountedAndShownSafely) {
  writeSection();
  datedLog log;
  // Lines that hold a template's first wording after a blank but not its
  // second, one with an escape sequence and a byte that is no UTF-8; a
  // wording inside a word, and a line without any, are no near misses.
  log.write(
      "Ann killed Bob\n"
      "Cy hit Dee with a rai\n"
      "Bob hit Ann with a stick\n"
      "\x1b[31mEve\xff hit Zed\n"
      "Zed unkilled\n"
      "Ren\xc3\xa9 hit \"Bo\" with a spoon\n"
      "x hit y with a 1\n"
      "x hit y with a 2\n");
  runResult check = run({"--check"});
  // Near misses are a hint, not a fault: the status stays 0.
  EXPECT_EQ(0, check.status) << check.out;
  // Of the 8 lines, 1 is credited, "Zed unkilled" is passed over and 6 are near misses. Five of
  // them are quoted, so "x hit y with a 2" is counted but not shown. The escape and the stray \xff
  // come out as hex text and quotes get a backslash, while the valid UTF-8 name stays as it is.
  EXPECT_NE(
      std::string::npos,
      check.out.find("  not credited: 6 lines that look like a kill line but "
                     "matched no template, such as:\n"
                     "    \"Cy hit Dee with a rai\"\n"
                     "    \"Bob hit Ann with a stick\"\n"
                     "    \"\\x1b[31mEve\\xff hit Zed\"\n"
                     "    \"Ren\xc3\xa9 hit \\\"Bo\\\" with a spoon\"\n"
                     "    \"x hit y with a 1\"\n  =>"))
      << check.out;
  // The long spelling of -v; the run must count the same 6 lines that the check announced.
  runResult cycle = run({"--verbose"});
  EXPECT_NE(std::string::npos,
            cycle.out.find("   delete config\nArena: 8 new lines, 1 kills, 0 "
                           "deaths only, 2 new players, 0 dropped by rules, "
                           "6 not credited\nALL DONE\n"))
      << cycle.out;
}

// A check takes nothing from the run and hides nothing from the admin: it
// writes no ERROR.txt, reads no pipe (its lines would be gone for the
// run), and spells out the characters that would hide or reorder text.
TEST_F(checkTest, ACheckTakesNothingAndHidesNothing) {
  writeSection({.config = sectionConfig("Ev\xe2\x80\xaeil\xe2\x80\x8b")});
  ASSERT_EQ(0, ::mkfifo("server.log", 0600));
  // The test holds the pipe open for reading and writing, as a server
  // writing its log does, and leaves a kill line in it.
  const int pipe = ::open("server.log", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  const std::string line = "Ann killed Bob\n";
  ASSERT_EQ(static_cast<ssize_t>(line.size()),
            ::write(pipe, line.data(), line.size()));

  runResult check = run({"--check"});
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_NE(std::string::npos,
            check.out.find("Section 1 \"Ev\\u{202e}il\\u{200b}\"\n"
                           "  note: the log server.log is a FIFO (named "
                           "pipe): a check does not read it"))
      << check.out;
  char left[64];
  EXPECT_EQ(static_cast<ssize_t>(line.size()), ::read(pipe, left, sizeof left));
  ::close(pipe);
  EXPECT_FALSE(fileExists("status.txt"));

  // A processor path that cannot be had is said on standard error only.
  ::unlink("server.log");
  datedLog log;
  log.write(line);
  runningProgram program(PROGRAM_PATH, {"--check"},
                         {.environment = {"FRAGLADDER_CPU=nonsense"}});
  const runResult refused = program.finish(60);
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos,
            refused.err.find("] FRAGLADDER_CPU=nonsense: not one of "))
      << refused.err;
  EXPECT_FALSE(fileExists("ERROR.txt"));
}

TEST_F(checkTest, TheDemoFiguresAreWhatTheFollowingRunsCredit) {
  copyExample();
  // Logs dated before the run, as a server's are: a log changed in the
  // second of a run is read again by the next.
  for (const char* log :
       {"alpha/server.log", "bravo/server.log", "charlie/games.log"}) {
    // A fixed time in the past puts the logs well clear of the second in which the run takes
    // place.
    ASSERT_TRUE(setModificationTime(log, 1765000000));
  }
  const std::vector<std::string> lists = {
      "alpha/master.txt", "bravo/master.txt", "charlie/master.txt"};
  // This also runs the program once, which leaves the logs read for the steps that follow.
  expectCheckMatchesRun(lists);
  // Unchanged logs: nothing new, and the check says so.
  runResult again = run({"--check"});
  EXPECT_EQ(0, again.status) << again.out;
  EXPECT_NE(std::string::npos,
            again.out.find("  log alpha/server.log: 2,000 lines, unchanged "
                           "since the last run: nothing new to read\n"))
      << again.out;
  // A grown log: the new lines only, as the next run reads them.
  datedLog alpha("alpha/server.log", 1765000000);
  // Two kills among three names not seen before: NewAnn appears twice but counts once, which gives
  // 2 kills and 3 new players, and the log grows from 2,000 to 2,002 lines.
  alpha.append(scores::killLine(0, "NewAnn", "NewBob") + "\n" +
               scores::killLine(0, "NewAnn", "Someone") + "\n");
  runResult check = run({"--check"});
  EXPECT_NE(std::string::npos,
            check.out.find("  log alpha/server.log: 2,002 lines, 2 new since "
                           "the last run\n  credited: 2 kills, 0 deaths only, "
                           "3 new players\n"))
      << check.out;
  // The check in between wrote nothing that uses up the new lines, so the run still finds both of
  // them and credits the same figures.
  runResult cycle = run({"-v"});
  EXPECT_NE(std::string::npos,
            cycle.out.find("Alpha: deathmatch server: 2 new lines, 2 kills, 0 "
                           "deaths only, 3 new players, 0 dropped by rules, 0 "
                           "not credited\n"))
      << cycle.out;
}

// One game's lines, in its own format: what a profile's check and its
// following run are compared on.
struct profileSample {
  // Also the name of the folder under games/ that holds the profile's messages.txt and
  // rewrite.txt.
  const char* profile;
  std::vector<std::string> lines;
};

TEST_F(checkTest, EachProfileFiguresAreWhatTheFollowingRunCredits) {
  // Beside kills, the samples hold deaths without another player as killer, such as a fall, a
  // drowning or a suicide, and a chat line that reads like a kill, so the figures are compared on
  // more than plain kill lines.
  const profileSample samples[] = {
      {"quake3",
       {"  0:00 InitGame: \\sv_hostname\\Frag Fest",
        "  1:02 Kill: 2 4 10: ^1Ann ^7Lee killed Bob by MOD_RAILGUN",
        "  1:10 Kill: 1022 4 22: <world> killed Bob by MOD_TRIGGER_HURT",
        "  1:15 Kill: 4 4 20: Bob killed Bob by MOD_SUICIDE",
        "  1:20 say: Ann Lee: Bob killed Cy by luck",
        "  1:30 Kill: 4 2 10: Bob killed Ann Lee by MOD_SHOTGUN"}},
      {"halflife",
       {"L 12/15/2026 - 20:00:01: \"Ann<2><STEAM_0:1:1><CT>\" entered the game",
        "L 12/15/2026 - 20:00:10: \"Ann<2><STEAM_0:1:1><CT>\" killed "
        "\"Bob<3><STEAM_0:1:2><TERRORIST>\" with \"ak47\"",
        "L 12/15/2026 - 20:00:13: \"Bob<3><STEAM_0:1:2><TERRORIST>\" "
        "committed suicide with \"world\"",
        "L 12/15/2026 - 20:00:14: \"Ann<2><STEAM_0:1:1><CT>\" say \"Bob "
        "killed me\""}},
      {"cod",
       {"  0:00 InitGame: \\g_gametype\\war",
        "  4:27 K;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;50;"
        "MOD_RIFLE_BULLET;torso_lower",
        "  4:28 D;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;30;"
        "MOD_RIFLE_BULLET;left_arm_upper",
        "  4:41 K;;0;;Flo;;-1;world;;none;110;MOD_FALLING;none",
        "  4:50 say;77c1aa;5;^1Ann;Bob Smith killed Flo"}},
      {"minecraft",
       {"[20:14:00] [Server thread/INFO]: Starting minecraft server",
        "[20:15:01] [Server thread/INFO]: Bob was slain by Ann using "
        "[Diamond Sword]",
        "[20:15:05] [Server thread/INFO]: Bob drowned",
        "[20:15:09] [Server thread/INFO]: <Ann> Bob was slain by me"}},
  };
  for (const profileSample& sample : samples) {
    SCOPED_TRACE(sample.profile);
    scopedTempDir dir;
    const std::string folder = std::string("games/") + sample.profile + "/";
    // The templates and the rewrite rules of a profile belong together: the rules are named in the
    // configuration here and copied under that name below.
    writeSection({.config = sectionConfig() + "Rewrite = rewrite.txt\n",
                  .messages = readFile(examplePath(folder + "messages.txt"))});
    writeFile("rewrite.txt", readFile(examplePath(folder + "rewrite.txt")));
    std::string log;
    for (const std::string& line : sample.lines) log += line + "\n";
    datedLog server;
    server.write(log);
    // Runs the check and then the run in this fresh folder, where master.txt is still empty as the
    // comparison needs.
    const std::string out = expectCheckMatchesRun({"master.txt"});
    // Every sample holds kill lines: a profile that credits none is broken.
    EXPECT_EQ(std::string::npos, out.find("credited: 0 kills, 0 deaths"))
        << out;
  }
}

TEST_F(checkTest, OptionsThatCannotGoTogetherPrintTheUsageText) {
  writeSection();
  // With the log in place the set-up is complete, so the usage text can only come from the
  // options.
  writeFile("server.log", "");
  const std::string usage = usageText(PROGRAM_PATH);
  struct Case {
    std::vector<std::string> arguments;
  };
  // --check and -s clash in either order, --check takes no value, and the options are
  // case-sensitive.
  const Case cases[] = {
      {{"--check", "-s", "5"}}, {{"-s", "0", "--check"}},
      {{"--check=yes"}},        {{"-V"}},
      {{"--Verbose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    runResult result = run(c.arguments);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(usage, result.out);
    // Wrong options are answered with the usage text on standard output and are not logged as an
    // error.
    EXPECT_FALSE(fileExists("ERROR.txt"));
  }
}

TEST_F(checkTest, AKillMessageFileWithoutATemplateEndsTheRunBeforeTheLog) {
  // An empty file, blank lines, wording without tags, and a tag without wording: four ways to have
  // lines or none and still no template.
  const char* const files[] = {"", "\n\n", "killed\nwas fragged by\n",
                               "[name1]\n"};
  for (const char* messages : files) {
    SCOPED_TRACE(messages);
    scopedTempDir dir;
    writeSection({.messages = messages});
    datedLog log;
    log.write(scores::killLine(0, "Ann", "Bob") + "\n");
    // Taken once the log and the configuration are written, so it holds exactly what the run
    // finds.
    const std::map<std::string, std::string> before = snapshot();
    runResult result = run({});
    EXPECT_EQ(1, result.status);
    // The output ends with the announcement of the templates: the run stops before it says
    // anything about a log.
    EXPECT_EQ("Reading the kill file message templates ... \n", result.out);
    const std::string message =
        "No kill-message template in messages.txt: a template is a kill "
        "line's wording with the killer written [name1] and the victim "
        "[name2], as in \"[name1] killed [name2]\"\n";
    // The date in front of the message changes from day to day, so the search starts at the "] "
    // that closes it. The same text must reach both standard error and ERROR.txt.
    EXPECT_NE(std::string::npos, result.err.find("] " + message)) << result.err;
    EXPECT_NE(std::string::npos, readFile("ERROR.txt").find("] " + message));
    // No status file: the log's lines are left for a run that can read them.
    EXPECT_EQ(before, snapshot());
    EXPECT_TRUE(noStagedFileLeft());
  }
}

}  // namespace

// The check names what the rules remember at the end of the new lines: each
// table's size and the flags set, in one line, and only for rules that
// remember.
TEST_F(checkTest, TheRulesMemoryIsListedAtTheEndOfTheNewLines) {
  struct Case {
    std::string rules;
    std::string log;
    std::string memoryLine;  // empty: no such line
  };
  const std::string names = "/^(\\d+) is (.*)$/ store name[$1] = $2\n";
  const Case cases[] = {
      {names + "/^map (.*)$/ store game[map] = $1\n",
       "1 is Ann\n2 is Bob\n1 is Ann Lee\nmap dm1\n",
       "  rules' memory: name 2 entries, game 1 entry\n"},
      {names + "/^warmup on$/ set warmup\n/^warmup off$/ clear warmup\n",
       "warmup on\n", "  rules' memory: name 0 entries; flags set: warmup\n"},
      {"/^warmup on$/ set warmup\n/^warmup off$/ clear warmup\n"
       "/^pause$/ set paused\nwhen paused /^/d\n",
       "warmup on\npause\n", "  rules' memory: flags set: warmup, paused\n"},
      {"/^warmup on$/ set warmup\n/^warmup off$/ clear warmup\n"
       "unless warmup /^/d\n",
       "warmup on\nwarmup off\n", "  rules' memory: no flag set\n"},
      {"s/^(\\d+) is //\n", "1 is Ann\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    scopedTempDir dir;
    writeSection({.config = sectionConfig() + "Rewrite = rules.txt\n"});
    writeFile("rules.txt", c.rules);
    datedLog server;
    server.write(c.log);
    runResult check = run({"--check"});
    EXPECT_EQ("", check.err);
    if (c.memoryLine.empty()) {
      EXPECT_EQ(std::string::npos, check.out.find("rules' memory"))
          << check.out;
    } else {
      EXPECT_NE(std::string::npos, check.out.find(c.memoryLine)) << check.out;
    }
  }
}

// A check of a resumed log starts from what the last run kept.
TEST_F(checkTest, TheRulesMemoryOfACheckStartsFromTheLastRun) {
  writeSection({.config = sectionConfig() + "Rewrite = rules.txt\n"});
  writeFile("rules.txt",
            "/^(\\d+) is (.*)$/ store name[$1] = $2\n"
            "/^(\\d+) leaves$/ forget name[$1]\n");
  datedLog server;
  server.write("1 is Ann\n2 is Bob\n");
  ASSERT_EQ(0, run({}).status);
  server.append("3 is Cy\n4 is Di\n1 leaves\n");
  runResult check = run({"--check"});
  EXPECT_EQ("", check.err);
  EXPECT_NE(std::string::npos,
            check.out.find("  rules' memory: name 3 entries\n"))
      << check.out;
  // The check wrote nothing: the memory file is the last run's.
  EXPECT_EQ("fragladder rule memory 1\nentry name 1\tAnn\nentry name 2\tBob\n",
            readFile("status.txt.memory"));
}
