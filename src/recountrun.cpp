// Counting sections' logs again from the command line. After a section's
// progress lines it prints, for instance:
//
//   Recounted Alpha: master list 289 players, 1,328 kills, 1,340 deaths
//   before; 270 players, 1,300 kills, 1,310 deaths now (one line)
//   Kept the daily list of Alpha (the log does not say where the day
//   began); its 12 new lines were credited to it (one line)
#include "recountrun.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "config.h"
#include "errorlog.h"
#include "section.h"
#include "textio.h"

namespace {

// What a master list's path names, to tell whether sections share it: the
// file's device and inode when it exists, else its absolute, normal path.
std::string listIdentity(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    return "inode " + std::to_string(info.st_dev) + ":" +
           std::to_string(info.st_ino);
  }
  std::error_code failed;
  const std::filesystem::path absolute =
      std::filesystem::absolute(path, failed);
  return "path " + (failed ? std::filesystem::path(path) : absolute)
                       .lexically_normal()
                       .string();
}

// A section as the recount plans it, before anything is written.
struct plannedSection {
  std::string name;   // as written in its header
  std::string shown;  // "[name]", or "section N"
  std::string list;   // the identity of its master list; empty: it fails
};

// Reads every section of "configPath" once. A section that cannot be read
// is planned without a list under "keepGoing", and is fatal without it.
std::vector<plannedSection> planSections(configFile& config,
                                         const std::string& configPath,
                                         bool keepGoing) {
  std::vector<plannedSection> planned;
  config.open(configPath);
  for (;;) {
    try {
      if (config.readSection() != 1) break;
      const configSettings& settings = config.settings();
      planned.push_back({settings.name,
                         settings.name.empty()
                             ? "section " + std::to_string(planned.size() + 1)
                             : "[" + settings.name + "]",
                         listIdentity(settings.List)});
    } catch (const fatalError&) {
      // It is reported when the recount reaches it.
      if (!keepGoing) throw;
      config.skipFailedSection();
      planned.push_back({config.settings().name, "", ""});
    }
    config.clear();
  }
  config.close();
  return planned;
}

// Refuses a recount of "section" alone when a section of another name
// shares a master list with it: the list would lose that section's kills.
void checkAlone(const std::vector<plannedSection>& planned,
                const std::string& configPath, const std::string& section) {
  bool found = false;
  for (const plannedSection& mine : planned) {
    if (mine.name != section) continue;
    found = true;
    for (const plannedSection& other : planned) {
      if (other.name == section || other.list.empty() ||
          other.list != mine.list) {
        continue;
      }
      throw fatalError{errorKind::sharedList, configPath,
                       "Cannot recount " + mine.shown +
                           " alone: its master "
                           "list is also that of " +
                           other.shown + "; recount every section"};
    }
  }
  if (!found) throw noSuchSection(configPath, section);
}

// "Alpha" for a section of that name, "Section 2" for the second section
// when it has none.
std::string sectionTitle(const configSettings& settings, int number) {
  return settings.name.empty() ? "Section " + std::to_string(number)
                               : settings.name;
}

std::string totalsText(const listTotals& totals) {
  return withCommas(totals.players) + " players, " + withCommas(totals.kills) +
         " kills, " + withCommas(totals.deaths) + " deaths";
}

// Recounts the section "config" holds, number "number", in "mode", and
// reports it.
void recountSection(configFile& config, sectionMode mode, int number) {
  const std::string title = sectionTitle(config.settings(), number);
  listTotals before;
  listTotals after;
  const scanFigures figures = runSection(
      config, mode, false, [&](sectionStage stage, const sectionState& state) {
        if (stage == sectionStage::lists) before = state.before;
        if (stage == sectionStage::standings) after = totalsOf(*state.master);
      });
  printLine("Recounted " + title + ": master list " + totalsText(before) +
            " before; " + totalsText(after) + " now");
  printLine("Kept the daily list of " + title +
            " (the log does not say where the day began); its " +
            withCommas(figures.newLines) +
            (figures.newLines == 1 ? " new line was" : " new lines were") +
            " credited to it");
}

}  // namespace

int runRecount(configFile& config, const std::string& configPath,
               const std::optional<std::string>& section, bool keepGoing) {
  // Which sections share a master list is settled before any is written.
  const std::vector<plannedSection> planned =
      planSections(config, configPath, keepGoing);
  if (section) checkAlone(planned, configPath, *section);
  std::set<std::string> rebuilt;  // the master lists this recount rebuilt
  bool failed = false;
  config.open(configPath);
  for (size_t index = 0;; ++index) {
    bool read = false;
    failed |= sectionFailed(config, keepGoing, [&] {
      if (config.readSection() != 1) return;
      read = true;
      if (section && config.settings().name != *section) {
        config.clear();
        return;
      }
      const bool first =
          index >= planned.size() || rebuilt.insert(planned[index].list).second;
      recountSection(config,
                     first ? sectionMode::recount : sectionMode::recountMore,
                     static_cast<int>(index) + 1);
    });
    if (!read && !config.moreToRead()) break;
  }
  config.close();
  if (failed) return 1;
  printLine("ALL DONE");
  return 0;
}
