// The command line and the cycle: every section of the configuration runs
// the same stages, announced by progress lines on standard output.
#include "driver.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "commit.h"
#include "config.h"
#include "errorlog.h"
#include "killmsg.h"
#include "namerules.h"
#include "players.h"
#include "report.h"
#include "rewrite.h"
#include "serverlog.h"

namespace {

struct commandLine {
  std::string configPath = "config.ini";
  int32_t sleepSeconds = 0;
};

void printUsage(const char* program) {
  std::printf(
      "Usage: %s [OPTION]...\n"
      "\n"
      "  Optional arguments are listed as follows:\n"
      "\n"
      "    -s NUM, --sleep NUM         sleep NUM seconds between checks\n"
      "    -c FILE, --config FILE      use FILE as configuration file\n"
      "\n",
      program);
  std::fflush(stdout);
}

// Reads the options into "options". False on any usage mistake.
bool readCommandLine(int argc, char** argv, commandLine& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.empty() || argument[0] != '-') return false;
    bool isConfig = argument == "-c" || argument == "--config";
    bool isSleep = argument == "-s" || argument == "--sleep";
    if (!isConfig && !isSleep) return false;
    // The next argument is the value, even when it begins with "-".
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    if (isConfig) {
      options.configPath = std::string(value.substr(0, kPathLength));
    } else {
      int32_t seconds = parseNumber(value);
      options.sleepSeconds = seconds < 0 ? 0 : seconds;
    }
  }
  return true;
}

// Takes the players that "names" ignores off "players", and merges the
// rows of aliases into their canonical names' rows.
void applyNames(const nameRules& names, playerList& players) {
  nameRules::matchSpace space;
  players.remapNames(
      [&](std::string_view name) { return names.nameFor(name, space); });
}

// One section: the eight stages, the commit of the data files, the clean-up.
void runSection(configFile& config) {
  const configSettings& settings = config.settings();
  // Before anything of the section is read: another run writing the same
  // files finishes first, and a commit that a killed run left is completed.
  sectionLock lock;
  lock.acquire({settings.List, settings.Daily, settings.Status,
                settings.HtmList, settings.HtmDaily});

  printLine("Reading the kill file message templates ... ");
  // The rules come first: a faulty rules file stops the section before any
  // of its other files is read or written.
  std::unique_ptr<rewriteRules> rules;
  if (!settings.Rewrite.empty()) {
    rules = std::make_unique<rewriteRules>(
        rewriteRules::readFile(settings.Rewrite));
  }
  // So do the name rules: which players to keep off the lists, and which
  // names are one player's.
  std::unique_ptr<nameRules> names;
  if (!settings.Ignore.empty() || !settings.Aliases.empty()) {
    names = std::make_unique<nameRules>();
    if (!settings.Ignore.empty()) names->readIgnore(settings.Ignore);
    if (!settings.Aliases.empty()) names->readAliases(settings.Aliases);
  }
  auto templates = std::make_unique<killMsg>(settings.Msg);

  printLine("Reading previous daily player list ... ");
  auto daily = std::make_unique<playerList>();
  daily->load(settings.Daily, settings.Expire);
  if (names) applyNames(*names, *daily);

  printLine("Reading master player list ... ");
  auto master = std::make_unique<playerList>();
  master->load(settings.List, settings.Expire);
  if (names) applyNames(*names, *master);

  printLine("Processing the server's log ... ");
  auto server = std::make_unique<serverLog>(settings.Log, settings.Status);
  server->process(*templates, *master, *daily, rules.get(), names.get());

  printLine("Processing master player list ... ");
  master->setMinimumKills(settings.MinKills);
  master->computeStandings(settings.List);

  printLine("Processing today's daily player list ...");
  daily->setMinimumKills(settings.DailyMinKills);
  daily->computeStandings(settings.Daily);

  // The section's data files are committed together: until the commit
  // record stands the old lists and the old status file stand, so a run that
  // dies earlier counts the same log lines again and loses nothing; after it
  // the next run completes the renames.
  commitFiles({&master->pendingFile(), &daily->pendingFile(),
               &server->pendingStatus()});

  // Both pages give the same time: when this section's files were written.
  const pageFacts facts{settings.name, settings.HtmList, settings.HtmDaily,
                        currentTime()};

  printLine("Writing master list html file ...");
  auto masterHtml = std::make_unique<htmlFormatter>(
      settings.ListTmpl, settings.HtmList, *master, facts);
  masterHtml->generate();

  printLine("Writing daily list html file ...");
  auto dailyHtml = std::make_unique<htmlFormatter>(
      settings.DailyTmpl, settings.HtmDaily, *daily, facts);
  dailyHtml->generate();

  printLine("Cleaning up ...");
  printLine("  delete kill msg");
  templates.reset();
  printLine("   delete master");
  master.reset();
  printLine("   delete daily");
  daily.reset();
  printLine("   delete server");
  server.reset();
  printLine("   delete masterHtml");
  masterHtml.reset();
  printLine("   delete dailyHtml");
  dailyHtml.reset();
  printLine("   delete config");
  config.clear();
}

// SIGTERM and SIGINT stop the program between sections: they stay blocked
// while a section runs, so that its files are always written and committed
// whole, and are looked for after each section and during the sleep.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

bool stopRequested() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGINT) == 1;
}

// Sleeps "seconds" seconds; false when a stop signal ended the sleep early.
bool sleepFor(int32_t seconds) {
  sigset_t signals = stopSignals();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec wait{
        static_cast<time_t>(whole.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole)
                .count())};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) return false;
    // Interrupted by another signal, or the time is up: look at the clock.
  }
}

}  // namespace

int runProgram(int argc, char** argv) {
  commandLine options;
  auto config = std::make_unique<configFile>();
  if (!readCommandLine(argc, argv, options)) {
    printUsage(argc > 0 ? argv[0] : "fragladder");
    return 1;
  }
  sigset_t signals = stopSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  bool stopping = false;
  while (!stopping) {
    config->open(options.configPath);
    while (!stopping && config->readSection() == 1) {
      runSection(*config);
      stopping = stopRequested();
    }
    config->close();
    if (stopping || options.sleepSeconds == 0) break;
    printLine("Sleeping for " + std::to_string(options.sleepSeconds) +
              " seconds...");
    stopping = !sleepFor(options.sleepSeconds);
  }
  printLine("ALL DONE");
  return 0;
}
