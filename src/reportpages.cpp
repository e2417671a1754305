// A long list's pages: with a page size, the rows of a list are split over
// pages of that many rows, the first at the page's own path and the others
// beside it, numbered from 2:
//
//   master.html     rows 1 to 100
//   master-2.html   rows 101 to 200
//
// Every page is the whole template, its blocks showing that page's rows
// (ranked as on one page), and "<pagelinks>" the links between them:
//
//   <nav class="pagelinks" aria-label="Pages"><a href="master.html">1</a>
//   <a href="master-2.html" aria-current="page">2</a> ... </nav>
//
// The template is read once and every block walks the list once, each row
// going to its page: the pages together cost what one page of every row
// costs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "commit.h"
#include "errorlog.h"
#include "players.h"
#include "report.h"

namespace {

constexpr std::string_view kBlockOpen = "<loop>";
constexpr std::string_view kBlockClose = "</loop>";

bool beginsFolded(std::string_view piece, std::string_view marker) {
  return piece.size() >= marker.size() &&
         equalsFolded(piece.substr(0, marker.size()), marker);
}

// Links on either side of the page in hand.
constexpr int32_t kNearbyPages = 2;

std::string_view fileName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string htmlFormatter::pagePath(const std::string& path, int32_t number) {
  if (number <= 1) return path;
  const size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    dot = path.size();
  }
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

std::vector<htmlFormatter::templatePart> htmlFormatter::readParts() {
  std::vector<templatePart> parts;
  std::string_view piece;
  // The same reading as a page of every row: see generate.
  while (templateFile.next(kPieceLength, piece)) {
    if (!beginsFolded(piece, kBlockOpen)) {
      parts.push_back({false, {std::string(piece)}});
      continue;
    }
    templatePart block{true, {}};
    while (block.lines.size() < kMaxBlockLines &&
           templateFile.next(kPieceLength, piece)) {
      if (beginsFolded(piece, kBlockClose)) break;
      block.lines.emplace_back(piece);
    }
    parts.push_back(std::move(block));
  }
  templateFile.close();
  return parts;
}

void htmlFormatter::generatePages() {
  const std::vector<templatePart> parts = readParts();
  std::vector<std::string> pages(static_cast<size_t>(pageCount));
  std::string expansion;
  for (const templatePart& part : parts) {
    if (!part.block) {
      for (pageInHand = 0; pageInHand < pageCount; ++pageInHand) {
        expansion.clear();
        expandLine(part.lines[0], false, expansion);
        pages[static_cast<size_t>(pageInHand)] += expansion;
      }
      continue;
    }
    int64_t row = 0;
    players.rewind();
    do {
      pageInHand = static_cast<int32_t>(
          std::min<int64_t>(row++ / pageSize, pageCount - 1));
      for (const std::string& line : part.lines) {
        expansion.clear();
        expandLine(line, true, expansion);
        pages[static_cast<size_t>(pageInHand)] += expansion;
      }
    } while (players.advance());
  }
  page.append(pages[0]);
  commitFiles({&page});
  for (int32_t number = 2; number <= pageCount; ++number) {
    stagedFile more;
    const std::string path = pagePath(outputPath, number);
    if (!more.stage(path, std::move(pages[static_cast<size_t>(number - 1)]))) {
      const int error = errno;
      throw fatalError{
          errorKind::cannotWrite, path,
          "Cannot open " + path + " error=" + std::to_string(error)};
    }
    commitFiles({&more});
  }
  // The pages past the last, which a longer list wrote, go: they were
  // written in a row, so the first one missing ends them.
  pathInFolder where;
  for (int32_t number = pageCount + 1;; ++number) {
    if (reachFolder(pagePath(outputPath, number), where) == false) break;
    if (::unlinkat(where.folder(), where.name().c_str(), 0) != 0) break;
  }
}

void htmlFormatter::appendPageLinks(std::string& expansion) const {
  if (pageCount <= 1) return;
  expansion += "<nav class=\"pagelinks\" aria-label=\"Pages\">";
  // The first page, a few around the page in hand, and the last: a list of
  // a thousand pages links a handful from each.
  const int32_t current = pageInHand + 1;
  int32_t numbers[2 * kNearbyPages + 3];
  size_t count = 0;
  numbers[count++] = 1;
  for (int32_t number = std::max(2, current - kNearbyPages);
       number <= std::min(pageCount - 1, current + kNearbyPages); ++number) {
    numbers[count++] = number;
  }
  numbers[count++] = pageCount;
  for (size_t i = 0; i < count; ++i) {
    const int32_t number = numbers[i];
    if (i > 0) expansion += number == numbers[i - 1] + 1 ? " " : " &hellip; ";
    expansion += "<a href=\"";
    appendHtmlAttribute(fileName(pagePath(outputPath, number)),
                        nameBytes::asTheyStand, expansion);
    expansion += number == current ? "\" aria-current=\"page\">" : "\">";
    expansion += std::to_string(number);
    expansion += "</a>";
  }
  expansion += "</nav>";
}
