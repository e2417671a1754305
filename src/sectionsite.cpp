// The site's stages of a section. Without PlayerPages, PageSize, Awards and
// Webhook a section writes its two ladders as it always did, and no progress
// line of these is printed.
#include "sectionsite.h"

#include "awardspage.h"
#include "errorlog.h"
#include "playerdetails.h"
#include "webhook.h"

namespace {

// Takes the awards of the report's daily list alone, in their order; an empty list gives an empty
// vector.
std::vector<postedAward> postedAwards(const awardsReport& report, bool rated) {
  std::vector<postedAward> posted;
  for (const award& won : report.daily) {
    posted.push_back(
        {awardTitle(won, false), won.winner, awardScore(won, rated)});
  }
  return posted;
}

// The awards page's facts: the ladders linked from its folder.
awardsFacts awardsFactsOf(const configSettings& settings,
                          const pageFacts& facts) {
  return {settings.name,
          facts.updated,
          facts.rated,
          facts.names,
          linkFrom(settings.Awards, settings.HtmList),
          linkFrom(settings.Awards, settings.HtmDaily)};
}

}  // namespace

// Whether "pages" holds a value is decided here once, and the other methods test that instead of
// the setting.
sectionSite::sectionSite(const configSettings& settings, const pageFacts& facts)
    : settings(settings), facts(facts) {
  if (settings.PlayerPages.empty()) return;
  // With a database the pages show the last days, which every day moves.
  const std::string day = settings.Database.empty()
                              ? std::string()
                              : minuteStamp(facts.updated).substr(0, 11);
  // Trailing slashes go because ladderFacts strips them too and then adds exactly one before a
  // file name.
  const std::string folder = withoutTrailingSlashes(settings.PlayerPages);
  // Without a database "day" is empty, so the facts the pages get carry no date.
  pages.emplace(folder, settings.PlayerTmpl,
                playerPageFacts{
                    settings.name, linkBack(folder, settings.HtmList),
                    linkBack(folder, settings.HtmDaily),
                    std::string(kPlayerIndex), facts.rated, facts.names, day});
}

void sectionSite::assign(playerList& master) {
  if (pages) pages->assign(master);
}

// Works on a copy, so each ladder page gets links relative to its own path and the member "facts"
// stays as it was given.
pageFacts sectionSite::ladderFacts(const std::string& pagePath) const {
  pageFacts linked = facts;
  linked.pageSize = settings.PageSize;
  if (!pages) return linked;
  const std::string folder =
      linkFrom(pagePath, withoutTrailingSlashes(settings.PlayerPages)) + "/";
  linked.playerIndex = folder + std::string(kPlayerIndex);
  // The returned link function keeps a bare pointer into this object, so it must not be called
  // once the sectionSite is gone; "folder" is copied into it.
  const playerPages* written = &*pages;
  linked.playerLink = [written, folder](std::string_view name) {
    const std::string file = written->fileOf(name);
    // A player without a file gets an empty link, not one to the bare folder. With the folder
    // "players/" and the file "ann.html" the link is "players/ann.html".
    return file.empty() ? file : folder + file;
  };
  return linked;
}

// The post comes last because it carries the awards gathered before it. "begin" is called in a dry
// run too, so keeping its lines unprinted there is up to the caller.
void sectionSite::write(playerList& master, playerList& daily, bool dry,
                        const std::function<void(std::string_view)>& begin) {
  if (pages) {
    begin("Writing player pages ...");
    if (dry) {
      playerPages::checkFiles(settings.PlayerPages, settings.PlayerTmpl);
    } else if (settings.Database.empty()) {
      pages->write(master, {});
    } else {
      // The database holds this run's commit: the pages show what it
      // counted.
      databaseDetails details(settings.Database, facts.updated);
      pages->write(master, [&details](playerFigures& figures) {
        details.fill(figures);
      });
    }
  }
  // Stays empty without Awards, and the post is then built with no awards.
  std::vector<postedAward> posted;
  if (!settings.Awards.empty()) {
    begin("Writing the awards ...");
    if (dry) {
      checkAwardsFiles(settings.Awards, settings.AwardsTmpl);
    } else {
      posted = postedAwards(
          writeAwards(settings.Database, settings.Awards, settings.AwardsTmpl,
                      {facts.rated, settings.AwardMinKills},
                      awardsFactsOf(settings, facts)),
          facts.rated);
    }
  }
  if (settings.Webhook.empty()) return;
  begin("Writing the chat post ...");
  if (dry) {
    // A dry run builds no post body, so "daily" is not touched.
    checkPostWritable(settings.Webhook);
  } else {
    writePost(settings.Webhook,
              postBody(daily, {settings.name, settings.SiteUrl, posted}));
  }
}
