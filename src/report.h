// HTML reports: one page per player list, filled from a template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stagedfile.h"
#include "textio.h"
#include "webtext.h"

class playerList;

// The value a placeholder stands for: a player's, or the page's.
enum class tokenKind : uint8_t {
  name,
  rank,
  percent,
  kills,
  deaths,
  rating,       // the player's master rating, in whole points
  server,       // the section's name
  updated,      // the time of this run
  listPage,     // the master page's file name
  dailyPage,    // the daily page's file name
  players,      // how many players the page shows
  minKills,     // the page's minimum of kills, 0 without one
  playerPage,   // the link of the player's own page; empty without one
  playerIndex,  // the link of the index of player pages; empty without one
  ifRating,     // what follows, up to "</if>", only for a rated section
  ifPages,      // the same, only for a player with a page
  pageLinks,    // the links between the pages of a long list
};

// One placeholder of the template language and the kind of value it takes.
struct tokenEntry {
  std::string_view text;  // "<name>", "<rank>", ...
  tokenKind kind;
  // Replaced outside loop blocks too. A player's value is replaced inside
  // blocks only, so that templates written before the page's values came
  // render as they always did.
  bool anywhere;
};

// The placeholders, in the order in which they are compared.
constexpr size_t kTokenCount = 17;
extern const tokenEntry kTokenTable[kTokenCount];

// What the page's own placeholders stand for, the same on every line.
struct pageFacts {
  std::string server;       // the section's name, as written (not escaped)
  std::string listPage;     // the master page's path
  std::string dailyPage;    // the daily page's path
  std::time_t updated = 0;  // the time of this run
  // How the bytes of names that are no valid UTF-8 are written.
  nameBytes names = nameBytes::asTheyStand;
  // The section keeps ratings.
  bool rated = false;
  // The link from the page to the page of the player "name", empty when
  // that player has none; no function: no player pages.
  std::function<std::string(std::string_view name)> playerLink = {};
  // The link from the page to the index of the player pages.
  std::string playerIndex = {};
  // Rows a page shows at most, the rest on further pages beside it; 0: one
  // page of every row.
  int32_t pageSize = 0;
};

// A loop block keeps at most this many template pieces.
constexpr size_t kMaxBlockLines = 10;

// Writes one page from a template and a player list.
class htmlFormatter {
 public:
  // Opens "templatePath" for reading, checks that "outputPath" can be
  // written (creating it, empty, when it is missing) and keeps "players"
  // (not owned, its standings computed) and the values of "facts". Throws a
  // fatalError with "Cannot open <template>" (the page is not touched) or
  // "Cannot open <page> error=<errno>".
  htmlFormatter(const std::string& templatePath, const std::string& outputPath,
                playerList& players, const pageFacts& facts = {});
  ~htmlFormatter();
  htmlFormatter(const htmlFormatter&) = delete;  // owns its files
  htmlFormatter& operator=(const htmlFormatter&) = delete;
  // Reads "templatePath" to its end and finds out whether a page could be
  // staged at "outputPath" without creating or changing anything (see
  // couldStage): throws what the constructor or a read of the template
  // would throw when not.
  static void checkFiles(const std::string& templatePath,
                         const std::string& outputPath);

  // Renders the whole page and puts it in the place of the old one at once,
  // as the data files are replaced: a reader sees the old page or the new
  // one, never a part. A page that cannot be written whole is fatal,
  // "Error writing <page>", the old page untouched. True once the
  // template was read to its end; false, writing nothing, when the files
  // are not open (as on a second call).
  bool generate();

  // The path of page "number" (from 1) of the list whose first page is
  // "path": "path" itself, then "-2", "-3", ... before its extension
  // ("daily.html", "daily-2.html").
  static std::string pagePath(const std::string& path, int32_t number);

 private:
  // The part of a template that generate reads at once: a piece outside
  // blocks, or a block's lines.
  struct templatePart {
    bool block = false;
    std::vector<std::string> lines;
  };
  // Reads the template's parts to its end, in order.
  std::vector<templatePart> readParts();
  // Renders the pages of "pageSize" rows and puts each in place as
  // generate puts the one page; removes pages beyond the last that an
  // earlier, longer list left.
  void generatePages();
  // Appends the links between the pages to "expansion", the page in hand
  // marked, as a short run around it with the first and the last.
  void appendPageLinks(std::string& expansion) const;
  // Appends the expansion of "line" to "expansion": in a block ("inBlock")
  // every placeholder, with the values of the player under the list's
  // cursor; outside a block only the page's own. Values are appended and
  // never scanned again; names are HTML-escaped.
  void expandLine(std::string_view line, bool inBlock, std::string& expansion);
  // Whether "<if pages>" holds: the section has player pages and, in a
  // block, the player under the cursor has one.
  bool hasPage(bool inBlock) const;
  // Appends the value of the page's own placeholder "kind" to "expansion".
  void appendPageValue(tokenKind kind, std::string& expansion) const;
  // Appends what a conditional whose text begins at "inner" of "line" keeps
  // ("holds": all of it, else nothing), and returns where the line goes on
  // after its "</if>".
  size_t expandCondition(std::string_view line, size_t inner, bool holds,
                         bool inBlock, std::string& expansion);
  // Adds "text" to the page.
  void write(std::string_view text);

  pieceReader templateFile;
  stagedFile page;
  playerList& players;
  // The page's own values, ready to write: escaped where they are text.
  struct {
    std::string server;
    std::string updated;
    std::string listPage;
    std::string dailyPage;
    std::string players;
    std::string minKills;
    std::string playerIndex;
  } pageValues;
  nameBytes names;
  bool rated;
  std::function<std::string(std::string_view)> playerLink;
  int32_t pageSize;
  int32_t pageCount = 1;
  int32_t pageInHand = 0;  // from 0, while the pages are rendered
  std::string outputPath;
};
