// The command line and the cycle: every section of the configuration runs
// the same stages, announced by progress lines on standard output.
#include "driver.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "config.h"
#include "cpupath.h"
#include "errorlog.h"
#include "explainrun.h"
#include "privilege.h"
#include "recountrun.h"
#include "section.h"
#include "stopsignals.h"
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
  // -k: a section's fatal error is recorded, and the other sections run.
  bool keepGoing = false;
  // What the run does instead of its cycles: --help, --version, --explain,
  // --recount.
  enum class task { cycles, help, version, explain, recount };
  task what = task::cycles;
  // With --explain: the section (none: the first) and the lines to explain
  // (none: standard input's). With --recount: the section (none: all).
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
      {"-k, --keep-going", "after a fatal error in a section, run the"},
      {"", "other sections; exit with status 1 at the end"},
      {"--explain [LINE]...",
       "show what the first section's rules and templates"},
      {"", "make of each LINE (or of each line of standard"},
      {"", "input); write nothing"},
      {"--recount", "count each section's whole log again into its"},
      {"", "master list (and ratings), with today's templates"},
      {"", "and rules"},
      {"--section NAME", "with --explain or --recount, use section NAME"},
      {"--help", "print this help and exit"},
      {"--version", "print the version and exit"},
  };
  for (const auto& option : kMore) {
    std::printf("    %-28s%s\n", option[0], option[1]);
  }
  std::fflush(stdout);
}

// What the options that take no value set, read as they come.
struct switches {
  bool explain = false;
  bool recount = false;
};

// Takes "argument" when it is an option without a value; false when it is
// none of them.
bool takeSwitch(std::string_view argument, commandLine& options,
                switches& seen) {
  if (argument == "--explain") {
    seen.explain = true;
  } else if (argument == "--recount") {
    seen.recount = true;
  } else if (argument == "--check") {
    options.check = true;
  } else if (argument == "-v" || argument == "--verbose") {
    options.verbose = true;
  } else if (argument == "-k" || argument == "--keep-going") {
    options.keepGoing = true;
  } else {
    return false;
  }
  return true;
}

// Takes "argument" when it is an option with a value, and its value, the
// argument after it, even when that begins with "-"; false when it is no
// such option or has no value.
bool takeValue(std::string_view argument, std::string_view* value,
               commandLine& options) {
  const bool isConfig = argument == "-c" || argument == "--config";
  const bool isSleep = argument == "-s" || argument == "--sleep";
  const bool isSection = argument == "--section";
  if ((!isConfig && !isSleep && !isSection) || value == nullptr) return false;
  if (isConfig) {
    options.configPath = std::string(value->substr(0, kPathLength));
  } else if (isSection) {
    options.section = std::string(*value);
  } else {
    int32_t seconds = parseNumber(*value);
    options.sleepSeconds = seconds < 0 ? 0 : seconds;
    options.sleepGiven = true;
  }
  return true;
}

// The task of a command line read without a mistake, or false when its
// options do not go together: a check or a recount runs once, a check
// explains nothing, and only an explanation takes LINEs.
bool settleTask(commandLine& options, const switches& seen, bool optionsEnded) {
  if (options.check && (options.sleepGiven || seen.explain || seen.recount)) {
    return false;
  }
  if (seen.recount && (options.sleepGiven || seen.explain)) return false;
  if (seen.explain) {
    options.what = commandLine::task::explain;
    return true;
  }
  if (!options.lines.empty() || optionsEnded) return false;
  if (seen.recount) {
    options.what = commandLine::task::recount;
    return true;
  }
  return !options.section;
}

// Reads the options into "options". False on any usage mistake. A LINE (an
// argument that is no option, or any argument after "--") is taken only
// with --explain; --help and --version end the reading where they stand.
bool readCommandLine(int argc, char** argv, commandLine& options) {
  bool optionsEnded = false;
  switches seen;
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
    if (takeSwitch(argument, options, seen)) continue;
    std::string_view value;
    const bool hasValue = i + 1 < argc;
    if (hasValue) value = argv[i + 1];
    if (!takeValue(argument, hasValue ? &value : nullptr, options)) {
      return false;
    }
    ++i;
  }
  return settleTask(options, seen, optionsEnded);
}

// One section as a run takes it. With "verbose", a line of the scan's
// figures follows the clean-up; a section without a name is called
// "Section <number>" there.
void runSection(configFile& config, bool verbose, int number) {
  // The name goes with the settings at the clean-up.
  const std::string name = config.settings().name.empty()
                               ? "Section " + std::to_string(number)
                               : config.settings().name;
  const scanFigures figures = runSection(config, sectionMode::run, verbose);
  if (verbose) printLine(verboseLine(name, figures));
}

}  // namespace

namespace {

// Reads and runs the next section of "config"; false when none is left.
// With -k a fatal error of the section is recorded, "failed" is set and
// the caller goes on with the next; without it the error goes up.
bool runNextSection(configFile& config, const commandLine& options, int number,
                    bool& failed) {
  bool read = false;
  failed |= sectionFailed(config, options.keepGoing, [&] {
    if (config.readSection() != 1) return;
    read = true;
    signalsDuringSection during;
    runSection(config, options.verbose, number);
  });
  // A section that could not be read is still one.
  return read || config.moreToRead();
}

// The cycles over the configuration's sections until one cycle is done
// (without a sleep) or a stop signal came; then "ALL DONE", unless a
// section failed under -k: then the status is 1.
int runCycles(configFile& config, const commandLine& options) {
  // A reader of the progress lines that goes away (a "| head") must not end
  // the cycle between its commit and its pages; a progress line that cannot
  // be written is lost, nothing more.
  ::signal(SIGPIPE, SIG_IGN);
  handleStopSignals();
  bool failed = false;
  // Out of memory anywhere is reported, once the section's objects are
  // gone: nothing was committed that the commit record does not complete.
  try {
    bool stopping = false;
    while (!stopping) {
      config.open(options.configPath);
      // A cycle under -s fails or not by itself: a section that failed is
      // tried again in the next.
      failed = false;
      int number = 0;
      while (!stopping && runNextSection(config, options, ++number, failed)) {
        stopping = stopRequested();
      }
      config.close();
      if (stopping || options.sleepSeconds == 0) break;
      printLine("Sleeping for " + std::to_string(options.sleepSeconds) +
                " seconds...");
      stopping = !sleepFor(options.sleepSeconds);
    }
  } catch (const std::bad_alloc&) {
    throw fatalError{errorKind::outOfMemory, "", outOfMemoryMessage()};
  } catch (const fatalError& error) {
    if (error.kind != errorKind::stopped) throw;
    // Stopped while waiting for another run, before the section read
    // anything: the program ends as a stop between sections ends it.
    printLine(error.message);
    return 0;
  }
  if (failed) return 1;
  printLine("ALL DONE");
  return 0;
}

// The task the command line asks for. A fatal error is thrown up to
// runProgram.
int runTask(int argc, char** argv) {
  // The one configuration object lives from before the command line is
  // read to the end.
  configFile config;
  commandLine options;
  const char* program = argc > 0 ? argv[0] : "fragladder";
  if (!readCommandLine(argc, argv, options)) {
    printUsage(program);
    return 1;
  }
  // Root obeys only a configuration that no other user controls; one that
  // a single other user controls is run as that user, from here on. An
  // explanation writes nothing, its refusal not even ERROR.txt.
  if (options.what == commandLine::task::explain) setErrorFileWritten(false);
  if (options.what != commandLine::task::help &&
      options.what != commandLine::task::version) {
    runAsConfigOwner(options.configPath);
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
        return runExplain(config, options.configPath, options.section,
                          options.lines);
      } catch (const std::bad_alloc&) {
        throw fatalError{errorKind::outOfMemory, "",
                         "Out of memory while explaining a line"};
      }
    case commandLine::task::recount:
    case commandLine::task::cycles:
      break;
  }
  // A check writes nothing, ERROR.txt included: its errors go to standard
  // error and its report.
  if (options.check) setErrorFileWritten(false);
  // A FRAGLADDER_CPU that names no path, or one the processor lacks, ends
  // the run before any section.
  scanPath();
  if (options.what == commandLine::task::recount) {
    ::signal(SIGPIPE, SIG_IGN);
    return runRecount(config, options.configPath, options.section,
                      options.keepGoing);
  }
  if (options.check) {
    try {
      return runCheck(options.configPath);
    } catch (const std::bad_alloc&) {
      throw fatalError{errorKind::outOfMemory, "",
                       "Out of memory while checking the configuration"};
    }
  }
  return runCycles(config, options);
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
