// The files the sections of a configuration name: which of them may not be
// one file. Within a section no two written files (those written beside a
// setting's file too), nor a written and a read one, may be one file; across
// the sections of one opening the same holds, but for the files that servers of
// one ladder may share in the same role (kSharedRoles); and no two sections may
// read one log into one list, nor share a rating file with different master
// lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "configkeys.h"
#include "errorlog.h"
#include "safepath.h"

namespace {

// What a path names, worked out once: its absolute, lexically normal form
// and, when it exists, its device and inode (links followed). Two paths
// name the same file when their normal forms are equal, or when both exist
// as the same file.
struct fileIdentity {
  std::string normal;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

fileIdentity identify(const std::string& path,
                      const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  fileIdentity identity;
  fs::path given(path);
  // Without a current directory a relative path has no absolute form.
  if (given.is_absolute()) {
    identity.normal = given.lexically_normal().string();
  } else if (!directory.empty()) {
    identity.normal = (directory / given).lexically_normal().string();
  }
  // A folder named with a closing slash is the folder named without one.
  while (identity.normal.size() > 1 && identity.normal.back() == '/') {
    identity.normal.pop_back();
  }
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
  }
  return identity;
}

// The file "path" names, held open (O_PATH) until the result goes.
ownedFd held(const std::string& path) {
  return ownedFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
}

// The device and inode of the file "file" holds; false when it holds none.
bool identifyHeld(const ownedFd& file, struct stat& info) {
  return file.isOpen() && ::fstat(file.get(), &info) == 0;
}

// True when "a" and "b" name one file now. Both are held open while they
// are compared: a file's inode is not given to another while it is open,
// so a file replaced between two looks (another run committing its lists
// and pages) cannot pass for the file that took its freed inode.
bool heldAsOneFile(const std::string& a, const std::string& b) {
  const ownedFd first = held(a);
  const ownedFd second = held(b);
  struct stat firstInfo;
  struct stat secondInfo;
  return identifyHeld(first, firstInfo) && identifyHeld(second, secondInfo) &&
         firstInfo.st_dev == secondInfo.st_dev &&
         firstInfo.st_ino == secondInfo.st_ino;
}

// Whether the paths "a" and "b", identified as "aIdentity" and "bIdentity",
// name the same file: the same normal form, or the same inode, still shared
// when both are held open.
bool sameFile(const std::string& a, const fileIdentity& aIdentity,
              const std::string& b, const fileIdentity& bIdentity) {
  if (aIdentity.normal == bIdentity.normal) return true;
  return aIdentity.exists && bIdentity.exists &&
         aIdentity.device == bIdentity.device &&
         aIdentity.inode == bIdentity.inode && heldAsOneFile(a, b);
}

constexpr size_t rowNamed(std::string_view name) {
  size_t row = 0;
  while (row < kRowCount && kSettingRows[row].name != name) ++row;
  return row;
}

std::string digestsIn(const std::string& folder) {
  return folder + "/" + std::string(kPageDigests);
}

std::string indexIn(const std::string& folder) {
  return folder + "/" + std::string(kPlayerIndex);
}

static_assert(rowNamed("Awards") < kRowCount &&
                  rowNamed("PlayerPages") < kRowCount,
              "the key table names the files that imply others");

// A file written beside what a setting names, without a row of its own.
struct impliedFile {
  size_t row;  // of the setting
  const char* shown;
  std::string (*path)(const std::string& named);
  bool sharable;  // as its setting's folder may be, in the same role
};
const impliedFile kImplied[] = {
    {rowNamed("Awards"), "the JSON twin of 'Awards'", awardsJsonPath, false},
    {rowNamed("PlayerPages"), "the pages.sum of 'PlayerPages'", digestsIn,
     true},
    {rowNamed("PlayerPages"), "the index.json of 'PlayerPages'", indexIn, true},
};

// The files a section names: one slot per row of the key table, then one
// per implied file.
constexpr size_t kSlotCount = kRowCount + std::size(kImplied);

const impliedFile* impliedBy(size_t slot) {
  return slot < kRowCount ? nullptr : &kImplied[slot - kRowCount];
}

fileUse slotUse(size_t slot) {
  return impliedBy(slot) ? fileUse::written : kSettingRows[slot].use;
}

std::string slotPath(const configSettings& settings, size_t slot) {
  const impliedFile* implied = impliedBy(slot);
  return implied ? implied->path(settings.*kSettingRows[implied->row].text)
                 : settings.*kSettingRows[slot].text;
}

// How a message names the file of "slot".
std::string shownSlot(size_t slot) {
  const impliedFile* implied = impliedBy(slot);
  return implied ? implied->shown
                 : "'" + std::string(kSettingRows[slot].name) + "'";
}

// Whether sections may name the file of "slot" in the same role.
bool sharableSlot(size_t slot) {
  const impliedFile* implied = impliedBy(slot);
  if (implied) return implied->sharable;
  return std::find(std::begin(kSharedRoles), std::end(kSharedRoles),
                   kSettingRows[slot].name) != std::end(kSharedRoles);
}

}  // namespace

size_t extensionAt(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool named = dot != std::string::npos &&
                     (slash == std::string::npos || dot > slash + 1);
  return named ? dot : path.size();
}

std::string awardsJsonPath(const std::string& pagePath) {
  return pagePath.substr(0, extensionAt(pagePath)) + ".json";
}

bool configFile::namesSlot(size_t slot) const {
  if (slotUse(slot) == fileUse::none) return false;
  const impliedFile* implied = impliedBy(slot);
  return isSet[implied ? implied->row : slot];
}

void configFile::indexEarlierFiles() {
  namespace fs = std::filesystem;
  std::error_code failed;
  fs::path directory = fs::current_path(failed);
  if (failed) directory.clear();
  for (; indexedFiles < earlierFiles.size(); ++indexedFiles) {
    const earlierFile& file = earlierFiles[indexedFiles];
    const fileIdentity identity = identify(file.path, directory);
    auto note = [&](firstUses& uses) {
      if (uses.empty()) uses.assign(kSlotCount, std::string::npos);
      if (uses[file.row] == std::string::npos) uses[file.row] = indexedFiles;
    };
    note(byName[identity.normal]);
    if (identity.exists) {
      note(byInode[{static_cast<uint64_t>(identity.device),
                    static_cast<uint64_t>(identity.inode)}]);
    }
  }
}

void configFile::checkSameFiles() {
  namespace fs = std::filesystem;
  // Each path is made absolute and examined once here, and the earlier
  // sections' files are found through their indexes: a configuration of a
  // thousand sections costs a thousand times one section.
  indexEarlierFiles();
  std::error_code failed;
  fs::path directory = fs::current_path(failed);
  if (failed) directory.clear();
  std::vector<std::string> paths(kSlotCount);
  std::vector<fileIdentity> identities(kSlotCount);
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (!namesSlot(i)) continue;
    paths[i] = slotPath(current, i);
    identities[i] = identify(paths[i], directory);
  }
  // Overlapping files would destroy data: a status file over the server's
  // log, a page over its own template, the daily list over the master list.
  // A path that a section leaves out names no file.
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (!namesSlot(i)) continue;
    for (size_t j = i + 1; j < kSlotCount; ++j) {
      if (!namesSlot(j)) continue;
      if ((slotUse(i) == fileUse::written || slotUse(j) == fileUse::written) &&
          sameFile(paths[i], identities[i], paths[j], identities[j])) {
        reportSameFile(shownSlot(i), shownSlot(j));
      }
    }
  }
  // The same across the sections of the cycle: one section's page must not
  // be another's master list, nor two logs share a status file. The first
  // earlier file, in section and row order, that clashes is reported.
  for (size_t j = 0; j < kSlotCount; ++j) {
    if (!namesSlot(j)) continue;
    const fileIdentity& identity = identities[j];
    const deviceAndInode inode{static_cast<uint64_t>(identity.device),
                               static_cast<uint64_t>(identity.inode)};
    const size_t clash =
        earlierClash(j, identity.normal, identity.exists ? &inode : nullptr);
    if (clash != std::string::npos) {
      reportSameFile(shownSlot(earlierFiles[clash].row), shownSlot(j));
    }
  }
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (namesSlot(i)) earlierFiles.push_back({i, std::move(paths[i])});
  }
}

size_t configFile::earlierClash(size_t row, const std::string& normal,
                                const deviceAndInode* inode) const {
  const bool sharable = sharableSlot(row);
  const std::string laterPath = slotPath(current, row);
  size_t clash = std::string::npos;
  auto lookAt = [&](const firstUses& uses, bool byItsInode) {
    for (size_t earlier = 0; earlier < uses.size(); ++earlier) {
      size_t use = uses[earlier];
      if (use == std::string::npos || use >= clash) continue;
      if (slotUse(earlier) != fileUse::written &&
          slotUse(row) != fileUse::written) {
        continue;
      }
      if (earlier == row && sharable) continue;
      // A file met by its inode must still be that file.
      if (byItsInode && !heldAsOneFile(earlierFiles[use].path, laterPath)) {
        continue;
      }
      clash = use;
    }
  };
  auto named = byName.find(normal);
  if (named != byName.end()) lookAt(named->second, false);
  if (inode != nullptr) {
    auto same = byInode.find(*inode);
    if (same != byInode.end()) lookAt(same->second, true);
  }
  return clash;
}

void configFile::reportSameFile(const std::string& first,
                                const std::string& second) const {
  throw fatalError{errorKind::sameFile, "config.ini",
                   "config.ini ==> " + first + " and " + second +
                       " name the same file before line " +
                       std::to_string(lineCount)};
}

namespace {

// The earlier sections that "index" holds under "identity", each once, in
// the order they were read.
template <typename Index>
std::vector<size_t> sectionsNaming(const Index& index,
                                   const fileIdentity& identity) {
  std::vector<size_t> found;
  if (auto named = index.byName.find(identity.normal);
      named != index.byName.end()) {
    found = named->second;
  }
  if (identity.exists) {
    auto same = index.byInode.find({static_cast<uint64_t>(identity.device),
                                    static_cast<uint64_t>(identity.inode)});
    if (same != index.byInode.end()) {
      found.insert(found.end(), same->second.begin(), same->second.end());
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Puts section "section" into "index" under "identity".
template <typename Index>
void noteSection(Index& index, const fileIdentity& identity, size_t section) {
  index.byName[identity.normal].push_back(section);
  if (identity.exists) {
    index
        .byInode[{static_cast<uint64_t>(identity.device),
                  static_cast<uint64_t>(identity.inode)}]
        .push_back(section);
  }
}

}  // namespace

void configFile::checkSharedLog() {
  namespace fs = std::filesystem;
  std::error_code failed;
  fs::path directory = fs::current_path(failed);
  if (failed) directory.clear();
  const fileIdentity log = identify(current.Log, directory);
  const std::pair<std::string_view, const std::string*> mine[] = {
      {"List", &current.List}, {"Daily", &current.Daily}};
  // A log set's sections are not compared by their one log.
  const std::vector<size_t> readers = current.Log.empty()
                                          ? std::vector<size_t>()
                                          : sectionsNaming(logReaders, log);
  for (size_t reader : readers) {
    const earlierSection& earlier = earlierSections[reader];
    if (!sameFile(earlier.log, identify(earlier.log, directory), current.Log,
                  log)) {
      continue;
    }
    const std::pair<std::string_view, const std::string*> theirs[] = {
        {"List", &earlier.list}, {"Daily", &earlier.daily}};
    for (const auto& [myRole, myPath] : mine) {
      for (const auto& [theirRole, theirPath] : theirs) {
        if (!sameFile(*myPath, identify(*myPath, directory), *theirPath,
                      identify(*theirPath, directory))) {
          continue;
        }
        throw fatalError{errorKind::sharedLogAndList, "config.ini",
                         "config.ini ==> 'Log' and '" + std::string(myRole) +
                             "' name the 'Log' and the '" +
                             std::string(theirRole) + "' of " +
                             earlier.shownName +
                             ", whose kills would count twice, before line " +
                             std::to_string(lineCount)};
      }
    }
  }
  // A rating file, and a folder of player pages, hold the players of one
  // master list.
  checkSharedWithList(
      directory, {"Rating", &configSettings::Rating, &earlierSection::rating,
                  &configFile::ratingWriters, errorKind::sharedRating,
                  "each would drop the other's players from it"});
  checkSharedWithList(
      directory,
      {"PlayerPages", &configSettings::PlayerPages, &earlierSection::pages,
       &configFile::pageFolders, errorKind::sharedPlayerPages,
       "each would remove the other's players' pages"});
  const size_t index = earlierSections.size();
  earlierSections.push_back({current.name.empty()
                                 ? "section " + std::to_string(sectionsRead)
                                 : "[" + current.name + "]",
                             current.Log, current.List, current.Daily,
                             current.Rating, current.PlayerPages});
  if (!current.Log.empty()) noteSection(logReaders, log, index);
}

void configFile::checkSharedWithList(const std::filesystem::path& directory,
                                     const sharedByList& shared) {
  const std::string& path = current.*shared.mine;
  if (path.empty()) return;
  const fileIdentity named = identify(path, directory);
  const fileIdentity list = identify(current.List, directory);
  for (size_t other : sectionsNaming(this->*shared.index, named)) {
    const earlierSection& earlier = earlierSections[other];
    const std::string& theirs = earlier.*shared.theirs;
    if (!sameFile(theirs, identify(theirs, directory), path, named) ||
        sameFile(earlier.list, identify(earlier.list, directory), current.List,
                 list)) {
      continue;
    }
    const std::string role(shared.role);
    throw fatalError{
        shared.kind, "config.ini",
        "config.ini ==> '" + role + "' names the '" + role + "' of " +
            earlier.shownName +
            " with another 'List': " + std::string(shared.consequence) +
            ", before line " + std::to_string(lineCount)};
  }
  noteSection(this->*shared.index, named, earlierSections.size());
}
