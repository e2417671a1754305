// The HTML template formatter. A template is any text file; it is copied to
// the page piece by piece (a piece is the rest of a line, newline included,
// but at most 99 characters), except for loop blocks:
//
//   <table>
//   <loop>
//   <tr><td><rank></td><td><name></td><td><percent>%</td></tr>
//   </loop>
//   </table>
//
// A piece that begins with "<loop>" (any case) opens a block and is dropped
// whole; the pieces up to one that begins with "</loop>" (dropped whole too),
// the template's end, or the 10th stored piece are the block's lines. They
// are written once per player shown, in list order, with "<name>", "<rank>",
// "<percent>", "<kill>", "<death>" and "<rating>" (any case) replaced by the
// player's values; a rating is the master list's, in whole points (a half
// away from zero), 1000 for every player of a section without ratings. On a
// list that shows no player a block is written once, with an empty name and
// zeros.
//
// The page's own placeholders are replaced everywhere, inside blocks and out:
//
//   <title><server> ladder</title>
//   <p>Updated <updated>. <a href="<dailypage>">Today</a></p>
//
// "<server>" is the section's name, "<updated>" the time of the run with its
// zone ("Dec 15 2026 20:15 CET"), "<listpage>" and "<dailypage>" the file
// names of the two pages, without their folders, "<players>" how many players
// the page shows and "<minkills>" the fewest kills it asks of them (0 for no
// minimum). A placeholder cut by the end of a piece is not replaced.
//
// A section with player pages gives each row a link to its player's page,
// "<playerpage>" in a block, and "<playerindex>" anywhere, the link of the
// index of names that a page's search reads; both are empty without them.
// "<if rating>" keeps what follows it on its line, up to "</if>", only when
// the section keeps ratings, "<if pages>" only when it has player pages (in
// a block: when the row's player has a page):
//
//   <tr><td><a href="<playerpage>"><name></a></td><if
//   rating><td><rating></td></if></tr>
#include "report.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commit.h"
#include "errorlog.h"
#include "players.h"
#include "rating.h"

const tokenEntry kTokenTable[kTokenCount] = {
    {"<name>", tokenKind::name, false},
    {"<rank>", tokenKind::rank, false},
    {"<percent>", tokenKind::percent, false},
    {"<kill>", tokenKind::kills, false},
    {"<death>", tokenKind::deaths, false},
    {"<rating>", tokenKind::rating, false},
    {"<server>", tokenKind::server, true},
    {"<updated>", tokenKind::updated, true},
    {"<listpage>", tokenKind::listPage, true},
    {"<dailypage>", tokenKind::dailyPage, true},
    {"<players>", tokenKind::players, true},
    {"<minkills>", tokenKind::minKills, true},
    {"<playerpage>", tokenKind::playerPage, false},
    {"<playerindex>", tokenKind::playerIndex, true},
    {"<if rating>", tokenKind::ifRating, true},
    {"<if pages>", tokenKind::ifPages, true},
    {"<pagelinks>", tokenKind::pageLinks, true},
};

namespace {

constexpr std::string_view kLoopOpen = "<loop>";
constexpr std::string_view kLoopClose = "</loop>";
constexpr std::string_view kIfClose = "</if>";

// True when "piece" begins with "marker", compared without regard to case.
bool beginsWith(std::string_view piece, std::string_view marker) {
  return piece.size() >= marker.size() &&
         equalsFolded(piece.substr(0, marker.size()), marker);
}

// Where "closing" begins in "line" from "from" on, any case; npos for none.
size_t findFolded(std::string_view line, size_t from,
                  std::string_view closing) {
  for (size_t at = line.find('<', from); at != std::string_view::npos;
       at = line.find('<', at + 1)) {
    if (beginsWith(line.substr(at), closing)) return at;
  }
  return std::string_view::npos;
}

// The token that "text" begins with, or none; outside a loop block only the
// tokens that may stand anywhere.
const tokenEntry* tokenAt(std::string_view text, bool inBlock) {
  for (const tokenEntry& token : kTokenTable) {
    if (!inBlock && !token.anywhere) continue;
    if (beginsWith(text, token.text)) return &token;
  }
  return nullptr;
}

// The file name of "path", without its folders: the pages link to each other
// from one folder.
std::string_view fileNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void appendInteger(int32_t value, std::string& out) {
  char text[16];  // "%d" of a 32-bit integer takes at most 11 characters
  int length = std::snprintf(text, sizeof text, "%d", value);
  out.append(text, static_cast<size_t>(length));
}

void appendPercent(double value, std::string& out) {
  char text[400];  // "%.2f" of the largest double takes 312 characters
  int length = std::snprintf(text, sizeof text, "%.2f", value);
  out.append(text, static_cast<size_t>(length));
}

fatalError unreadableTemplate(const std::string& path) {
  return {errorKind::cannotRead, path, "Cannot open " + path};
}

// "Cannot open <page> error=<errno>", errno telling why.
fatalError unwritablePage(const std::string& path) {
  const int error = errno;
  return {errorKind::cannotWrite, path,
          "Cannot open " + path + " error=" + std::to_string(error)};
}

}  // namespace

htmlFormatter::htmlFormatter(const std::string& templatePath,
                             const std::string& outputPath, playerList& players,
                             const pageFacts& facts)
    : players(players),
      names(facts.names),
      rated(facts.rated),
      playerLink(facts.playerLink),
      pageSize(facts.pageSize),
      outputPath(outputPath) {
  // The section's name and the paths come from the configuration file,
  // which anybody who can write it fills: they are text, never markup.
  appendHtml(facts.server, nameBytes::asTheyStand, pageValues.server);
  pageValues.updated = zonedMinuteStamp(facts.updated);
  appendHtml(fileNameOf(facts.listPage), nameBytes::asTheyStand,
             pageValues.listPage);
  appendHtml(fileNameOf(facts.dailyPage), nameBytes::asTheyStand,
             pageValues.dailyPage);
  // The players shown are counted once, by the walk the blocks take.
  int32_t shown = 0;
  players.rewind();
  if (players.onPlayer()) {
    do {
      ++shown;
    } while (players.advance());
  }
  appendInteger(shown, pageValues.players);
  if (pageSize > 0 && shown > pageSize) {
    pageCount = (shown + pageSize - 1) / pageSize;
  }
  appendInteger(players.minimumShown(), pageValues.minKills);
  appendHtmlAttribute(facts.playerIndex, nameBytes::asTheyStand,
                      pageValues.playerIndex);
  if (!templateFile.open(templatePath)) throw unreadableTemplate(templatePath);
  if (!page.stage(outputPath, std::string())) throw unwritablePage(outputPath);
}

htmlFormatter::~htmlFormatter() = default;

void htmlFormatter::checkFiles(const std::string& templatePath,
                               const std::string& outputPath) {
  if (!forEachPiece(templatePath, kPieceLength, [](std::string_view) {})) {
    throw unreadableTemplate(templatePath);
  }
  if (!couldStage(outputPath)) throw unwritablePage(outputPath);
}

bool htmlFormatter::generate() {
  if (!templateFile.isOpen() || !page.isStaged()) return false;
  if (pageSize > 0) {
    generatePages();
    return true;
  }
  std::array<std::string, kMaxBlockLines> block;
  std::string expansion;
  std::string_view piece;
  while (templateFile.next(kPieceLength, piece)) {
    if (!beginsWith(piece, kLoopOpen)) {
      expansion.clear();
      expandLine(piece, false, expansion);
      write(expansion);
      continue;
    }
    // The "<loop>" piece is dropped, with whatever follows the marker.
    size_t stored = 0;
    while (stored < kMaxBlockLines && templateFile.next(kPieceLength, piece)) {
      if (beginsWith(piece, kLoopClose)) break;
      block[stored++].assign(piece);
    }
    // A block completed by its 10th line leaves what follows, its "</loop>"
    // included, to this loop, which copies it as plain text.
    players.rewind();
    do {
      for (size_t i = 0; i < stored; ++i) {
        expansion.clear();
        expandLine(block[i], true, expansion);
        write(expansion);
      }
    } while (players.advance());
  }
  templateFile.close();
  // The page is on disk, whole, when this returns: a later stage that ends
  // the program leaves it complete.
  commitFiles({&page});
  return true;
}

void htmlFormatter::expandLine(std::string_view line, bool inBlock,
                               std::string& expansion) {
  size_t position = 0;
  while (position < line.size()) {
    size_t open = line.find('<', position);
    if (open == std::string_view::npos) {
      expansion.append(line.substr(position));
      return;
    }
    expansion.append(line.substr(position, open - position));
    const tokenEntry* match = tokenAt(line.substr(open), inBlock);
    if (match == nullptr) {
      expansion += '<';
      position = open + 1;
      continue;
    }
    switch (match->kind) {
      case tokenKind::name:
        // Names come from the game server's log and any player picks one:
        // they are written as text, never as markup.
        appendHtml(players.currentName(), names, expansion);
        break;
      case tokenKind::rank:
        appendInteger(players.currentRank(), expansion);
        break;
      case tokenKind::percent:
        appendPercent(players.currentPercent(), expansion);
        break;
      case tokenKind::kills:
        appendInteger(players.currentKills(), expansion);
        break;
      case tokenKind::deaths:
        appendInteger(players.currentDeaths(), expansion);
        break;
      case tokenKind::rating:
        appendInteger(wholePoints(players.currentRating()), expansion);
        break;
      case tokenKind::playerPage:
        if (playerLink) {
          appendHtmlAttribute(playerLink(players.currentName()),
                              nameBytes::asTheyStand, expansion);
        }
        break;
      case tokenKind::ifRating:
      case tokenKind::ifPages:
        position = expandCondition(
            line, open + match->text.size(),
            match->kind == tokenKind::ifRating ? rated : hasPage(inBlock),
            inBlock, expansion);
        continue;
      default:
        appendPageValue(match->kind, expansion);
    }
    position = open + match->text.size();
  }
}

bool htmlFormatter::hasPage(bool inBlock) const {
  if (!playerLink) return false;
  return !inBlock || !playerLink(players.currentName()).empty();
}

void htmlFormatter::appendPageValue(tokenKind kind,
                                    std::string& expansion) const {
  switch (kind) {
    case tokenKind::server:
      expansion += pageValues.server;
      break;
    case tokenKind::updated:
      expansion += pageValues.updated;
      break;
    case tokenKind::listPage:
      expansion += pageValues.listPage;
      break;
    case tokenKind::dailyPage:
      expansion += pageValues.dailyPage;
      break;
    case tokenKind::players:
      expansion += pageValues.players;
      break;
    case tokenKind::minKills:
      expansion += pageValues.minKills;
      break;
    case tokenKind::playerIndex:
      expansion += pageValues.playerIndex;
      break;
    default:
      appendPageLinks(expansion);
  }
}

size_t htmlFormatter::expandCondition(std::string_view line, size_t inner,
                                      bool holds, bool inBlock,
                                      std::string& expansion) {
  // A conditional ends on its own line: without a "</if>" the rest of the
  // line is what it keeps or drops, but for the line's end.
  const size_t close = findFolded(line, inner, kIfClose);
  const size_t end = close != std::string_view::npos ? close
                     : line.ends_with('\n')          ? line.size() - 1
                                                     : line.size();
  if (holds) expandLine(line.substr(inner, end - inner), inBlock, expansion);
  return close != std::string_view::npos ? close + kIfClose.size() : end;
}

void htmlFormatter::write(std::string_view text) { page.append(text); }
