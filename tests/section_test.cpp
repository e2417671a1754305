// Tests of one section's stages: their order, a dry run that writes nothing
// yet sees what a run sees, and a dry run that fails where a run would.
#include "section.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "errorlog.h"
#include "namerules.h"
#include "players.h"
#include "testutil.h"

namespace {

// The section's settings, with "extra" lines after them (a later setting
// of a key wins).
std::string configText(const std::string& extra = "") {
  return "[Alpha]\nList=master.txt\nDaily=daily.txt\nLog=server.log\n"
         "Msg=messages.txt\nListTmpl=page.tmpl\nDailyTmpl=page.tmpl\n"
         "HtmList=master.html\nHtmDaily=daily.html\nStatus=status.txt\n"
         "Expire=30\n" +
         extra;
}

class sectionTest : public tempDirTest {
 protected:
  void SetUp() override {
    writeFile("messages.txt", "[name1] killed [name2]\n");
    writeFile("page.tmpl", "<loop>\n<name> <kill>\n</loop>\n");
    writeFile("server.log",
              "Ann killed Bob\nBob joined the game\nBob killed Cy\n"
              "Ann killed Cy\n");
  }

  // Runs the configuration's one section in "mode"; "stages" gets the
  // stages that completed.
  scanFigures runOnce(sectionMode mode, const std::string& extra = "",
                      std::vector<sectionStage>* stages = nullptr) {
    writeFile("config.ini", configText(extra));
    configFile config;
    config.open("config.ini");
    EXPECT_EQ(1, config.readSection());
    return runSection(config, mode, false,
                      [stages](sectionStage stage, const sectionState&) {
                        if (stages != nullptr) stages->push_back(stage);
                      });
  }
};

// Every file of the folder but the configuration, and its content.
std::map<std::string, std::string> folderContent() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == "config.ini") continue;
    files[name] = entry.is_regular_file() ? readFile(name) : "(folder)";
  }
  return files;
}

TEST_F(sectionTest, ARunAndADryRunTakeTheStagesInOneOrder) {
  std::vector<sectionStage> dry;
  runOnce(sectionMode::dryRun, "", &dry);
  EXPECT_EQ(
      (std::vector<sectionStage>{sectionStage::templates, sectionStage::lists,
                                 sectionStage::scan, sectionStage::standings,
                                 sectionStage::pages}),
      dry);
  std::vector<sectionStage> run;
  runOnce(sectionMode::run, "", &run);
  EXPECT_EQ(
      (std::vector<sectionStage>{sectionStage::templates, sectionStage::lists,
                                 sectionStage::scan, sectionStage::standings,
                                 sectionStage::commit, sectionStage::pages}),
      run);
}

TEST_F(sectionTest, ADryRunWritesNothingAndSeesWhatTheRunCredits) {
  const auto before = folderContent();
  const scanFigures dry = runOnce(sectionMode::dryRun);
  EXPECT_EQ(before, folderContent());
  EXPECT_EQ(3, dry.kills);
  EXPECT_EQ(4, dry.newLines);

  const scanFigures run = runOnce(sectionMode::run);
  EXPECT_EQ(dry.kills, run.kills);
  EXPECT_EQ(dry.newPlayers, run.newPlayers);
  EXPECT_EQ("Ann 2\nBob 1\nCy 0\n", readFile("master.html"));
  EXPECT_TRUE(fileExists("status.txt"));
  // Once the run counted them, a dry run finds no new line.
  EXPECT_EQ(0, runOnce(sectionMode::dryRun).newLines);
}

// Each file a run would fail to write, a dry run fails on with the same
// error, before writing anything; a later stage's file is reached only
// when the earlier stages pass.
TEST_F(sectionTest, ADryRunFailsWhereARunWouldWithItsError) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  struct Case {
    const char* extra;
    errorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"Msg=missing.txt\n", errorKind::cannotRead, "Cannot open missing.txt"},
      {"Status=no/status.txt\n", errorKind::cannotWrite,
       "Cannot open no/status.txt"},
      {"List=no/master.txt\n", errorKind::cannotWrite,
       "Error opening no/master.txt"},
      {"Daily=folder\n", errorKind::cannotWrite, "Error opening folder"},
      {"Rating=no/rating.txt\n", errorKind::cannotWrite,
       "Error opening no/rating.txt"},
      {"DailyTmpl=none.tmpl\n", errorKind::cannotRead, "Cannot open none.tmpl"},
      {"HtmDaily=no/daily.html\n", errorKind::cannotWrite,
       "Cannot open no/daily.html error=2"},
      {"JsonList=no/master.json\n", errorKind::cannotWrite,
       "Cannot open no/master.json error=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto before = folderContent();
    const fatalError dry =
        thrownFatal([&] { runOnce(sectionMode::dryRun, c.extra); });
    EXPECT_EQ(c.kind, dry.kind);
    EXPECT_EQ(c.message, dry.message);
    EXPECT_EQ(before, folderContent());
    const fatalError run =
        thrownFatal([&] { runOnce(sectionMode::run, c.extra); });
    EXPECT_EQ(dry.kind, run.kind);
    EXPECT_EQ(dry.message, run.message);
  }
}

// The lists' names are asked of the ignore patterns once a process while
// the rules read the same: a quiet cycle of a service asks them no more.
TEST(applyNamesTest, AVerdictIsKeptWhileTheRulesStayTheSame) {
  const std::string slow = "([a-z]+)*[0-9]{6}\nbot[0-9]+\n";
  auto gaveUpAfterTwoCycles = [](const std::string& ignore,
                                 const std::string& name) {
    int64_t gaveUp = 0;
    for (int cycle = 0; cycle < 2; ++cycle) {
      nameRules rules;
      std::string error;
      EXPECT_TRUE(rules.compileIgnore(ignore, error)) << error;
      playerList players;
      players.credit(name, {1, 0});
      players.credit("bot123456", {1, 0});
      applyNames(rules, players);
      EXPECT_EQ(1, players.size());
      for (const patternGaveUp& pattern : rules.gaveUp()) {
        gaveUp += pattern.names;
      }
    }
    return gaveUp;
  };
  // The long name makes the pattern give up: once, not once a cycle.
  EXPECT_EQ(1, gaveUpAfterTwoCycles(slow, std::string(40, 'a')));
  // Other rules texts are asked afresh.
  EXPECT_EQ(1, gaveUpAfterTwoCycles("# other\n" + slow, std::string(40, 'a')));
}

}  // namespace
