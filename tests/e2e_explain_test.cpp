// End-to-end tests of --explain, --help and --version: the built program
// explains lines without writing a file, reads its lines from the command
// line or standard input, and says on each game profile's sample kill
// lines what the scan credits.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

class explainTest : public tempDirTest {
 protected:
  runResult run(const std::vector<std::string>& arguments) {
    return runBinary(PROGRAM_PATH, arguments, 60);
  }
  // Runs "command" under /bin/sh with the built program first on the PATH.
  runResult shell(const std::string& command) {
    const std::string folder = fs::path(PROGRAM_PATH).parent_path().string();
    return runBinary("/bin/sh", {"-c", "PATH=\"$0\":$PATH; " + command, folder},
                     60);
  }
};

// --help and --version answer and end with 0; a LINE, --section or "--"
// without --explain, and every other mistake, still give the usage text
// and 1. None of them writes ERROR.txt.
TEST_F(explainTest, HelpVersionAndUsageMistakes) {
  const std::string usage = usageText(PROGRAM_PATH);
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case helps[] = {{{"--help"}, 0},
                        {{"-c", "none.ini", "--help", "-x"}, 0},
                        {{"--explain", "--help"}, 0}};
  for (const Case& c : helps) {
    SCOPED_TRACE(c.arguments.size());
    runResult result = run(c.arguments);
    EXPECT_EQ(c.status, result.status);
    ASSERT_EQ(0u, result.out.find(usage)) << result.out;
    // Every option the usage text leaves out is named at the start of a
    // line of its own, as the usage text names its options.
    for (const char* option : {"--check ", "-v, --verbose ", "--explain ",
                               "--section NAME ", "--help ", "--version "}) {
      EXPECT_NE(
          std::string::npos,
          result.out.find("\n    " + std::string(option), usage.size() - 1))
          << option;
    }
    EXPECT_EQ("", result.err);
  }

  runResult version = run({"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("fragladder " PROJECT_VERSION_TEXT "\n", version.out);

  const std::vector<std::string> mistakes[] = {{"Ann killed Bob"},
                                               {"--section", "Arena"},
                                               {"--"},
                                               {"-c", "config.ini", "--", "x"},
                                               {"--explain", "--section"},
                                               {"--explain", "-x"},
                                               {"--explain", "-"},
                                               {"--EXPLAIN", "x"}};
  for (const std::vector<std::string>& arguments : mistakes) {
    SCOPED_TRACE(arguments.back());
    runResult result = run(arguments);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(usage, result.out);
    EXPECT_EQ("", result.err);
  }
  EXPECT_FALSE(fileExists("ERROR.txt"));
}

// Lines from the command line in any place among the options, lines after
// "--", lines from standard input, another section's rules; then the fatal
// errors, which end the run with 1 and a message on standard error. Not one
// file of the folder changes, and no ERROR.txt is made.
TEST_F(explainTest, ExplainsWithoutWritingAFile) {
  std::string other = sectionConfig("Other", "o-") + "Rewrite = rules.txt\n";
  std::string broken = sectionConfig("Broken", "b-");
  broken.replace(broken.find("messages.txt"), 12, "missing.txt");
  writeSection({.config = sectionConfig() + other + broken});
  writeFile("rules.txt", "s/^[0-9:]+ //\n");
  writeFile("server.log", "Ann killed Bob\n");
  writeFile("o-server.log", "12:00 Ann killed Bob\n");
  const auto before = snapshot();

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> parts;  // in standard output, or error when 1
  };
  const Case cases[] = {
      {{"--explain", "Ann killed Bob"},
       0,
       {"Section: Arena\nKill messages: messages.txt, 3 templates\n\n"
        "Line: \"Ann killed Bob\"\n",
        "  killer: \"Ann\"\n  victim: \"Bob\"\n"}},
      {{"Bob was fragged by Ann", "-c", "config.ini", "--explain", "Cy"},
       0,
       {"Template at line 2 matched: \"[name2] was fragged by [name1]\"\n"
        "  killer: \"Ann\"\n  victim: \"Bob\"\n",
        "\n\nLine: \"Cy\"\n"}},
      {{"--explain", "--", "-Dash killed Bob", "--section"},
       0,
       {"  killer: \"-Dash\"\n", "Line: \"--section\"\n"}},
      {{"--explain", "--section", "Other", "12:00 Ann hit Bob with a rail"},
       0,
       {"Section: Other\nRewrite rules: rules.txt, 1 rule\n",
        "Rule at line 1 changed it: \"Ann hit Bob with a rail\"\n",
        "Template at line 3 matched"}},
      {{"--explain", "Ann\nBob killed Cy"},
       0,
       {"Line: \"Ann\"\n", "Line: \"Bob killed Cy\"\n"}},
      {{"--explain", "--section", "Nope", "x"},
       1,
       {"No section \"Nope\" in config.ini\n"}},
      {{"--explain", "--section", "Broken", "x"},
       1,
       {"Cannot open missing.txt\n"}},
      {{"--explain", "-c", "none.ini", "x"},
       1,
       {"none.ini ==> Cannot open config file!\n"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    runResult result = run(c.arguments);
    EXPECT_EQ(c.status, result.status);
    const std::string& said = c.status == 0 ? result.out : result.err;
    for (const std::string& part : c.parts) {
      EXPECT_NE(std::string::npos, said.find(part)) << said;
    }
    if (c.status == 0) {
      EXPECT_EQ("", result.err);
    }
  }

  // Each line of standard input, read as the log is: a line longer than a
  // piece is two, a last line needs no newline, and a carriage return
  // before a newline is part of the line end.
  runResult piped = shell(
      "{ printf 'Ann killed Bob\\nnothing here\\r\\n'; head -c 10005 "
      "/dev/zero | tr '\\0' a; printf '\\nCy killed Dan'; } | "
      "fragladder --explain");
  EXPECT_EQ(0, piped.status) << piped.err;
  EXPECT_EQ(5u, countOf(piped.out, "\nLine: "));
  EXPECT_NE(std::string::npos,
            piped.out.find("\nLine: \"" + std::string(9999, 'a') + "\"\n"));
  EXPECT_NE(std::string::npos, piped.out.find("\nLine: \"aaaaaa\"\n"));
  EXPECT_NE(std::string::npos, piped.out.find("  killer: \"Cy\"\n"));
  EXPECT_NE(std::string::npos,
            piped.out.find("Line: \"nothing here\"\n"
                           "Matched on: \"nothing here\"\n"
                           "No template matched: the scan counts the line "
                           "and credits nobody.\n"))
      << piped.out;

  EXPECT_EQ(before, snapshot());
  EXPECT_FALSE(fileExists("ERROR.txt"));
  EXPECT_TRUE(noStagedFileLeft());
}

// A section of config.ini that reads through the profile of "folder" (under
// examples/games) with the settings its README shows, its first ini block;
// with "log", that is its log instead of the one the README names.
std::string profileSection(const fs::path& folder,
                           const std::string& log = "") {
  const std::string readme = readFile((folder / "README.md").string());
  const size_t open = readme.find("```ini\n");
  EXPECT_NE(std::string::npos, open) << folder;
  const size_t start = open + 7;
  std::string shown = readme.substr(start, readme.find("```", start) - start);
  if (!log.empty()) {
    // The README's Log line, or its Logs line (a set of files), gives way
    // to the one log.
    size_t at = shown.find("Log ");
    if (at == std::string::npos) at = shown.find("Logs ");
    EXPECT_NE(std::string::npos, at) << shown;
    shown.replace(at, shown.find('\n', at) - at, "Log = " + log);
  }
  return "[arena]\n" + shown +
         "List = master.txt\nDaily = daily.txt\nStatus = status.txt\n"
         "ListTmpl = master.tmpl.html\nDailyTmpl = daily.tmpl.html\n"
         "HtmList = master.html\nHtmDaily = daily.html\nExpire = 30\n";
}

// A command shown in a README and the output shown after it.
struct shownRun {
  std::string command;
  std::string output;
};

// The first "```sh" block at or after "from" in "text" whose command
// begins with "program", and the plain block that follows it; none when
// there is none.
std::optional<shownRun> shownRunOf(const std::string& text,
                                   const std::string& program,
                                   size_t from = 0) {
  const size_t command = text.find("```sh\n" + program, from);
  if (command == std::string::npos) return std::nullopt;
  const size_t commandStart = command + 6;
  const size_t commandEnd = text.find("\n```\n", commandStart);
  const size_t outputOpen = text.find("```\n", commandEnd + 5);
  if (commandEnd == std::string::npos || outputOpen == std::string::npos) {
    return std::nullopt;
  }
  const size_t outputStart = outputOpen + 4;
  const size_t outputEnd = text.find("\n```\n", outputStart);
  if (outputEnd == std::string::npos) return std::nullopt;
  return shownRun{text.substr(commandStart, commandEnd - commandStart),
                  text.substr(outputStart, outputEnd + 1 - outputStart)};
}

// The first "fragladder --explain" run shown in "text" at or after "from".
std::optional<shownRun> shownExplain(const std::string& text, size_t from = 0) {
  return shownRunOf(text, "fragladder --explain ", from);
}

// Every game profile's README shows --explain on one of its kill lines, and
// what it shows is what the program prints: the command is run as written,
// in a copy of the example whose config.ini has the README's settings.
TEST_F(explainTest, EachProfileReadmeShowsTheProgramsOwnExplanation) {
  size_t profiles = 0;
  for (const auto& entry : fs::directory_iterator(examplePath("games"))) {
    if (!entry.is_directory()) continue;
    ++profiles;
    SCOPED_TRACE(entry.path().string());
    scopedTempDir dir;
    copyExample();
    writeFile("config.ini", profileSection(entry.path()));
    const std::optional<shownRun> shown =
        shownExplain(readFile((entry.path() / "README.md").string()));
    ASSERT_TRUE(shown);
    runResult result = shell(shown->command);
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ(shown->output, result.out);
    // The line shown is a kill: it names both players.
    EXPECT_NE(std::string::npos, result.out.find("  killer: \""));
    EXPECT_NE(std::string::npos, result.out.find("  victim: \""));
  }
  EXPECT_EQ(5u, profiles);
}

// The README's troubleshooting section runs --explain in the bundled
// example: what it shows is what the program prints there.
TEST_F(explainTest, TheReadmesExplanationIsTheProgramsOwn) {
  const std::string readme = readFile(examplePath("../doc/manual.md"));
  const size_t section = readme.find("\n## Troubleshooting\n");
  ASSERT_NE(std::string::npos, section);
  const std::optional<shownRun> shown = shownExplain(readme, section);
  ASSERT_TRUE(shown);
  copyExample();
  runResult result = shell(shown->command);
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ(shown->output, result.out);
}

// The troubleshooting section shows --check on the bundled example before
// its first run: what it shows is what the program prints there, and the
// check wrote nothing, so the run after it still starts from nothing.
TEST_F(explainTest, TheReadmesCheckIsTheProgramsOwn) {
  const std::string readme = readFile(examplePath("../doc/manual.md"));
  const size_t section = readme.find("\n## Troubleshooting\n");
  ASSERT_NE(std::string::npos, section);
  const std::optional<shownRun> shown =
      shownRunOf(readme, "fragladder --check\n", section);
  ASSERT_TRUE(shown);
  copyExample();
  runResult result = shell(shown->command);
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ(shown->output, result.out);
  EXPECT_FALSE(fs::exists("alpha/status.txt"));
}

// On each profile's sample kill lines --explain names the killer and the
// victim that the scan then credits: the same line in a log, counted by a
// run, gives the list exactly those credits.
TEST_F(explainTest, NamesWhatTheScanCreditsOnEachProfilesKillLines) {
  struct Case {
    std::string profile;
    std::string line;
    std::string killer;  // "" for none
    std::string victim;
  };
  const std::string halfLife = "L 12/15/2026 - 20:15:01: ";
  const std::string minecraft = "[20:15:01] [Server thread/INFO]: ";
  const Case cases[] = {
      {"quake3", "  3:27 Kill: 2 4 10: Ann Lee killed Bob by MOD_RAILGUN",
       "Ann Lee", "Bob"},
      {"quake3",
       "  2:10 Kill: 7 2 3: ^1Dr ^7Q killed ^1Ann ^7Lee by MOD_SHOTGUN", "Dr Q",
       "Ann Lee"},
      {"quake3", "  1:10 Kill: 1022 4 22: <world> killed Bob by MOD_FALLING",
       "", "Bob"},
      {"cod",
       "  4:27 K;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;50;"
       "MOD_RIFLE_BULLET;torso_lower",
       "Ann", "Bob Smith"},
      {"cod", "  4:41 K;;0;;Flo;;-1;world;;none;110;MOD_FALLING;none", "",
       "Flo"},
      {"halflife",
       halfLife + "\"Ann Lee<2><STEAM_0:1:12345><CT>\" killed "
                  "\"Bob<3><BOT><TERRORIST>\" with \"ak47\"",
       "Ann Lee", "Bob"},
      {"halflife",
       halfLife +
           "\"Cy \"the<3\" Doe<5><[U:1:99]><Red>\" committed suicide with "
           "\"world\"",
       "", "Cy \"the<3\" Doe"},
      {"minecraft", minecraft + "Bob was slain by Ann using [Diamond Sword]",
       "Ann", "Bob"},
      {"minecraft", minecraft + "Bob was shot by Ann's Potato Cannon", "Ann",
       "Bob"},
      {"minecraft", minecraft + "Bob drowned", "", "Bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    scopedTempDir dir;
    copyExample();
    writeFile("config.ini",
              profileSection(examplePath("games/" + c.profile), "server.log"));
    runResult explained = run({"--explain", c.line});
    ASSERT_EQ(0, explained.status) << explained.err;
    const std::string killer =
        c.killer.empty() ? "none" : "\"" + c.killer + "\"";
    EXPECT_NE(std::string::npos,
              explained.out.find("  killer: " + killer + "\n"))
        << explained.out;
    std::string victim = c.victim;
    for (size_t at = victim.find('"'); at != std::string::npos;
         at = victim.find('"', at + 2)) {
      victim.insert(at, "\\");
    }
    EXPECT_NE(std::string::npos,
              explained.out.find("  victim: \"" + victim + "\"\n"))
        << explained.out;

    datedLog log;
    log.write(c.line + "\n");
    runResult counted = run({});
    ASSERT_EQ(0, counted.status) << counted.err;
    scores::scoreTable expected;
    if (!c.killer.empty()) expected[scores::folded(c.killer)].kills += 1;
    expected[scores::folded(c.victim)].deaths += 1;
    EXPECT_TRUE(scores::listHolds("master.txt", expected));
  }
}

// On each profile's kill lines --explain shows the weapon the rules keep
// and its template reads, and the headshot where the game logs one; world
// deaths and suicides keep their cause. The lines before the last of a
// case only teach the rules the names.
TEST_F(explainTest, ShowsTheWeaponOfEachProfilesKillLines) {
  struct Case {
    std::string profile;
    std::vector<std::string> lines;
    std::string weapon;  // the last explanation's weapon line
  };
  const std::string halfLife = "L 12/15/2026 - 20:15:01: ";
  const std::string ann = "\"Ann<2><STEAM_1:0:1><CT>\" [1 2 3] killed ";
  const std::string bob = "\"Bob<3><BOT><TERRORIST>\" [4 5 6] with ";
  const std::string spy = "\"Spy<7><[U:1:7]><Red>\" killed ";
  const std::string cy = "\"Cy<5><[U:1:99]><Blue>\" with ";
  const std::string tf2Tail =
      " (attacker_position \"1 2 3\") (victim_position \"4 5 6\")";
  const std::string minecraft = "[20:15:01] [Server thread/INFO]: ";
  const std::string cod = "  4:30 K;3a9f01;3;allies;Bob Smith;";
  const std::vector<std::string> unrealNames = {
      "0.00\tplayer\tConnect\tBlake\t1\tFalse",
      "0.00\tplayer\tConnect\tadrak0\t0\tFalse"};
  auto unreal = [&](const std::string& line) {
    std::vector<std::string> lines = unrealNames;
    lines.push_back(line);
    return lines;
  };
  const std::string plain = ", no headshot";
  const Case cases[] = {
      {"quake3",
       {"  3:27 Kill: 2 4 10: Ann Lee killed Bob by MOD_RAILGUN"},
       "\"MOD_RAILGUN\"" + plain},
      {"quake3",
       {"  1:10 Kill: 1022 4 22: <world> killed Bob by MOD_FALLING"},
       "\"MOD_FALLING\""},
      {"quake3",
       {"  1:15 Kill: 4 4 20: Bob killed Bob by MOD_SUICIDE"},
       "\"MOD_SUICIDE\""},
      {"quake3",
       {"  1:20 Kill: 2 4 19: ^1Ann killed Bob by UT_MOD_SPAS"},
       "\"UT_MOD_SPAS\"" + plain},
      {"cod",
       {cod + "77c1aa;5;axis;^1Ann;m14_mp;50;MOD_RIFLE_BULLET;torso_lower"},
       "\"m14_mp\"" + plain},
      {"cod",
       {cod + "77c1aa;5;axis;^1Ann;ak47_mp;30;MOD_HEAD_SHOT;head"},
       "\"ak47_mp\", a headshot"},
      {"cod",
       {"  4:41 K;;0;;Flo;;-1;world;;none;110;MOD_FALLING;none"},
       "\"MOD_FALLING\""},
      {"cod",
       {cod + "3a9f01;3;allies;Bob Smith;frag_grenade_mp;200;"
              "MOD_GRENADE_SPLASH;none"},
       "\"frag_grenade_mp\""},
      {"halflife", {halfLife + ann + bob + "\"ak47\""}, "\"ak47\"" + plain},
      {"halflife",
       {halfLife + ann + bob + "\"deagle\" (headshot)"},
       "\"deagle\", a headshot"},
      {"halflife",
       {halfLife + ann + bob + "\"awp\" (headshot penetrated)"},
       "\"awp\", a headshot"},
      {"halflife",
       {halfLife + ann + bob + "\"awp\" (penetrated)"},
       "\"awp\"" + plain},
      {"halflife",
       {halfLife + spy + cy + "\"sniperrifle\" (customkill \"headshot\")" +
        tf2Tail},
       "\"sniperrifle\", a headshot"},
      {"halflife",
       {halfLife + spy + cy + "\"scattergun\"" + tf2Tail},
       "\"scattergun\"" + plain},
      {"halflife",
       {halfLife + "\"Cy<5><[U:1:99]><Red>\" committed suicide with \"world\""},
       "\"world\""},
      {"minecraft",
       {minecraft + "Bob was slain by Ann using [Diamond Sword]"},
       "\"Diamond Sword\"" + plain},
      {"minecraft",
       {minecraft + "Bob was killed by Ann using magic"},
       "\"magic\"" + plain},
      {"minecraft", {minecraft + "Bob was slain by Ann"}, "none" + plain},
      {"minecraft",
       {minecraft + "Bob drowned whilst fighting Ann wielding [Excalibur]"},
       "\"Excalibur\"" + plain},
      {"minecraft", {minecraft + "Bob drowned"}, "\"drowned\""},
      {"minecraft", {minecraft + "Bob was slain by Zombie"}, "\"Zombie\""},
      {"unreal", unreal("18.04\tkill\t0\tFlak Cannon\t1\tShock Rifle\tshot"),
       "\"Flak Cannon\"" + plain},
      {"unreal", unreal("20.10\tteamkill\t0\tEnforcer\t1\tEnforcer\tshot"),
       "\"Enforcer\""},
      {"unreal", unreal("25.00\tsuicide\t1\tRocket Launcher\tGibbed\tNone"),
       "\"Rocket Launcher\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    scopedTempDir dir;
    copyExample();
    writeFile("config.ini",
              profileSection(examplePath("games/" + c.profile), "server.log"));
    std::vector<std::string> arguments = {"--explain"};
    arguments.insert(arguments.end(), c.lines.begin(), c.lines.end());
    const runResult explained = run(arguments);
    ASSERT_EQ(0, explained.status) << explained.err;
    const size_t last = explained.out.rfind("\nLine: ");
    ASSERT_NE(std::string::npos, last) << explained.out;
    EXPECT_NE(std::string::npos,
              explained.out.find("\n  weapon: " + c.weapon + "\n", last))
        << explained.out;
  }
}

// "text" from between the double quotes of an explanation, its escapes
// undone.
std::string unescaped(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 't') {
      bytes += '\t';
    } else if (kind == 'r') {
      bytes += '\r';
    } else if (kind == 'n') {
      bytes += '\n';
    } else if (kind == 'x') {
      bytes += static_cast<char>(
          std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (kind == 'u') {
      const size_t close = text.find('}', i);
      const unsigned long code = std::stoul(
          std::string(text.substr(i + 2, close - i - 2)), nullptr, 16);
      // Every character so shown takes two or three bytes in UTF-8.
      if (code < 0x800) {
        bytes += static_cast<char>(0xc0 | (code >> 6));
      } else {
        bytes += static_cast<char>(0xe0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      }
      bytes += static_cast<char>(0x80 | (code & 0x3f));
      i = close;
    } else {
      bytes += kind;
    }
  }
  return bytes;
}

// Each of the example's logs, explained line by line from standard input
// in its section, credits exactly what a run over that log puts on the
// master list: the same names, through the same rules, aliases and names
// in any encoding.
TEST_F(explainTest, ExplainingTheExamplesLogsCreditsWhatARunCredits) {
  copyExample();
  runResult counted = run({});
  ASSERT_EQ(0, counted.status) << counted.err;
  struct Case {
    std::string section;
    std::string folder;  // of its log and lists
    std::string log;
  };
  const Case cases[] = {
      {"Alpha: deathmatch server", "alpha", "server.log"},
      {"Bravo: capture-the-flag server", "bravo", "server.log"},
      {"Charlie: Quake III Arena server", "charlie", "games.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    runResult explained = shell("fragladder --explain --section '" + c.section +
                                "' < " + c.folder + "/" + c.log);
    ASSERT_EQ(0, explained.status) << explained.err;
    scores::scoreTable credited;
    size_t kills = 0;
    const std::string marks[] = {"a kill to \"", "a death to \""};
    for (size_t line = explained.out.find("\nCredited: ");
         line != std::string::npos;
         line = explained.out.find("\nCredited: ", line + 1)) {
      ++kills;
      const size_t end = explained.out.find('\n', line + 1);
      for (size_t kind = 0; kind < 2; ++kind) {
        size_t at = explained.out.find(marks[kind], line);
        if (at >= end) continue;
        at += marks[kind].size();
        // The name ends at the first quote that no backslash escapes.
        size_t close = at;
        while (explained.out[close] != '"') {
          close += explained.out[close] == '\\' ? 2 : 1;
        }
        scores::tally& counts = credited[scores::folded(
            unescaped(std::string_view(explained.out).substr(at, close - at)))];
        (kind == 0 ? counts.kills : counts.deaths) += 1;
      }
    }
    EXPECT_LT(0u, kills);
    EXPECT_TRUE(scores::listHolds(c.folder + "/master.txt", credited));
  }
}

}  // namespace

// A line of a match in progress is explained with the names the server gave
// earlier: the explanation starts from the memory the last run kept, for a
// log or a log set alike, and leaves its file as it was.
TEST_F(explainTest, StartsFromTheMemoryTheLastRunKept) {
  struct Case {
    std::string log;  // what the last run read; none when there was none
    std::string heading;
    std::string credit;  // what the kill line "1 frags 2" credits
  };
  const Case cases[] = {
      {"", "Rules' memory: none yet, no status.txt.memory\n",
       "Rule at line 5 looked up name[1]"},
      {"1 is Ann\n2 is Bob\n",
       "Rules' memory: 2 entries from status.txt.memory\n",
       "Credited: a kill to \"Ann\", a death to \"Bob\".\n"},
      {"1 is Ann\n2 is Bob\n1 is Cy\nwarmup\n",
       "Rules' memory: 2 entries, flags set: warmup, from status.txt.memory\n",
       "Credited: a kill to \"Cy\", a death to \"Bob\".\n"},
  };
  for (const bool set : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.log + (set ? " (Logs)" : " (Log)"));
      scopedTempDir dir;
      std::string config = sectionConfig() + "Rewrite = rules.txt\n";
      if (set) config.replace(config.find("Log = "), 6, "Logs = ");
      writeSection({.config = config});
      writeFile("rules.txt",
                "/^(\\d+) is (.*)$/ store name[$1] = $2\n"
                "/^warmup$/ set warmup\n/^go$/ clear warmup\n"
                "/^(\\d+) is /d\n"
                "s/^(\\d+) frags (\\d+)$/${name[$1]} killed ${name[$2]}/\n");
      if (!c.log.empty()) {
        writeFile("server.log", c.log);
        ASSERT_EQ(0, run({}).status);
      }
      const auto before = snapshot();
      runResult result = run({"--explain", "1 frags 2"});
      EXPECT_EQ(0, result.status) << result.err;
      EXPECT_NE(std::string::npos, result.out.find(c.heading)) << result.out;
      EXPECT_NE(std::string::npos, result.out.find(c.credit)) << result.out;
      EXPECT_EQ(before, snapshot());
    }
  }
}
