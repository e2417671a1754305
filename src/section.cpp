// The stages of one section, for a run and for a dry run (the check): the
// only place that knows their order.
//
// A run prints one progress line per stage and a clean-up line per object:
//
//   Reading the kill file message templates ...
//   Reading previous daily player list ...
//   Reading master player list ...
//   Processing the server's log ...
//   Processing master player list ...
//   Processing today's daily player list ...
//   Writing master list html file ...
//   Writing daily list html file ...
//   Cleaning up ...
//     delete kill msg
//      delete master
//      ...
//
// (the first five end in a space after the dots; JSON documents add their
// own lines before the clean-up).
#include "section.h"

#include <sys/stat.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "awards.h"
#include "commit.h"
#include "errorlog.h"
#include "folderlock.h"
#include "jsonlist.h"
#include "playerpages.h"
#include "recover.h"
#include "report.h"
#include "sectionsite.h"
#include "statusfile.h"
#include "textio.h"

namespace {

// The progress line of the stage in hand, for the out-of-memory message;
// before the first stage of a section, the configuration is read.
constexpr std::string_view kReadingConfiguration =
    "Reading the configuration file";
std::string_view stageInHand = kReadingConfiguration;

// One section's stages over the objects they make.
class sectionPipeline {
 public:
  sectionPipeline(const configSettings& settings, sectionMode mode,
                  bool countNearMisses, const stageWatcher& watch)
      : state(settings),
        settings(settings),
        dry(mode == sectionMode::dryRun),
        recount(mode == sectionMode::recount ||
                mode == sectionMode::recountMore),
        onto(mode == sectionMode::recountMore),
        nearMisses(countNearMisses || dry),
        watch(watch) {}

  // Every stage in order, the commit between the standings and the pages.
  void run() {
    readTemplates();
    readLists();
    scanLog();
    rankLists();
    commit();
    writePages();
  }
  // The run's clean-up lines, each object going after its line; then the
  // settings of "config".
  void cleanUp(configFile& config);
  scanFigures figures() const {
    if (state.set) return state.set->figures();
    return state.server ? state.server->figures() : scanFigures();
  }

 private:
  // Prints the progress line of the stage that begins, in a run.
  void begin(std::string_view line) {
    stageInHand = line;
    if (!dry) printLine(line);
  }
  void finished(sectionStage stage) const {
    if (watch) watch(stage, state);
  }
  bool rated() const { return !settings.Rating.empty(); }

  void readTemplates();
  void readLists();
  void readMasterList(const nameRules* names);
  void scanLog();
  void scanLogSet();
  void rankLists();
  void commit();
  void writePages();
  void writeDocuments(const pageFacts& facts);

  sectionState state;
  const configSettings& settings;
  const bool dry;
  const bool recount;
  const bool onto;  // a recount onto what earlier sections rebuilt
  const bool nearMisses;
  const stageWatcher& watch;
};

void sectionPipeline::readTemplates() {
  begin("Reading the kill file message templates ... ");
  // The rules come first: a faulty rules file stops the section before any
  // of its other files is read or written.
  state.rules = readSectionRules(settings);
  state.templates = std::make_unique<killMsg>(settings.Msg);
  finished(sectionStage::templates);
}

void sectionPipeline::readLists() {
  const nameRules* names = state.rules.names.get();
  begin("Reading previous daily player list ... ");
  state.daily = std::make_unique<playerList>();
  state.daily->load(settings.Daily, settings.Expire);
  if (names) applyNames(*names, *state.daily);

  begin("Reading master player list ... ");
  readMasterList(names);
  finished(sectionStage::lists);
}

void sectionPipeline::readMasterList(const nameRules* names) {
  state.master = std::make_unique<playerList>();
  if (recount) {
    // The list as it was, for its totals and its players' last-seen times.
    state.previous = std::make_unique<playerList>();
    state.previous->load(settings.List, settings.Expire);
    state.before = totalsOf(*state.previous);
    if (names) applyNames(*names, *state.previous);
    // A recount from the top starts from nothing, ratings included.
    if (!onto) return;
  }
  state.master->load(settings.List, settings.Expire);
  // The ratings go with the names as the list file holds them, before the
  // name rules merge any.
  if (rated()) state.ratings.load(settings.Rating, *state.master);
  if (names) applyNames(*names, *state.master);
}

namespace {

// A recount counts the whole log again: into a database that holds some of
// its lines, it would count them twice. Without one it makes none: the
// next run starts it.
void refuseRecountedDatabase(const std::string& path) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return;
  throw fatalError{errorKind::database, path,
                   "Cannot use database " + path +
                       ": a recount would count its lines twice; move it "
                       "aside, and the next run starts it anew"};
}

// What the log "path" is when it exists and is no regular file, as in "a
// FIFO (named pipe)"; empty otherwise.
std::string irregularFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  if (S_ISFIFO(info.st_mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  // A folder is refused by the scan as a run refuses it.
  return "";
}

// The encoding the section's LogEncoding names; automatic without one. The
// configuration has refused one that names no encoding.
logEncoding logEncodingOf(const configSettings& settings) {
  logEncoding encoding = logEncoding::automatic;
  encodingNamed(settings.LogEncoding, encoding);
  return encoding;
}

}  // namespace

void sectionPipeline::scanLog() {
  begin("Processing the server's log ... ");
  if (!settings.Logs.empty()) {
    scanLogSet();
    return;
  }
  if (dry) state.logUnread = irregularFile(settings.Log);
  if (!state.logUnread.empty()) {
    myLog::checkWritable(settings.Status);
    finished(sectionStage::scan);
    return;
  }
  state.server = std::make_unique<serverLog>(settings.Log, settings.Status,
                                             logEncodingOf(settings));
  // A dry run reads the status file only: a missing one is not created.
  if (dry) state.server->checkOnly();
  if (nearMisses) state.server->countNearMisses();
  state.server->rateKills(rated());
  if (!settings.Database.empty() && !recount) {
    state.tally = std::make_unique<killTally>();
    state.server->tallyKills(state.tally.get());
  }
  if (recount) {
    refuseRecountedDatabase(settings.Database);
    state.server->recount(*state.templates, *state.master, *state.daily,
                          *state.previous, state.rules.rewrite.get(),
                          state.rules.names.get());
  } else {
    state.server->process(*state.templates, *state.master, *state.daily,
                          state.rules.rewrite.get(), state.rules.names.get());
  }
  if (dry) myLog::checkWritable(settings.Status);
  finished(sectionStage::scan);
}

void sectionPipeline::scanLogSet() {
  if (recount) {
    throw fatalError{errorKind::cannotRead, settings.Status,
                     "Cannot recount the log set of " +
                         (settings.name.empty() ? std::string("a section")
                                                : "[" + settings.name + "]") +
                         ": a recount reads one Log"};
  }
  state.set = std::make_unique<logSet>(
      logPatterns(settings.Logs), settings.Status, logEncodingOf(settings));
  if (dry) state.set->checkOnly();
  if (nearMisses) state.set->countNearMisses();
  state.set->rateKills(rated());
  if (!settings.Database.empty()) {
    state.tally = std::make_unique<killTally>();
    state.set->tallyKills(state.tally.get());
  }
  state.set->process(*state.templates, *state.master, *state.daily,
                     state.rules.rewrite.get(), state.rules.names.get());
  finished(sectionStage::scan);
}

void sectionPipeline::rankLists() {
  playerList& master = *state.master;
  playerList& daily = *state.daily;
  begin("Processing master player list ... ");
  master.setMinimumKills(settings.MinKills);
  master.setRankByRating(ranksByRating(settings));
  if (dry) {
    playerList::checkWritable(settings.List);
    if (rated()) ratingFile::checkWritable(settings.Rating);
  } else {
    master.computeStandings(settings.List);
    if (rated()) state.ratings.stage(settings.Rating, master);
  }

  begin("Processing today's daily player list ...");
  daily.setMinimumKills(settings.DailyMinKills);
  // The daily list shows, and may be ordered by, its players' master
  // ratings.
  if (rated()) ratingFile::copyRatings(master, daily);
  daily.setRankByRating(ranksByRating(settings));
  if (dry) {
    playerList::checkWritable(settings.Daily);
  } else {
    daily.computeStandings(settings.Daily);
  }
  finished(sectionStage::standings);
}

void sectionPipeline::commit() {
  if (dry) return;
  // The section's data files are committed together: until the commit
  // record stands the old lists and the old status file stand, so a run that
  // dies earlier counts the same log lines again and loses nothing; after it
  // the next run completes the renames.
  stagedFile noMemory;
  const std::initializer_list<stagedFile*> files = {
      &state.master->pendingFile(), &state.daily->pendingFile(),
      state.set ? &state.set->pendingStatus() : &state.server->pendingStatus(),
      &state.ratings.pendingFile(),
      state.rules.rewrite ? &state.rules.rewrite->pendingMemory() : &noMemory};
  if (!state.tally) {
    commitFiles(files);
    finished(sectionStage::commit);
    return;
  }
  // The database's transaction is the commit point: it is opened, and a
  // database that a run cannot use ends the section, before anything is
  // written.
  state.database = std::make_unique<sectionDatabase>(settings.Database);
  sectionDatabase& database = *state.database;
  database.add(*state.tally, *state.master,
               {currentTime(), settings.Expire, rated()});
  const pathInFolder& place = database.place();
  commitFiles(files, {place.folder(), place.folderPath(), place.name(),
                      [&](const std::string& generation) {
                        database.commit(generation);
                      }});
  finished(sectionStage::commit);
}

void sectionPipeline::writePages() {
  // Both pages give the same time: when this section's files were written.
  const pageFacts facts{settings.name,
                        settings.HtmList,
                        settings.HtmDaily,
                        currentTime(),
                        settings.NameEncoding.empty() ||
                                equalsFolded(settings.NameEncoding, "utf-8")
                            ? nameBytes::asTheyStand
                            : nameBytes::windows1252,
                        rated()};
  sectionSite site(settings, facts);
  if (!dry) site.assign(*state.master);
  const std::pair<const std::string*, const std::string*> pages[] = {
      {&settings.ListTmpl, &settings.HtmList},
      {&settings.DailyTmpl, &settings.HtmDaily}};
  for (const auto& [templatePath, pagePath] : pages) {
    const bool masterPage = pagePath == &settings.HtmList;
    begin(masterPage ? "Writing master list html file ..."
                     : "Writing daily list html file ...");
    if (dry) {
      htmlFormatter::checkFiles(*templatePath, *pagePath);
      continue;
    }
    htmlFormatter(*templatePath, *pagePath,
                  masterPage ? *state.master : *state.daily,
                  site.ladderFacts(*pagePath))
        .generate();
  }
  writeDocuments(facts);
  site.write(*state.master, *state.daily, dry,
             [this](std::string_view line) { begin(line); });
  finished(sectionStage::pages);
}

// The JSON documents show what the pages show, at the same time.
void sectionPipeline::writeDocuments(const pageFacts& facts) {
  jsonFacts json{settings.name, facts.updated, rated()};
  playerFeats feats;
  if (state.database &&
      !(settings.JsonList.empty() && settings.JsonDaily.empty())) {
    feats = state.database->feats();
    json.feats = &feats;
  }
  const std::pair<const std::string*, playerList*> documents[] = {
      {&settings.JsonList, state.master.get()},
      {&settings.JsonDaily, state.daily.get()}};
  for (const auto& [path, players] : documents) {
    if (path->empty()) continue;
    begin(players == state.master.get() ? "Writing master list json file ..."
                                        : "Writing daily list json file ...");
    if (dry) {
      jsonList::checkWritable(*path);
    } else {
      jsonList(*path, *players, json).generate();
    }
  }
}

void sectionPipeline::cleanUp(configFile& config) {
  state.previous.reset();
  begin("Cleaning up ...");
  printLine("  delete kill msg");
  state.templates.reset();
  printLine("   delete master");
  state.master.reset();
  printLine("   delete daily");
  state.daily.reset();
  printLine("   delete server");
  state.server.reset();
  state.set.reset();
  state.database.reset();
  state.tally.reset();
  // The pages' formatters went when their pages were written.
  printLine("   delete masterHtml");
  printLine("   delete dailyHtml");
  printLine("   delete config");
  config.clear();
  stageInHand = kReadingConfiguration;
}

}  // namespace

scanFigures runSection(configFile& config, sectionMode mode,
                       bool countNearMisses, const stageWatcher& watch) {
  const configSettings& settings = config.settings();
  sectionPipeline section(settings, mode, countNearMisses, watch);
  if (mode == sectionMode::dryRun) {
    section.run();
    stageInHand = kReadingConfiguration;
    return section.figures();
  }
  // Before anything of the section is read: another run writing the same
  // files finishes first, then a commit that a killed run left is
  // completed (or undone), so that the stages read the files it meant.
  const std::vector<std::string> written = writtenFiles(settings);
  folderLock lock;
  lock.acquire(written);
  recoverKilledCommits(lock, written, committedGeneration);
  section.run();
  scanFigures figures = section.figures();
  section.cleanUp(config);
  return figures;
}

bool sectionFailed(configFile& config, bool keepGoing,
                   const std::function<void()>& action) {
  std::optional<fatalError> failure;
  try {
    action();
    return false;
  } catch (const fatalError& error) {
    // A stop is no failure of the section: the run ends on it.
    if (!keepGoing || error.kind == errorKind::stopped) throw;
    failure = error;
  } catch (const std::bad_alloc&) {
    if (!keepGoing) throw;
    failure = fatalError{errorKind::outOfMemory, "", outOfMemoryMessage()};
  }
  stageInHand = kReadingConfiguration;
  reportFatal(*failure);
  config.skipFailedSection();
  config.clear();
  return true;
}

fatalError noSuchSection(const std::string& configPath,
                         const std::string& section) {
  return {errorKind::noSection, configPath,
          "No section \"" + section + "\" in " + configPath};
}

std::string outOfMemoryMessage() {
  std::string_view stage = stageInHand;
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

std::string verboseLine(const std::string& section,
                        const scanFigures& figures) {
  return section + ": " + withCommas(figures.newLines) + " new lines, " +
         withCommas(figures.kills) + " kills, " +
         withCommas(figures.deathsOnly) + " deaths only, " +
         withCommas(figures.newPlayers) + " new players, " +
         withCommas(figures.dropped) + " dropped by rules, " +
         withCommas(figures.notCredited) + " not credited";
}

listTotals totalsOf(const playerList& players) {
  listTotals totals;
  for (const playerRecord* record = players.first(); record != nullptr;
       record = record->next) {
    ++totals.players;
    totals.kills += record->kills;
    totals.deaths += record->deaths;
  }
  return totals;
}

std::vector<std::string> writtenFiles(const configSettings& settings) {
  std::vector<std::string> written = {settings.List, settings.Daily,
                                      settings.Status, settings.HtmList,
                                      settings.HtmDaily};
  for (const std::string* optional :
       {&settings.JsonList, &settings.JsonDaily, &settings.Rating,
        &settings.Webhook, &settings.Database}) {
    if (!optional->empty()) written.push_back(*optional);
  }
  // The player pages' own data files; the pages go with them.
  if (!settings.PlayerPages.empty()) {
    written.push_back(settings.PlayerPages + "/" + std::string(kPageDigests));
    written.push_back(settings.PlayerPages + "/" + std::string(kPlayerIndex));
  }
  if (!settings.Awards.empty()) {
    written.push_back(settings.Awards);
    written.push_back(awardsJsonPath(settings.Awards));
  }
  // Rules with memory keep it beside the status file.
  if (!settings.Rewrite.empty()) written.push_back(settings.Status + ".memory");
  return written;
}

sectionRules readSectionRules(const configSettings& settings) {
  sectionRules rules;
  if (!settings.Rewrite.empty()) {
    rules.rewrite = std::make_unique<rewriteRules>(
        rewriteRules::readFile(settings.Rewrite));
  }
  if (!settings.Ignore.empty() || !settings.Aliases.empty()) {
    rules.names = std::make_unique<nameRules>();
    if (!settings.Ignore.empty()) rules.names->readIgnore(settings.Ignore);
    if (!settings.Aliases.empty()) rules.names->readAliases(settings.Aliases);
  }
  return rules;
}

namespace {

// The verdicts of the ignore patterns on the lists' names, kept for the
// cycles of one process (a service under -s) while the rules read the same
// texts: a quiet cycle asks the patterns about no name they were asked
// before. A name is kept as it stands (a spelling in other capitals is
// asked once more). Bounded: past kKeptNames names, it starts afresh.
constexpr size_t kKeptNames = 4 * 1024 * 1024;
struct textHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};
using verdictsByName =
    std::unordered_map<std::string, bool, textHash, std::equal_to<>>;
struct keptVerdicts {
  // Rules texts -> name -> whether the name is ignored.
  std::unordered_map<std::string, verdictsByName> byRules;
  size_t names = 0;
};
keptVerdicts& kept() {
  static keptVerdicts verdicts;
  return verdicts;
}

}  // namespace

void applyNames(const nameRules& names, playerList& players) {
  nameRules::matchSpace space;
  if (!names.ignoresAny()) {
    players.remapNames(
        [&](std::string_view name) { return names.nameFor(name, space); });
    return;
  }
  keptVerdicts& memory = kept();
  if (memory.names > kKeptNames) memory = keptVerdicts();
  verdictsByName& verdicts = memory.byRules[names.textKey()];
  players.remapNames(
      [&](std::string_view name) -> std::optional<std::string_view> {
        auto known = verdicts.find(name);
        if (known == verdicts.end()) {
          known =
              verdicts.emplace(std::string(name), names.isIgnored(name, space))
                  .first;
          ++memory.names;
        }
        if (known->second) return std::nullopt;
        return names.canonical(name);
      });
}
