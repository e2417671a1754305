// End-to-end tests of the game profiles shipped in examples/games: a log in
// each game's own format, grown over several runs, read through the
// profile's rules and templates, and the master list checked player by
// player against counts worked out by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_logset_fixture.h"

namespace {

struct player {
  std::string name;
  int64_t kills;
  int64_t deaths;
};

// One run of the program: what the server wrote since the run before, and
// every player of the master list after it.
struct run {
  std::vector<std::string> lines;  // appended, each with its newline
  std::string unfinished;          // then appended without one
  std::vector<player> players;
};

// "text" in UTF-8, each byte the character of its number.
std::string utf8Of(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      shown += c;
    } else {
      shown += static_cast<char>(0xc0 | (byte >> 6));
      shown += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return shown;
}

class profileTest : public tempDirTest {
 protected:
  // A section that reads "server.log" through the shipped profile, with
  // its rules file "rules".
  void useProfile(const std::string& profile,
                  const std::string& rules = "rewrite.txt") {
    const std::string folder = "games/" + profile + "/";
    writeSection({.config = sectionConfig() + "Rewrite = rewrite.txt\n",
                  .messages = readFile(examplePath(folder + "messages.txt"))});
    writeFile("rewrite.txt", readFile(examplePath(folder + rules)));
  }

  // Runs the program once per run of "runs", each after its lines were
  // added to the log, and checks the lists and the status file. With
  // "utf16" the log is written in UTF-16LE without a byte-order mark, each
  // byte of the runs' text taken for the character of that number, as a
  // server of that kind writes it; the lists and the status file then hold
  // those characters in UTF-8.
  void runAll(const std::vector<run>& runs, bool utf16 = false) {
    std::string log;
    datedLog server;
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      for (const std::string& line : runs[i].lines) log += line + "\n";
      log += runs[i].unfinished;
      server.write(utf16 ? utf16leOf(log) : log);
      runResult result = runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 30);
      ASSERT_EQ(0, result.status) << result.err;
      EXPECT_EQ("", result.err);

      scores::scoreTable expected;
      for (const player& p : runs[i].players) {
        expected[scores::folded(utf16 ? utf8Of(p.name) : p.name)] = {p.kills,
                                                                     p.deaths};
      }
      EXPECT_TRUE(scores::listHolds("master.txt", expected));
      // The daily list takes every kill the master list takes.
      EXPECT_TRUE(scores::listHolds("daily.txt", expected));
      // The status file keeps the last complete line as the log holds it,
      // not as the rules rewrote it.
      const std::string complete =
          log.substr(0, log.size() - runs[i].unfinished.size());
      const std::string body = complete.substr(0, complete.size() - 1);
      const std::string last = body.substr(body.rfind('\n') + 1);
      EXPECT_EQ(statusText(std::count(complete.begin(), complete.end(), '\n'),
                           server.time(), utf16 ? utf8Of(last) : last),
                readFile("status.txt"));
    }
  }
};

TEST_F(profileTest, Quake3) {
  useProfile("quake3");
  // A first name of more than 43 bytes whose 43rd and 44th bytes are one
  // character: the ladder cuts it before that character.
  const std::string longKiller =
      std::string(42, 'k') + "\xc3\xa9" + "tail tail";
  const std::string longVictim(60, 'V');
  const std::vector<run> runs = {
      {{"  0:00 ------------------------------------------------------------",
        "  0:00 InitGame: \\sv_hostname\\Frag Fest\\g_gametype\\0",
        "  0:05 ClientConnect: 2",
        "  0:05 ClientUserinfoChanged: 2 n\\^1Ann ^7Lee\\t\\0\\model\\sarge",
        "  0:07 Item: 2 weapon_railgun",
        "  1:02 Kill: 2 4 10: ^1Ann ^7Lee killed Bob by MOD_RAILGUN",
        "  1:10 Kill: 1022 4 22: <world> killed Bob by MOD_TRIGGER_HURT",
        "  1:15 Kill: 4 4 20: Bob killed Bob by MOD_SUICIDE",
        "  1:20 say: ^1Ann ^7Lee: Bob killed Cy by luck",
        "  1:25 say: Bob:   3:27 Kill: 4 2 10: Bob killed Ann Lee by "
        "MOD_RAILGUN"},
       "",
       {{"Ann Lee", 1, 0}, {"Bob", 0, 3}}},
      {{// Two bots of one name, with two numbers: kills.
        "  2:00 Kill: 5 6 7: Sarge killed Sarge by MOD_ROCKET_SPLASH",
        "  2:05 Kill: 6 5 7: Sarge killed Sarge by MOD_ROCKET",
        "  2:10 Kill: 7 2 3: <Dr \"Q\"> killed ^1Ann ^7Lee by MOD_SHOTGUN",
        // A tab and a byte that is no UTF-8 in a name.
        "  2:15 Kill: 8 7 1: Ren\xe9\tx killed <Dr \"Q\"> by MOD_GAUNTLET",
        // Names that begin with the words of the templates.
        "  2:20 Kill: 9 4 10: killedYou killed Bob by MOD_RAILGUN",
        "  2:25 Kill: 1022 9 19: <world> killed killedYou by MOD_FALLING",
        "  2:26 Kill: 10 9 10: died killed killedYou by MOD_RAILGUN",
        // A suicide of a player whose name holds " killed ".
        "  2:30 Kill: 3 3 20: Cy killed Bob killed Cy killed Bob by "
        "MOD_SUICIDE",
        "  2:35 Kill: 4 4 10: Bob killed Bob by UT_MOD_CHANGE_TEAM",
        "  2:40 Exit: Fraglimit hit.",
        "  2:40 score: 20  ping: 0  client: 2 Ann Lee", "  2:41 ShutdownGame:"},
       "",
       {{"Ann Lee", 1, 1},
        {"Bob", 0, 5},
        {"Sarge", 2, 2},
        {"<Dr \"Q\">", 1, 1},
        {"Ren\xe9 x", 1, 0},
        {"killedYou", 1, 2},
        {"died", 1, 0},
        {"Cy killed Bob", 0, 1}}},
      {{"  3:00 Kill: 11 12 10: " + longKiller + " killed " + longVictim +
        " by MOD_RAILGUN"},
       "  3:10 Kill: 2 4 10: ^1Ann ^7Lee killed Bo",
       {{"Ann Lee", 1, 1},
        {"Bob", 0, 5},
        {"Sarge", 2, 2},
        {"<Dr \"Q\">", 1, 1},
        {"Ren\xe9 x", 1, 0},
        {"killedYou", 1, 2},
        {"died", 1, 0},
        {"Cy killed Bob", 0, 1},
        {std::string(42, 'k'), 1, 0},
        {std::string(43, 'V'), 0, 1}}},
      {{"b by MOD_RAILGUN"},
       "",
       {{"Ann Lee", 2, 1},
        {"Bob", 0, 6},
        {"Sarge", 2, 2},
        {"<Dr \"Q\">", 1, 1},
        {"Ren\xe9 x", 1, 0},
        {"killedYou", 1, 2},
        {"died", 1, 0},
        {"Cy killed Bob", 0, 1},
        {std::string(42, 'k'), 1, 0},
        {std::string(43, 'V'), 0, 1}}},
      {{// A Windows line end, and one converted twice: the scan takes a
        // carriage return before the newline off, a rule the one left.
        "  3:15 Kill: 2 4 10: ^1Ann ^7Lee killed Bob by MOD_RAILGUN\r",
        "  3:20 Kill: 4 2 10: Bob killed ^1Ann ^7Lee by MOD_RAILGUN\r\r"},
       "",
       {{"Ann Lee", 3, 2},
        {"Bob", 1, 7},
        {"Sarge", 2, 2},
        {"<Dr \"Q\">", 1, 1},
        {"Ren\xe9 x", 1, 0},
        {"killedYou", 1, 2},
        {"died", 1, 0},
        {"Cy killed Bob", 0, 1},
        {std::string(42, 'k'), 1, 0},
        {std::string(43, 'V'), 0, 1}}},
  };
  runAll(runs);
}

// An ngLog names players by number: the rules remember the names, and a run
// that resumes in the middle of a match still knows them.
// Three runs over two matches of an ngLog, the second resuming in the
// middle of the first match.
std::vector<run> unrealRuns() {
  return {
      {{"0.00\tinfo\tLog_Standard\tngLog", "0.00\tmap\tName\tDM-Deck16][.unr",
        "0.00\tgame_start", "0.00\tplayer\tConnect\tBlake\t1\tFalse",
        "0.00\tplayer\tConnect\tPlayer\t0\tFalse",
        "0.00\tplayer\tRename\tadrak0\t0",
        "0.50\tplayer\tConnect\tXan\t2\tFalse", "0.50\tplayer\tIsABot\t2\tTrue",
        "0.60\tplayer\tConnect\tBig \"Al\" \xe9\t3\tFalse",
        "18.04\tkill\t0\tEnforcer\t1\tShock Rifle\tshot",
        "19.00\tkill\t2\tMinigun\t0\tEnforcer\tshot\r"},
       "",
       {{"adrak0", 1, 1}, {"Blake", 0, 1}, {"Xan[BOT]", 1, 0}}},
      // The resume: the names of the run before are remembered.
      {{"20.10\tteamkill\t0\tEnforcer\t3\tEnforcer\tshot",
        "25.00\tsuicide\t1\tRocket Launcher\tGibbed\tNone",
        // A rename in the middle of the match.
        "30.00\tplayer\tRename\tBlake the Great\t1",
        "31.00\tkill\t1\tFlak\t3\tEnforcer\tshot",
        // A number no line named.
        "32.00\tkill\t9\tFlak\t1\tEnforcer\tshot"},
       "33.00\tkill\t3\tFlak\t0\tEnf",
       {{"adrak0", 1, 1},
        {"Blake", 0, 2},
        {"Xan[BOT]", 1, 0},
        {"Big \"Al\" \xe9", 0, 2},
        {"Blake the Great", 1, 0}}},
      // A second match: the numbers name other players.
      {{"orcer\tshot", "0.00\tmap\tName\tDM-Oblivion.unr", "0.00\tgame_start",
        "0.00\tplayer\tConnect\tZed\t0\tFalse",
        "0.00\tplayer\tConnect\tadrak0\t1\tFalse",
        "5.00\tkill\t0\tEnforcer\t1\tShock Rifle\tshot",
        "6.00\tkill\t3\tEnforcer\t1\tShock Rifle\tshot"},
       "",
       {{"adrak0", 1, 3},
        {"Blake", 0, 2},
        {"Xan[BOT]", 1, 0},
        {"Big \"Al\" \xe9", 1, 2},
        {"Blake the Great", 1, 0},
        {"Zed", 1, 0}}},
  };
}

TEST_F(profileTest, Unreal) {
  useProfile("unreal");
  runAll(unrealRuns());
  EXPECT_NE(
      std::string::npos,
      readFile("status.txt.memory").find("entry game map\tDM-Oblivion\n"));
}

// The server writes its ngLog in UTF-16LE without a byte-order mark: the
// profile reads it as it is, and credits what it credits from UTF-8.
TEST_F(profileTest, UnrealReadsTheServersUtf16Log) {
  useProfile("unreal");
  runAll(unrealRuns(), true);
}

TEST_F(profileTest, HalfLife) {
  useProfile("halflife");
  const std::string ann = "\"Ann Lee<2><STEAM_0:1:12345><CT>\"";
  const std::string bob = "\"Bob<3><BOT><TERRORIST>\"";
  const std::string cy = "\"Cy \"the<3\" Doe<5><[U:1:99]><Red>\"";
  const std::string spy = "\"Spy|Main<7><[U:1:7]><Blue>\"";
  const std::string jurgen = "\"J\xfcrgen<11><[U:1:11]><CT>\"";
  const std::string kim = "\"Kim<12><[U:1:12]><TERRORIST>\"";
  const std::vector<run> runs = {
      // Counter-Strike 1.6.
      {{"L 12/15/2026 - 20:00:00: Log file started (file "
        "\"logs/L1215000.log\") (game \"cstrike\") (version \"48/1.1.2.7\")",
        "L 12/15/2026 - 20:00:01: \"Ann Lee<2><STEAM_0:1:12345><>\" entered "
        "the game",
        "L 12/15/2026 - 20:00:10: " + ann + " killed " + bob + " with \"ak47\"",
        "L 12/15/2026 - 20:00:11: " + ann + " say \"he killed " + bob +
            " with \"ak47\" lol\"",
        "L 12/15/2026 - 20:00:12: " + bob + " attacked " + ann +
            " with \"glock18\" (damage \"12\") (damage_armor \"0\") (health "
            "\"88\") (armor \"100\")",
        "L 12/15/2026 - 20:00:13: " + bob + " committed suicide with \"world\"",
        "L 12/15/2026 - 20:00:14: " + bob + " killed " + bob +
            " with \"hegrenade\"\r",
        "L 12/15/2026 - 20:00:15: Team \"CT\" triggered \"CTs_Win\" (CT "
        "\"1\") (T \"0\")",
        "L 12/15/2026 - 20:00:16: " + ann + " changed name to \"Ann killed\""},
       "",
       {{"Ann Lee", 1, 0}, {"Bob", 0, 3}}},
      // Team Fortress 2.
      {{"L 12/15/2026 - 21:00:01: " + cy +
            " killed \"Bob<3><BOT><Blue>\" "
            "with \"scattergun\" (customkill \"headshot\") (attacker_position "
            "\"-2415 -323 -370\") (victim_position \"-2200 -300 -370\")",
        // A Spy's faked death, then a real one.
        "L 12/15/2026 - 21:00:02: " + spy + " killed " + cy +
            " with \"knife\" (customkill \"feign_death\") (attacker_position "
            "\"1 2 3\") (victim_position \"4 5 6\")",
        "L 12/15/2026 - 21:00:03: " + spy + " killed " + cy +
            " with \"knife\" (customkill \"backstab\")",
        "L 12/15/2026 - 21:00:04: " + cy +
            " triggered \"kill assist\" against \"Bob<3><BOT><Blue>\"",
        "L 12/15/2026 - 21:00:05: \"Bob<3><BOT><Blue>\" committed suicide "
        "with \"tf_projectile_rocket\" (attacker_position \"1 2 3\")",
        // Two bots of one name, with two user ids: a kill.
        "L 12/15/2026 - 21:00:06: \"Bob<4><BOT><Red>\" killed "
        "\"Bob<3><BOT><Blue>\" with \"minigun\"",
        "L 12/15/2026 - 21:00:07: \"Zo\xc3\xab <3<9><[U:1:42]><Red>\" killed " +
            spy + " with \"flamethrower\""},
       "",
       {{"Ann Lee", 1, 0},
        {"Bob", 1, 6},
        {"Cy \"the<3\" Doe", 1, 1},
        {"Spy|Main", 1, 1},
        {"Zo\xc3\xab <3", 1, 0}}},
      // CS2: a position after each player.
      {{"L 12/15/2026 - 22:00:01: " + jurgen +
            " [1203 -412 64] killed \"Ann Lee<2><[U:1:12345]><TERRORIST>\" "
            "[1100 -400 64] with \"ak47\" (headshot)",
        "L 12/15/2026 - 22:00:02: " + jurgen +
            " [1203 -412 64] killed other \"chicken<88>\" [10 20 30] with "
            "\"knife\"",
        "L 12/15/2026 - 22:00:03: " + jurgen +
            " [-5 -6 7] committed suicide with \"world\"",
        // A teamkill counts as a kill.
        "L 12/15/2026 - 22:00:04: \"Ann Lee<2><[U:1:12345]><TERRORIST>\" "
        "[1 2 3] killed " +
            kim + " [4 5 6] with \"glock\" (penetrated)",
        "L 12/15/2026 - 22:00:05: " + kim + " [4 5 6] attacked " + jurgen +
            " [1 2 3] with \"deagle\" (damage \"40\") (damage_armor \"0\") "
            "(health \"60\") (armor \"0\") (hitgroup \"chest\")"},
       "L 12/15/2026 - 22:00:06: " + kim + " [4 5 6] killed " + jurgen +
           " [1 2 3] with \"dea",
       {{"Ann Lee", 2, 1},
        {"Bob", 1, 6},
        {"Cy \"the<3\" Doe", 1, 1},
        {"Spy|Main", 1, 1},
        {"Zo\xc3\xab <3", 1, 0},
        {"J\xfcrgen", 1, 1},
        {"Kim", 0, 1}}},
      {{"gle\""},
       "",
       {{"Ann Lee", 2, 1},
        {"Bob", 1, 6},
        {"Cy \"the<3\" Doe", 1, 1},
        {"Spy|Main", 1, 1},
        {"Zo\xc3\xab <3", 1, 0},
        {"J\xfcrgen", 1, 2},
        {"Kim", 1, 1}}},
  };
  runAll(runs);
}

// The warm-up rules files are the profile's rules file below a few memory
// rules, so that the two cannot part: every line above the copy is a
// comment, a blank line, a rule that sets or clears a flag, or a rule under
// "when".
TEST_F(profileTest, HalfLifeWarmUpFilesAreTheProfileBelowWarmUpRules) {
  const std::string rules = readFile(examplePath("games/halflife/rewrite.txt"));
  for (const char* file : {"rewrite-warmup.txt", "rewrite-tournament.txt"}) {
    SCOPED_TRACE(file);
    const std::string warmUp =
        readFile(examplePath(std::string("games/halflife/") + file));
    ASSERT_GT(warmUp.size(), rules.size());
    EXPECT_EQ(rules, warmUp.substr(warmUp.size() - rules.size()));
    std::string head = warmUp.substr(0, warmUp.size() - rules.size());
    int memoryRules = 0;
    for (size_t end; (end = head.find('\n')) != std::string::npos;
         head.erase(0, end + 1)) {
      const std::string line = head.substr(0, end);
      if (line.empty() || line.starts_with("#")) continue;
      const bool flagRule = line.find("/ set ") != std::string::npos ||
                            line.find("/ clear ") != std::string::npos;
      EXPECT_TRUE(flagRule || line.starts_with("when ")) << line;
      ++memoryRules;
    }
    EXPECT_EQ("", head);
    EXPECT_GE(memoryRules, 3);
  }
}

// CS2 with the warm-up rules: the kills from Warmup_Start to Warmup_End
// count nothing, also when a run stops in the middle of the warm-up and the
// next resumes there.
TEST_F(profileTest, HalfLifeWarmUpDropsTheKillsOfTheWarmUpAcrossAResume) {
  useProfile("halflife", "rewrite-warmup.txt");
  const auto at = [](const std::string& time, const std::string& what) {
    return "L 12/15/2026 - 20:" + time + ": " + what;
  };
  const std::string kill =
      "\"Ann<2><[U:1:123]><CT>\" [10 20 30] killed "
      "\"Bob<3><[U:1:456]><TERRORIST>\" [40 50 60] with \"ak47\"";
  const std::string death =
      "\"Bob<3><[U:1:456]><TERRORIST>\" [40 50 60] killed "
      "\"Ann<2><[U:1:123]><CT>\" [10 20 30] with \"awp\"";
  const std::vector<run> runs = {
      {{at("14:00", "Loading map \"de_dust2\""), at("14:30", kill),
        at("15:00", "World triggered \"Warmup_Start\""), at("15:01", kill),
        at("15:02", death)},
       "",
       {{"Ann", 1, 0}, {"Bob", 0, 1}}},
      // The resume: still in the warm-up.
      {{at("15:10", kill), at("15:20", death),
        // A chat line that quotes the end of the warm-up ends nothing.
        at("15:25",
           "\"Bob<3><[U:1:456]><TERRORIST>\" say \"World triggered "
           "\\\"Warmup_End\\\"\""),
        at("15:30", death)},
       "",
       {{"Ann", 1, 0}, {"Bob", 0, 1}}},
      {{at("16:01", "World triggered \"Warmup_End\""), at("16:05", kill),
        at("16:06", death)},
       "",
       {{"Ann", 2, 1}, {"Bob", 1, 2}}},
      // A second warm-up, on the next map.
      {{at("40:00", "World triggered \"Warmup_Start\""), at("40:05", death),
        at("41:00", "World triggered \"Warmup_End\""), at("41:05", death)},
       "",
       {{"Ann", 2, 2}, {"Bob", 2, 2}}},
  };
  runAll(runs);
}

// TF2 in tournament mode: a map starts in warm-up, which ends at the round
// start after "Tournament mode started" and begins again at the match's
// end; a run stops in the warm-up and the next resumes there.
TEST_F(profileTest, HalfLifeTournamentDropsTheKillsBeforeTheMatch) {
  useProfile("halflife", "rewrite-tournament.txt");
  const auto at = [](const std::string& time, const std::string& what) {
    return "L 12/15/2026 - 21:" + time + ": " + what;
  };
  const std::string kill =
      "\"Cy<5><[U:1:99]><Red>\" killed \"Dee<6><[U:1:98]><Blue>\" with "
      "\"scattergun\" (attacker_position \"1 2 3\") (victim_position \"4 5 "
      "6\")";
  const std::string death =
      "\"Dee<6><[U:1:98]><Blue>\" killed \"Cy<5><[U:1:99]><Red>\" with "
      "\"rocket\"";
  const std::vector<run> runs = {
      // Before any map start the rules know of no warm-up.
      {{at("00:00", kill),
        at("00:10",
           "Started map \"cp_badlands\" (CRC "
           "\"abc\")"),
        at("00:20", kill)},
       "",
       {{"Cy", 1, 0}, {"Dee", 0, 1}}},
      {{at("01:00", "World triggered \"Round_Start\""), at("01:10", death),
        at("05:00", "Tournament mode started"), at("05:00", kill),
        at("05:00", "World triggered \"Round_Start\""), at("05:10", kill)},
       "",
       {{"Cy", 2, 0}, {"Dee", 0, 2}}},
      {{at("35:00",
           "World triggered \"Game_Over\" reason \"Reached Win "
           "Limit\""),
        at("35:10", death)},
       "",
       {{"Cy", 2, 0}, {"Dee", 0, 2}}},
      // The resume: still after the match; a round start alone ends nothing.
      {{at("36:00", "World triggered \"Round_Start\""), at("36:10", death),
        at("40:00", "Tournament mode started"),
        at("40:00", "World triggered \"Round_Start\""), at("40:10", death)},
       "",
       {{"Cy", 2, 1}, {"Dee", 1, 2}}},
  };
  runAll(runs);
}

TEST_F(profileTest, CallOfDuty) {
  useProfile("cod");
  const std::vector<run> runs = {
      {{"  0:00 InitGame: \\g_gametype\\war\\mapname\\mp_crash",
        "  0:05 J;3a9f01;3;Bob Smith", "  0:06 J;77c1aa;5;^1Ann",
        "  4:27 K;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;50;"
        "MOD_RIFLE_BULLET;torso_lower",
        // A hit that did not kill.
        "  4:28 D;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;30;"
        "MOD_RIFLE_BULLET;left_arm_upper",
        // The world, then a suicide.
        "  4:41 K;;0;;Flo;;-1;world;;none;110;MOD_FALLING;none",
        "  4:45 K;77c1aa;5;axis;^1Ann;77c1aa;5;axis;^1Ann;frag_grenade_mp;200;"
        "MOD_GRENADE_SPLASH;none",
        "  4:50 say;77c1aa;5;^1Ann;Bob Smith killed Flo",
        "  4:51 Weapon;77c1aa;5;^1Ann;m14_mp"},
       "",
       {{"Ann", 1, 1}, {"Bob Smith", 0, 1}, {"Flo", 0, 1}}},
      {{// A teamkill, a Latin-1 name.
        "  5:00 K;b1;7;axis;Ren\xe9;77c1aa;5;axis;Ann;mp5_mp;40;"
        "MOD_PISTOL_BULLET;head",
        // Two bots of one name in two slots.
        "  5:05 K;c2;8;allies;^2Bot^7;d3;9;axis;^2Bot^7;ak47_mp;40;"
        "MOD_RIFLE_BULLET;neck",
        // A server on Windows ends its lines with a carriage return.
        "  5:10 K;3a9f01;3;allies;Bob Smith;b1;7;axis;Ren\xe9;knife_mp;135;"
        "MOD_MELEE;none\r",
        "  5:15 Q;3a9f01;3;Bob Smith", "  5:20 ExitLevel: executed"},
       "",
       {{"Ann", 2, 1},
        {"Bob Smith", 0, 2},
        {"Flo", 0, 1},
        {"Ren\xe9", 1, 1},
        {"Bot", 1, 1}}},
      {{"  6:00 K;;0;;Flo;3a9f01;3;allies;Bob Smith;m1garand_mp;60;"
        "MOD_HEAD_SHOT;head"},
       "  6:05 K;77c1aa;5;axis;^1Ann;;0;;Flo;thompson_mp;40;MOD_PISTOL_BU",
       {{"Ann", 2, 1},
        {"Bob Smith", 1, 2},
        {"Flo", 0, 2},
        {"Ren\xe9", 1, 1},
        {"Bot", 1, 1}}},
      {{"LLET;torso_upper"},
       "",
       {{"Ann", 2, 2},
        {"Bob Smith", 1, 2},
        {"Flo", 1, 2},
        {"Ren\xe9", 1, 1},
        {"Bot", 1, 1}}},
  };
  runAll(runs);
}

TEST_F(profileTest, Minecraft) {
  useProfile("minecraft");
  const std::string vanilla = "[20:15:01] [Server thread/INFO]: ";
  const std::string forge =
      "[15Dec2026 21:00:01.123] [Server thread/INFO] "
      "[net.minecraft.server.dedicated.DedicatedServer/]: ";
  const std::vector<run> runs = {
      {{"[20:14:00] [Server thread/INFO]: Starting minecraft server version "
        "1.21.4",
        vanilla + "Ann_99 joined the game",
        vanilla + "Bob was slain by Ann_99 using [Diamond Sword]",
        vanilla + "<Ann_99> Bob was slain by Ann_99 lol",
        vanilla + "Ann_99 issued server command: /say Bob was shot by Ann_99",
        vanilla + "[Ann_99] Bob was shot by Ann_99",
        vanilla + "Bob was killed by [Intentional Game Design]",
        vanilla + "Bob was shot by Ann_99's Potato Cannon",
        vanilla + "Bob was shot by Skeleton",
        vanilla + "Bob was slain by Wither Skeleton using [Stone Sword]",
        vanilla + "Bob drowned whilst trying to escape Ann_99",
        vanilla + "Bob was burnt to a crisp whilst fighting Zombie",
        vanilla + "Villager Villager['Farmer'/12, l='ServerLevel[world]', "
                  "x=1.5, y=64.0, z=2.5] died, message: 'Farmer was slain by "
                  "Zombie'",
        vanilla + "Named entity Wolf['Rex'/55, l='ServerLevel[world]', x=1.5, "
                  "y=64.0, z=2.5] died: Rex was slain by Zombie",
        vanilla + "Ann_99 has made the advancement [Monster Hunter]",
        "[20:15:13] [Async Chat Thread - #0/INFO]: Bob was slain by Ann_99"},
       "",
       {{"Ann_99", 3, 0}, {"Bob", 0, 7}}},
      {{forge + "Cy_Z fell from a high place",
        forge + "Cy_Z didn't want to live in the same world as Bob",
        forge + "Cy_Z hit the ground too hard whilst trying to escape Enderman",
        // Their own TNT.
        forge + "Cy_Z was blown up by Cy_Z",
        forge + "Bob was killed by Cy_Z using magic",
        forge + "Bob was killed by magic",
        forge + "Bob tried to swim in lava to escape Cy_Z", forge + "Bob died",
        forge + "Bob went off with a bang due to a firework fired from "
                "[Firework Rocket] by Ann_99",
        // Thorns.
        forge + "Bob was killed while trying to hurt Ann_99",
        "[15Dec2026 21:00:09.000] [Server thread/INFO] "
        "[net.minecraft.server.MinecraftServer/]: <Cy_Z> Ann_99 was slain by "
        "Cy_Z",
        "[15Dec2026 21:00:10.000] [Server thread/WARN] "
        "[net.minecraft.server.network.ServerGamePacketListenerImpl/]: Cy_Z "
        "moved too quickly!"},
       "",
       {{"Ann_99", 5, 0}, {"Bob", 1, 13}, {"Cy_Z", 2, 4}}},
      {{// A mob whose name could pass for a player's, then a player whose
        // name begins with a mob's.
        vanilla + "Bob was slain by Drowned using [Trident]",
        vanilla + "Bob was impaled by Zombie_1 with [Trident]",
        vanilla +
            "Zombie_1 was squashed by a falling anvil whilst fighting Bob",
        vanilla + "Zombie_1 was shot by a skull from Wither"},
       vanilla + "Zombie_1 was slain by An",
       {{"Ann_99", 5, 0}, {"Bob", 2, 15}, {"Cy_Z", 2, 4}, {"Zombie_1", 1, 2}}},
      {{"n_99"},
       "",
       {{"Ann_99", 6, 0}, {"Bob", 2, 15}, {"Cy_Z", 2, 4}, {"Zombie_1", 1, 3}}},
  };
  runAll(runs);
}

// The Minecraft profile's Logs: logs/latest.log, gzipped at each restart
// into logs/DATE-N.log.gz and begun anew; lines written after a run and
// before the restart are read from the compressed file.
TEST_F(profileTest, MinecraftReadsLatestLogAndItsCompressedPredecessors) {
  writeSection(
      {.config = logSetConfig("logs/latest.log logs/*.log.gz") +
                 "Rewrite = rewrite.txt\n",
       .messages = readFile(examplePath("games/minecraft/messages.txt"))});
  writeFile("rewrite.txt",
            readFile(examplePath("games/minecraft/rewrite.txt")));
  ASSERT_EQ(0, mkdir("logs", 0755));
  const auto at = [](const std::string& time) {
    return "[" + time + "] [Server thread/INFO]: ";
  };
  struct step {
    std::string restartAs;  // the name the restart gzips latest.log to
    std::string before;     // written to latest.log before the restart
    std::string after;      // written to the new latest.log
    std::vector<player> players;
  };
  const std::vector<step> steps = {
      {"",
       "",
       at("20:14:00") + "Starting minecraft server version 1.21.4\n" +
           at("20:15:01") + "Bob was slain by Ann_99 using [Diamond Sword]\n" +
           at("20:15:02") + "<Ann_99> Bob was slain by Ann_99 lol\n",
       {{"Ann_99", 1, 0}, {"Bob", 0, 1}}},
      {"2026-12-15-1.log.gz",
       at("20:16:00") + "Bob was shot by Ann_99\n" + at("20:16:30") +
           "Cy_Z was slain by Bob\n" + at("20:17:00") + "Stopping server\n",
       at("21:00:00") + "Starting minecraft server version 1.21.4\n" +
           at("21:00:05") + "Cy_Z drowned\n",
       {{"Ann_99", 2, 0}, {"Bob", 1, 2}, {"Cy_Z", 0, 2}}},
      {"2026-12-15-2.log.gz",
       at("21:10:00") + "Ann_99 fell from a high place\n",
       at("22:00:00") + "Starting minecraft server version 1.21.4\n" +
           at("22:00:09") + "Ann_99 was blown up by Creeper\n",
       {{"Ann_99", 2, 2}, {"Bob", 1, 2}, {"Cy_Z", 0, 2}}},
      {"",
       at("22:05:00") + "Bob was slain by Cy_Z\n",
       "",
       {{"Ann_99", 2, 2}, {"Bob", 1, 3}, {"Cy_Z", 1, 2}}},
  };
  fakeServer server;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const step& s = steps[i];
    if (!s.before.empty()) server.write("latest.log", s.before);
    if (!s.restartAs.empty()) server.compress("latest.log", s.restartAs);
    if (!s.after.empty()) server.write("latest.log", s.after);
    runResult result = runBinary(PROGRAM_PATH, {}, 30);
    ASSERT_EQ(0, result.status) << result.out << result.err;
    scores::scoreTable expected;
    for (const player& p : s.players) {
      expected[scores::folded(p.name)] = {p.kills, p.deaths};
    }
    EXPECT_TRUE(scores::listHolds("master.txt", expected));
  }
}

// A game server that keeps its log open, as Quake III's and Call of Duty's
// do: after a rotation renamed the log, it goes on writing to the renamed
// file until it opens the log again at its next map. Each write dates the
// file a step later on "clock".
class openLogServer {
 public:
  openLogServer(std::string path, int64_t& clock)
      : path(std::move(path)), clock(clock) {
    nextMap();
  }
  ~openLogServer() { close(fd); }
  openLogServer(const openLogServer&) = delete;
  openLogServer& operator=(const openLogServer&) = delete;

  // Opens the log by its name again.
  void nextMap() {
    if (fd >= 0) close(fd);
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
  }
  // Writes "count" times "lines" and dates the file it writes.
  void write(const std::string& lines, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += lines;
    ASSERT_EQ(static_cast<ssize_t>(text.size()),
              ::write(fd, text.data(), text.size()));
    const timespec times[2] = {{static_cast<time_t>(clock += 10), 0},
                               {static_cast<time_t>(clock), 0}};
    ASSERT_EQ(0, futimens(fd, times));
  }

 private:
  std::string path;
  int64_t& clock;
  int fd = -1;
};

// The logrotate configurations that the Quake III and Call of Duty profiles
// ship, run by the system's logrotate over the logs of servers that keep
// them open, between the runs of a section with Logs: every kill is
// credited once, those written to the renamed file too.
TEST_F(profileTest, TheShippedLogrotateConfigurationsLoseNoKill) {
  const std::string logrotate = findLogrotate();
  if (logrotate.empty()) return;
  struct Case {
    std::string profile, log;
    std::string lines;  // a kill, and chat that quotes one
    std::string killer, victim;
  };
  const Case cases[] = {
      {"quake3", "games.log",
       "  1:02 Kill: 2 4 10: ^1Ann ^7Lee killed Bob by MOD_RAILGUN\n"
       "  1:20 say: ^1Ann ^7Lee: Bob killed Cy by MOD_RAILGUN\n",
       "Ann Lee", "Bob"},
      {"cod", "games_mp.log",
       "  4:27 K;3a9f01;3;allies;Bob Smith;77c1aa;5;axis;^1Ann;m14_mp;50;"
       "MOD_RIFLE_BULLET;torso_lower\n"
       "  4:30 say;77c1aa;5;^1Ann;K;3a9f01;3;allies;Cy;77c1aa;5;axis;Ann\n",
       "Ann", "Bob Smith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    scopedTempDir dir;
    const std::string folder = "games/" + c.profile + "/";
    writeSection({.config = logSetConfig("logs/" + c.log + "*") +
                            "Rewrite = rewrite.txt\n",
                  .messages = readFile(examplePath(folder + "messages.txt"))});
    writeFile("rewrite.txt", readFile(examplePath(folder + "rewrite.txt")));
    // The shipped configuration, for the log here.
    std::string rotation = readFile(examplePath(folder + "logrotate.conf"));
    const size_t open = rotation.find(" {\n");
    ASSERT_NE(std::string::npos, open);
    const size_t start = rotation.rfind('\n', open) + 1;
    const std::string log =
        std::filesystem::current_path().string() + "/logs/" + c.log;
    rotation.replace(start, open - start, log);
    writeFile("logrotate.conf", rotation);
    ASSERT_EQ(0, mkdir("logs", 0755));

    int64_t clock = 1700000000;
    openLogServer server(log, clock);
    int kills = 0;
    const auto play = [&](int count) {
      server.write(c.lines, count);
      kills += count;
    };
    const auto expectCredited = [&] {
      runResult result = runBinary(PROGRAM_PATH, {}, 30);
      ASSERT_EQ(0, result.status) << result.out << result.err;
      EXPECT_TRUE(scores::listHolds("master.txt",
                                    {{scores::folded(c.killer), {kills, 0}},
                                     {scores::folded(c.victim), {0, kills}}}));
    };
    const std::vector<std::function<void()>> steps = {
        [&] { play(3); },
        // Lines before the rotation and after it, to the renamed file.
        [&] {
          play(2);
          rotateLogs(logrotate, clock);
          play(2);
        },
        // Two rotations, the first file compressed by the second; a map
        // between them and after them.
        [&] {
          server.nextMap();
          play(1);
          rotateLogs(logrotate, clock);
          server.nextMap();
          play(2);
          rotateLogs(logrotate, clock);
          play(1);
        },
        [&] {
          server.nextMap();
          play(2);
        },
    };
    for (size_t i = 0; i < steps.size() && !HasFatalFailure(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      steps[i]();
      expectCredited();
    }
    EXPECT_TRUE(fileExists("logs/" + c.log + ".2.gz"));
  }
}

// The demo's third server: a Quake III log made by the generator in tools/,
// read through the quake3 profile. The counts were worked out from the log
// apart from the program: a kill line's numbers and names, colour codes
// removed, the world's and suicides' lines a death only.
TEST_F(profileTest, TheDemoQuake3ServerCreditsItsSample) {
  const std::string generator = examplePath("../tools/sample-quake3-log.awk");
  runResult made = runBinary(
      "/bin/sh",
      {"-c", "LC_ALL=C awk -v seed=3 -v matches=3 -f '" + generator + "'"});
  ASSERT_EQ(0, made.status) << made.err;
  EXPECT_EQ(readFile(examplePath("charlie/games.log")), made.out);

  copyExample();
  runResult demo = runBinary(PROGRAM_PATH, {"-c", "config.ini"}, 30);
  ASSERT_EQ(0, demo.status) << demo.err;
  scores::scoreTable expected;
  const player players[] = {
      {"<Dr \"Q\">", 7, 11},  {"Ann Lee", 14, 19},    {"Big Bad Wolf", 16, 13},
      {"Bob", 12, 12},        {"Hunter", 2, 0},       {"Major", 4, 5},
      {"Sarge", 10, 8},       {"Tom & Jerry", 3, 3},  {"Visor", 3, 7},
      {"Zo\xc3\xab", 18, 13}, {"\xc5\x81ukasz", 0, 7}};
  for (const player& p : players) {
    expected[scores::folded(p.name)] = {p.kills, p.deaths};
  }
  EXPECT_TRUE(scores::listHolds("charlie/master.txt", expected));
}

}  // namespace
