// The command line and the cycle: every section of the configuration runs
// the same stages, announced by progress lines on standard output.
#include "driver.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "commit.h"
#include "config.h"
#include "cpupath.h"
#include "errorlog.h"
#include "explain.h"
#include "folderlock.h"
#include "jsonlist.h"
#include "killmsg.h"
#include "namerules.h"
#include "players.h"
#include "rating.h"
#include "recover.h"
#include "report.h"
#include "rewrite.h"
#include "serverlog.h"
#include "textio.h"

#ifndef FRAGLADDER_VERSION
#define FRAGLADDER_VERSION "unknown"
#endif

namespace {

struct commandLine {
  std::string configPath = "config.ini";
  int32_t sleepSeconds = 0;
  bool sleepGiven = false;
  bool check = false;    // --check: check every section, write nothing
  bool verbose = false;  // -v: a line of figures after each section
  // What the run does instead of its cycles: --help, --version, --explain.
  enum class task { cycles, help, version, explain };
  task what = task::cycles;
  // With --explain: the section (none: the first) and the lines to explain
  // (none: standard input's).
  std::optional<std::string> section;
  std::vector<std::string> lines;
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

// The usage text, then every option that it leaves out.
void printHelp(const char* program) {
  printUsage(program);
  static const char* const kMore[][2] = {
      {"--check", "check every section as a run would; write nothing"},
      {"-v, --verbose", "after each section, one line of what it did"},
      {"--explain [LINE]...",
       "show what the first section's rules and templates"},
      {"", "make of each LINE (or of each line of standard"},
      {"", "input); write nothing"},
      {"--section NAME", "with --explain, use section NAME instead"},
      {"--help", "print this help and exit"},
      {"--version", "print the version and exit"},
  };
  for (const auto& option : kMore) {
    std::printf("    %-28s%s\n", option[0], option[1]);
  }
  std::fflush(stdout);
}

// The progress line of the stage in hand, for the out-of-memory message;
// before the first stage of a section, the configuration is read.
constexpr std::string_view kReadingConfiguration =
    "Reading the configuration file";
std::string_view currentStage = kReadingConfiguration;

// Prints the progress line of the stage that begins.
void beginStage(std::string_view line) {
  currentStage = line;
  printLine(line);
}

// "Out of memory while " and the stage in hand as a progress line names it,
// its first letter small and its dots left off.
std::string outOfMemoryMessage() {
  std::string_view stage = currentStage;
  while (!stage.empty() && (stage.back() == ' ' || stage.back() == '.')) {
    stage.remove_suffix(1);
  }
  std::string message = "Out of memory while ";
  message += stage;
  const size_t first = message.size() - stage.size();
  if (first < message.size() && message[first] >= 'A' &&
      message[first] <= 'Z') {
    message[first] = static_cast<char>(message[first] - 'A' + 'a');
  }
  return message;
}

// Reads the options into "options". False on any usage mistake. A LINE (an
// argument that is no option, or any argument after "--") is taken only
// with --explain; --help and --version end the reading where they stand.
bool readCommandLine(int argc, char** argv, commandLine& options) {
  bool optionsEnded = false;
  bool explain = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      options.lines.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help" || argument == "--version") {
      options.what = argument == "--help" ? commandLine::task::help
                                          : commandLine::task::version;
      return true;
    }
    if (argument == "--explain") {
      explain = true;
      continue;
    }
    if (argument == "--check") {
      options.check = true;
      continue;
    }
    if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
      continue;
    }
    bool isConfig = argument == "-c" || argument == "--config";
    bool isSleep = argument == "-s" || argument == "--sleep";
    bool isSection = argument == "--section";
    if (!isConfig && !isSleep && !isSection) return false;
    // The next argument is the value, even when it begins with "-".
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    if (isConfig) {
      options.configPath = std::string(value.substr(0, kPathLength));
    } else if (isSection) {
      options.section = std::string(value);
    } else {
      int32_t seconds = parseNumber(value);
      options.sleepSeconds = seconds < 0 ? 0 : seconds;
      options.sleepGiven = true;
    }
  }
  // A check runs once, and explains nothing.
  if (options.check && (options.sleepGiven || explain)) return false;
  if (explain) {
    options.what = commandLine::task::explain;
    return true;
  }
  return options.lines.empty() && !optionsEnded && !options.section;
}

// One section: the eight stages, the commit of the data files, the clean-up.
// With "verbose", a line of the scan's figures follows the clean-up; a
// section without a name is called "Section <number>" there.
void runSection(configFile& config, bool verbose, int number) {
  const configSettings& settings = config.settings();
  // Before anything of the section is read: another run writing the same
  // files finishes first, and a commit that a killed run left is completed.
  const std::vector<std::string> written = writtenFiles(settings);
  folderLock lock;
  lock.acquire(written);
  recoverKilledCommits(lock, written);

  beginStage("Reading the kill file message templates ... ");
  // The rules come first: a faulty rules file stops the section before any
  // of its other files is read or written.
  const sectionRules rules = readSectionRules(settings);
  const nameRules* names = rules.names.get();
  auto templates = std::make_unique<killMsg>(settings.Msg);

  beginStage("Reading previous daily player list ... ");
  auto daily = std::make_unique<playerList>();
  daily->load(settings.Daily, settings.Expire);
  if (names) applyNames(*names, *daily);

  beginStage("Reading master player list ... ");
  auto master = std::make_unique<playerList>();
  master->load(settings.List, settings.Expire);
  // The ratings go with the names as the list file holds them, before the
  // name rules merge any.
  const bool rated = !settings.Rating.empty();
  ratingFile ratings;
  if (rated) ratings.load(settings.Rating, *master);
  if (names) applyNames(*names, *master);

  beginStage("Processing the server's log ... ");
  auto server = std::make_unique<serverLog>(settings.Log, settings.Status);
  if (verbose) server->countNearMisses();
  server->rateKills(rated);
  server->process(*templates, *master, *daily, rules.rewrite.get(), names);

  beginStage("Processing master player list ... ");
  master->setMinimumKills(settings.MinKills);
  master->setRankByRating(ranksByRating(settings));
  master->computeStandings(settings.List);
  if (rated) ratings.stage(settings.Rating, *master);

  beginStage("Processing today's daily player list ...");
  daily->setMinimumKills(settings.DailyMinKills);
  // The daily list shows, and may be ordered by, its players' master
  // ratings.
  if (rated) ratingFile::copyRatings(*master, *daily);
  daily->setRankByRating(ranksByRating(settings));
  daily->computeStandings(settings.Daily);

  // The section's data files are committed together: until the commit
  // record stands the old lists and the old status file stand, so a run that
  // dies earlier counts the same log lines again and loses nothing; after it
  // the next run completes the renames.
  commitFiles({&master->pendingFile(), &daily->pendingFile(),
               &server->pendingStatus(), &ratings.pendingFile()});

  // Both pages give the same time: when this section's files were written.
  const pageFacts facts{settings.name, settings.HtmList, settings.HtmDaily,
                        currentTime(),
                        settings.NameEncoding.empty() ||
                                equalsFolded(settings.NameEncoding, "utf-8")
                            ? nameBytes::asTheyStand
                            : nameBytes::windows1252};

  beginStage("Writing master list html file ...");
  auto masterHtml = std::make_unique<htmlFormatter>(
      settings.ListTmpl, settings.HtmList, *master, facts);
  masterHtml->generate();

  beginStage("Writing daily list html file ...");
  auto dailyHtml = std::make_unique<htmlFormatter>(
      settings.DailyTmpl, settings.HtmDaily, *daily, facts);
  dailyHtml->generate();

  // The JSON documents show what the pages show, at the same time.
  const jsonFacts json{settings.name, facts.updated, rated};
  if (!settings.JsonList.empty()) {
    beginStage("Writing master list json file ...");
    jsonList(settings.JsonList, *master, json).generate();
  }
  if (!settings.JsonDaily.empty()) {
    beginStage("Writing daily list json file ...");
    jsonList(settings.JsonDaily, *daily, json).generate();
  }

  beginStage("Cleaning up ...");
  printLine("  delete kill msg");
  templates.reset();
  printLine("   delete master");
  master.reset();
  printLine("   delete daily");
  daily.reset();
  printLine("   delete server");
  const std::string figures =
      verbose ? verboseLine(settings.name.empty()
                                ? "Section " + std::to_string(number)
                                : settings.name,
                            server->figures())
              : std::string();
  server.reset();
  printLine("   delete masterHtml");
  masterHtml.reset();
  printLine("   delete dailyHtml");
  dailyHtml.reset();
  printLine("   delete config");
  config.clear();
  currentStage = kReadingConfiguration;
  if (verbose) printLine(figures);
}

// SIGTERM and SIGINT stop the program between sections. Outside a section
// they stay blocked and are looked for after each section and during the
// sleep. During a section the first one is only noted, so that the
// section's files are written and committed whole; a second one ends the
// program at once, as its default action does (a section waiting on a
// FIFO must not hold its locks for ever), and the commit keeps the files
// whole then as after any kill.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

volatile sig_atomic_t stopSignal = 0;  // the stop signal noted, or 0

extern "C" void noteStop(int number) {
  if (stopSignal != 0) {
    // Blocked while this handler runs: the default action follows at once.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  stopSignal = number;
}

void handleStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Lets stop signals in while a section runs.
class signalsDuringSection {
 public:
  signalsDuringSection() {
    sigset_t signals = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
  ~signalsDuringSection() {
    sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }
  signalsDuringSection(const signalsDuringSection&) = delete;
  signalsDuringSection& operator=(const signalsDuringSection&) = delete;
};

bool stopRequested() {
  if (stopSignal != 0) return true;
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

namespace {

// "count" and "thing", with an "s" unless the count is one.
std::string counted(size_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Opens the configuration and reads it up to the section that "options"
// names (the first without --section), which "config" then holds. No such
// section ends the program.
void readExplainedSection(configFile& config, const commandLine& options) {
  config.open(options.configPath);
  while (config.readSection() == 1) {
    if (!options.section || config.settings().name == *options.section) {
      return;
    }
    // Nothing of a section carries over to the next.
    config.clear();
  }
  throw fatalError{errorKind::noSection, options.configPath,
                   options.section ? "No section \"" + *options.section +
                                         "\" in " + options.configPath
                                   : "No section in " + options.configPath};
}

// The lines that open an explanation: the section and the files it reads.
std::string explainHeading(const configSettings& settings,
                           const rewriteRules* rules,
                           const killMsg& templates) {
  std::string heading = "Section: " + escapedText(settings.name) + "\n";
  if (rules != nullptr) {
    heading += "Rewrite rules: " + escapedText(settings.Rewrite) + ", " +
               counted(rules->size(), "rule") + "\n";
  }
  if (!settings.Ignore.empty()) {
    heading += "Ignore: " + escapedText(settings.Ignore) + "\n";
  }
  if (!settings.Aliases.empty()) {
    heading += "Aliases: " + escapedText(settings.Aliases) + "\n";
  }
  return heading + "Kill messages: " + escapedText(settings.Msg) + ", " +
         counted(templates.size(), "template");
}

// Explains "options.lines", or each line of standard input, with the rules
// and templates of the section that "options" names. Reads, writes nothing:
// no list, status file, page or ERROR.txt, and takes no lock.
int runExplain(configFile& config, const commandLine& options) {
  setErrorFileWritten(false);
  readExplainedSection(config, options);
  const configSettings& settings = config.settings();
  // Read as a run reads them, in the same order, with the same messages.
  const sectionRules rules = readSectionRules(settings);
  const killMsg templates(settings.Msg);
  // The file again, for the templates' line numbers; should it have changed
  // in between, the templates go unnumbered.
  std::string text;
  forEachPiece(settings.Msg, kPieceLength,
               [&text](std::string_view piece) { text.append(piece); });
  const lineExplainer explainer(templates, templateLines(text),
                                rules.rewrite.get(), rules.names.get());
  printLine(explainHeading(settings, rules.rewrite.get(), templates));

  // Each argument, or line of input, is read as the log's lines are: in
  // pieces, a piece without its newline.
  auto explainPieces = [&explainer](std::string_view given) {
    if (given.empty()) given = "\n";
    forEachPieceOf(given, kLogPieceLength, [&](std::string_view piece) {
      std::string said = explainer.explain(withoutNewline(piece));
      said.pop_back();
      printLine("");
      printLine(said);
    });
  };
  if (!options.lines.empty()) {
    for (const std::string& line : options.lines) explainPieces(line);
    return 0;
  }
  // Standard input is taken a piece at a time, as it comes: a line is
  // explained once it is complete, and no line is held longer than a piece.
  std::string piece;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    piece += static_cast<char>(c);
    if (c == '\n' || piece.size() == kLogPieceLength) {
      explainPieces(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) explainPieces(piece);
  return 0;
}

}  // namespace

namespace {

// The task the command line asks for. A fatal error is thrown up to
// runProgram.
int runTask(int argc, char** argv) {
  commandLine options;
  auto config = std::make_unique<configFile>();
  const char* program = argc > 0 ? argv[0] : "fragladder";
  if (!readCommandLine(argc, argv, options)) {
    printUsage(program);
    return 1;
  }
  switch (options.what) {
    case commandLine::task::help:
      printHelp(program);
      return 0;
    case commandLine::task::version:
      printLine("fragladder " FRAGLADDER_VERSION);
      return 0;
    case commandLine::task::explain:
      try {
        return runExplain(*config, options);
      } catch (const std::bad_alloc&) {
        throw fatalError{errorKind::outOfMemory, "",
                         "Out of memory while explaining a line"};
      }
    case commandLine::task::cycles:
      break;
  }
  // A FRAGLADDER_CPU that names no path, or one the processor lacks, ends
  // the run before any section.
  scanPath();
  if (options.check) {
    try {
      return runCheck(options.configPath);
    } catch (const std::bad_alloc&) {
      throw fatalError{errorKind::outOfMemory, "",
                       "Out of memory while checking the configuration"};
    }
  }
  // A reader of the progress lines that goes away (a "| head") must not end
  // the cycle between its commit and its pages; a progress line that cannot
  // be written is lost, nothing more.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals = stopSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  handleStopSignals();
  // Out of memory anywhere is reported, once the section's objects are
  // gone: nothing was committed that the commit record does not complete.
  try {
    bool stopping = false;
    while (!stopping) {
      config->open(options.configPath);
      int number = 0;
      while (!stopping && config->readSection() == 1) {
        {
          signalsDuringSection during;
          runSection(*config, options.verbose, ++number);
        }
        stopping = stopRequested();
      }
      config->close();
      if (stopping || options.sleepSeconds == 0) break;
      printLine("Sleeping for " + std::to_string(options.sleepSeconds) +
                " seconds...");
      stopping = !sleepFor(options.sleepSeconds);
    }
  } catch (const std::bad_alloc&) {
    throw fatalError{errorKind::outOfMemory, "", outOfMemoryMessage()};
  }
  printLine("ALL DONE");
  return 0;
}

}  // namespace

int runProgram(int argc, char** argv) {
  // Every fatal error ends the run here, once the objects of its section
  // are gone: what was committed stands, and a commit record left standing
  // is completed by the next run.
  try {
    return runTask(argc, argv);
  } catch (const fatalError& error) {
    reportFatal(error);
    return 1;
  }
}
