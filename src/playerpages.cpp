// Writing the player pages. The folder holds, besides the pages, the digests
// file, one line per page written, its digest and its file name:
//
//   fragladder player pages 1
//   9c1e04aa5d7b2f31 ann-3f0c8e21a9b4.html
//
// A digest is a hash of everything the page shows (the template, the
// section's facts and the player's figures), so that a cycle finds which
// pages changed without rendering or reading the others; and the index,
// the players in rank order for the ladder's search and the pages' ranks:
//
//   {"players":2,"pages":[["Ann","ann-3f0c8e21a9b4.html",1],[...]]}
#include "playerpages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commit.h"
#include "errorlog.h"
#include "fdutil.h"
#include "players.h"
#include "safepath.h"
#include "stagedfile.h"
#include "textio.h"

namespace {

constexpr std::string_view kDigestsHeader = "fragladder player pages 1\n";
constexpr size_t kSlugLength = 20;
// A template larger than this is no page template.
constexpr size_t kTemplateLimit = 1 << 20;

// FNV-1a, 64 bits: fixed, so that a name's file is the same in every run.
struct digest {
  uint64_t value = 0xCBF29CE484222325ULL;
  void add(std::string_view text) {
    for (char c : text) {
      value ^= static_cast<unsigned char>(c);
      value *= 0x100000001B3ULL;
    }
    // A separator, so that "ab"+"c" and "a"+"bc" differ.
    value ^= 0xFF;
    value *= 0x100000001B3ULL;
  }
  void add(int64_t number) {
    add(std::string_view(reinterpret_cast<const char*>(&number),
                         sizeof number));
  }
};

std::string folded(std::string_view name) {
  std::string text(name);
  for (char& c : text) c = foldCase(c);
  return text;
}

std::string hexDigits(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(value));
  return std::string(text + 16 - digits, static_cast<size_t>(digits));
}

// True for a name that playerPageName could have given: what the digests
// file may ask to remove.
bool isPageName(std::string_view name) {
  if (name.size() < 18 || !name.ends_with(".html") || name[0] == '.') {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.')) {
      return false;
    }
  }
  return true;
}

fatalError unreadableTemplate(const std::string& path) {
  return {errorKind::cannotRead, path, "Cannot open " + path};
}

fatalError unwritableFolder(const std::string& path) {
  const int error = errno;
  return {errorKind::cannotWrite, path,
          "Cannot open " + path + " error=" + std::to_string(error)};
}

// The digests file's pages: file name -> digest. A missing or foreign file
// lists none, and every page is written again.
std::unordered_map<std::string, uint64_t> readDigests(int folderFd) {
  std::unordered_map<std::string, uint64_t> digests;
  ownedFd file(::openat(folderFd, std::string(kPageDigests).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (!file.isOpen() || !readAll(file.get(), text, size_t{1} << 30) ||
      !text.starts_with(kDigestsHeader)) {
    return digests;
  }
  forEachLineOf(std::string_view(text).substr(kDigestsHeader.size()),
                kPieceLength, [&](std::string_view line, bool) {
                  if (line.size() < 18 || line[16] != ' ') return;
                  digests[std::string(line.substr(17))] = std::strtoull(
                      std::string(line.substr(0, 16)).c_str(), nullptr, 16);
                });
  return digests;
}

// The figures of the player under "master"'s cursor.
void listFigures(const playerList& master, playerFigures& figures) {
  figures = playerFigures();
  figures.name.assign(master.currentName());
  figures.kills = master.currentKills();
  figures.deaths = master.currentDeaths();
  figures.percent = master.currentPercent();
  figures.rating = master.currentRating();
  figures.lastSeen = master.currentLastSeen();
}

// The digest of the list's figures of a player. A data source's figures
// stay out of it: they are read only for the pages that are written, and
// they change with the player's kills and deaths (the last days with the
// day too, which the shared digest holds).
uint64_t digestOf(uint64_t shared, const playerFigures& figures) {
  digest sum;
  sum.add(static_cast<int64_t>(shared));
  sum.add(figures.name);
  for (int64_t number : {int64_t{figures.kills}, int64_t{figures.deaths},
                         int64_t{figures.rating}, figures.lastSeen}) {
    sum.add(number);
  }
  return sum.value;
}

// A page written beside its target, to be renamed over it.
struct pendingPage {
  std::string temporary;
  std::string target;
};

// Writes "content" to a new temporary file of "target" in "folderFd".
bool writeTemporaryPage(int folderFd, const std::string& target,
                        std::string_view content, pendingPage& pending) {
  pending.target = target;
  pending.temporary =
      "." + target + "." + uniquePart() + std::string(kTemporarySuffix);
  ownedFd file(::openat(folderFd, pending.temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644));
  if (!file.isOpen()) return false;
  if (!writeAll(file.get(), content) || !file.close()) {
    ::unlinkat(folderFd, pending.temporary.c_str(), 0);
    return false;
  }
  return true;
}

// Makes the pages written so far reach the disk with one sync of their file
// system rather than one per page, then renames them over their targets.
bool replacePages(int folderFd, const std::vector<pendingPage>& pending) {
  if (pending.empty()) return true;
  ownedFd listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.isOpen() || ::syncfs(listing.get()) != 0) return false;
  for (const pendingPage& page : pending) {
    if (::renameat(folderFd, page.temporary.c_str(), folderFd,
                   page.target.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

void discardPages(int folderFd, const std::vector<pendingPage>& pending) {
  for (const pendingPage& page : pending) {
    ::unlinkat(folderFd, page.temporary.c_str(), 0);
  }
}

}  // namespace

std::string playerPageName(std::string_view name, uint32_t salt) {
  const std::string key = folded(name);
  std::string slug;
  for (char c : key) {
    if (slug.size() >= kSlugLength) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "player";
  digest sum;
  sum.add(key);
  if (salt != 0) sum.add(int64_t{salt});
  return slug + "-" + hexDigits(sum.value, 12) + ".html";
}

std::string linkFrom(const std::string& pagePath, const std::string& target) {
  const size_t slash = pagePath.rfind('/');
  std::string_view rest = target;
  if (slash != std::string::npos) {
    const std::string_view folder(pagePath.data(), slash + 1);
    if (!rest.starts_with(folder)) return target;
    rest.remove_prefix(folder.size());
  } else if (rest.starts_with('/')) {
    return target;
  }
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return std::string(rest);
}

std::string linkBack(const std::string& folder, const std::string& pagePath) {
  const size_t slash = pagePath.rfind('/');
  const std::string name =
      slash == std::string::npos ? pagePath : pagePath.substr(slash + 1);
  const std::string down = linkFrom(pagePath, folder);
  if (down.starts_with('/')) return name;
  std::string up;
  size_t depth = 1;
  for (size_t at = down.find('/');
       at != std::string::npos && at + 1 < down.size();
       at = down.find('/', at + 1)) {
    ++depth;
  }
  for (size_t i = 0; i < depth; ++i) up += "../";
  return up + name;
}

playerPages::playerPages(std::string folder, std::string templatePath,
                         playerPageFacts facts)
    : folder(withoutTrailingSlashes(std::move(folder))),
      templatePath(std::move(templatePath)),
      facts(std::move(facts)) {}

std::string withoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void playerPages::assign(playerList& master) {
  files.clear();
  std::unordered_map<std::string, bool> taken;
  master.rewind();
  if (!master.onPlayer()) return;
  do {
    std::string key = folded(master.currentName());
    if (files.count(key) != 0) continue;
    std::string file;
    uint32_t salt = 0;
    do {
      file = playerPageName(key, salt++);
    } while (taken.count(file) != 0);
    taken.emplace(file, true);
    files.emplace(std::move(key), std::move(file));
  } while (master.advance());
}

std::string playerPages::fileOf(std::string_view name) const {
  auto found = files.find(folded(name));
  return found == files.end() ? std::string() : found->second;
}

namespace {

// The shared part of every digest: what the template and the facts make of
// every page alike.
uint64_t sharedDigest(const std::string& templateText,
                      const playerPageFacts& facts) {
  digest sum;
  for (std::string_view text :
       {std::string_view(templateText), std::string_view(facts.server),
        std::string_view(facts.listPage), std::string_view(facts.dailyPage),
        std::string_view(facts.index), std::string_view(facts.day)}) {
    sum.add(text);
  }
  sum.add(int64_t{facts.rated});
  sum.add(static_cast<int64_t>(facts.names));
  return sum.value;
}

// The index, in rank order, with the digests file's new text built beside.
struct folderFiles {
  std::string index;  // the entries
  std::string digests{kDigestsHeader};
  int32_t players = 0;
};

void addEntry(folderFiles& out, const playerFigures& figures, int32_t rank,
              const std::string& file, uint64_t sum) {
  if (out.players++ > 0) out.index += ',';
  out.index += '[';
  appendJsonString(figures.name, out.index);
  out.index += ",\"";
  out.index += file;  // its characters need no escape (see playerPageName)
  out.index += "\",";
  out.index += std::to_string(rank);
  out.index += ']';
  out.digests += hexDigits(sum, 16);
  out.digests += ' ';
  out.digests += file;
  out.digests += '\n';
}

// Opens the pages' folder "folder" into "where", making it when it is
// missing, under the rule for links of every written file.
void openFolder(const std::string& folder, pathInFolder& where) {
  const auto refused = [&](const pathInFolder& walked) {
    return fatalError{errorKind::refusedLink, folder,
                      refusedLinkMessage(walked.refusedLink())};
  };
  pathInFolder parent;
  const walkResult walked = parent.walk(folder);
  if (walked == walkResult::refusedLink) throw refused(parent);
  if (walked != walkResult::found) throw unwritableFolder(folder);
  // A missing folder is made, as a missing page would be.
  if (::mkdirat(parent.folder(), parent.name().c_str(), 0755) != 0 &&
      errno != EEXIST) {
    throw unwritableFolder(folder);
  }
  if (where.walkFolder(folder) == walkResult::refusedLink) {
    throw refused(where);
  }
  if (!where.isOpen()) throw unwritableFolder(folder);
}

void stageIn(const std::string& folder, std::string_view name,
             std::string content, stagedFile& file) {
  const std::string path = folder + "/" + std::string(name);
  if (!file.stage(path, std::move(content))) throw unwritableFolder(path);
}

// Removes the temporary pages that a run killed while it wrote them left:
// a page's own temporary names are known by their form (see
// isOwnTemporaryOf), and no other file goes.
void removeLeftTemporaries(int folderFd) {
  const std::vector<std::string> left =
      namesIn(openListing(folderFd), [](std::string_view name) {
        if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) {
          return false;
        }
        const size_t html = name.find(".html.");
        return html != std::string_view::npos &&
               isPageName(name.substr(1, html + 4)) &&
               isOwnTemporaryOf(name, name.substr(1, html + 4));
      });
  for (const std::string& name : left) {
    ::unlinkat(folderFd, name.c_str(), 0);
  }
}

// Removes the pages that "left" names, and returns how many are gone.
size_t removePages(int folderFd,
                   const std::unordered_map<std::string, uint64_t>& left) {
  size_t removed = 0;
  for (const auto& [file, sum] : left) {
    // A digests file that another hand wrote removes no other file.
    if (!isPageName(file)) continue;
    if (::unlinkat(folderFd, file.c_str(), 0) == 0 || errno == ENOENT) {
      ++removed;
    }
  }
  return removed;
}

// Replaces the digests file and the index of "folder" together.
void commitFolderFiles(const std::string& folder, folderFiles& out) {
  out.index = "{\"players\":" + std::to_string(out.players) + ",\"pages\":[" +
              out.index + "]}\n";
  stagedFile digests;
  stagedFile index;
  stageIn(folder, kPageDigests, std::move(out.digests), digests);
  stageIn(folder, kPlayerIndex, std::move(out.index), index);
  commitFiles({&digests, &index});
}

}  // namespace

playerPages::outcome playerPages::write(playerList& master,
                                        const playerDetails& details) {
  std::string templateText;
  if (!readWholeFile(templatePath, templateText) ||
      templateText.size() > kTemplateLimit) {
    throw unreadableTemplate(templatePath);
  }
  const playerTemplate layout(templateText);
  pathInFolder where;
  openFolder(folder, where);
  const int folderFd = where.folder();
  removeLeftTemporaries(folderFd);
  std::unordered_map<std::string, uint64_t> before = readDigests(folderFd);
  const uint64_t shared = sharedDigest(templateText, facts);

  outcome done;
  folderFiles out;
  std::vector<pendingPage> pending;
  std::unordered_set<std::string> current;
  playerFigures figures;
  std::string page;
  const pageLink linkOf = [this](std::string_view name) {
    return fileOf(name);
  };
  master.rewind();
  for (bool more = master.onPlayer(); more; more = master.advance()) {
    const std::string file = fileOf(master.currentName());
    // A second row of one folded name shares the first row's page.
    if (file.empty() || !current.insert(file).second) continue;
    listFigures(master, figures);
    const uint64_t sum = digestOf(shared, figures);
    addEntry(out, figures, master.currentRank(), file, sum);
    auto old = before.find(file);
    const bool same = old != before.end() && old->second == sum;
    if (old != before.end()) before.erase(old);
    if (same) continue;
    if (details) details(figures);
    page.clear();
    layout.render(figures, facts, linkOf, page);
    pendingPage written;
    if (!writeTemporaryPage(folderFd, file, page, written)) {
      discardPages(folderFd, pending);
      throw writeFailure(folder + "/" + file);
    }
    pending.push_back(std::move(written));
  }
  if (!replacePages(folderFd, pending)) {
    discardPages(folderFd, pending);
    throw writeFailure(folder);
  }
  done.written = pending.size();
  // The pages of players who left go before the digests file forgets them.
  done.removed = removePages(folderFd, before);
  if (done.written + done.removed > 0) syncFolder(folderFd);
  commitFolderFiles(folder, out);
  return done;
}

void playerPages::checkFiles(const std::string& folder,
                             const std::string& templatePath) {
  std::string templateText;
  if (!readWholeFile(templatePath, templateText) ||
      templateText.size() > kTemplateLimit) {
    throw unreadableTemplate(templatePath);
  }
  struct stat info;
  // A missing folder is made by the run, in a folder that must exist.
  if (::stat(folder.c_str(), &info) != 0) {
    const size_t slash = folder.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    if (::access(parent.c_str(), W_OK) != 0) throw unwritableFolder(folder);
    return;
  }
  if (!S_ISDIR(info.st_mode) || ::access(folder.c_str(), W_OK) != 0) {
    errno = S_ISDIR(info.st_mode) ? errno : ENOTDIR;
    throw unwritableFolder(folder);
  }
}
