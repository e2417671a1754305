// The recovery of a killed run's commits and temporary files, under the
// lock of the folders that hold them.
#include "recover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "commitrecord.h"
#include "errorlog.h"
#include "fdutil.h"
#include "folderlock.h"
#include "stagedfile.h"

namespace {

// A written file as its folder's absolute path and its name there.
using fileInFolder = std::pair<std::string, std::string>;

// A record found in a locked folder.
struct foundRecord {
  int folderFd;
  std::string folder;
  std::string name;
  commitRecord record;
};

// The first folder that the commit of "parts" spans and "lock" does not
// hold; empty when it holds them all. A part in a folder the records do not
// list stands for a commit that spans more than this lock knows.
std::string unheldFolder(const std::vector<const foundRecord*>& parts,
                         const folderLock& lock) {
  const std::vector<std::string>& folders = parts.front()->record.folders;
  for (const std::string& folder : folders) {
    if (lock.find(folder) == nullptr) return folder;
  }
  for (const foundRecord* part : parts) {
    if (!folders.empty() && std::find(folders.begin(), folders.end(),
                                      part->folder) == folders.end()) {
      return folders.front();
    }
  }
  return "";
}

// Ends the program when the commit of "parts", which waits for a run that
// locks "unheld" too, would replace one of "targets": reading that file now
// would lose what the commit holds.
void refuseWaitingCommit(const std::vector<const foundRecord*>& parts,
                         const std::vector<fileInFolder>& targets,
                         const std::string& unheld) {
  for (const foundRecord* part : parts) {
    for (const auto& rename : part->record.renames) {
      if (std::find(targets.begin(), targets.end(),
                    fileInFolder(part->folder, rename.second)) !=
          targets.end()) {
        const std::string record = inFolder(part->folder, part->name);
        throw fatalError{errorKind::commitRecord, record,
                         "Commit record " + record +
                             " waits for a run that writes in " + unheld};
      }
    }
  }
}

// Whether the database that the commit of "parts" names, if any, took
// that commit: its transaction is the commit point, so without it no
// rename was made.
bool databaseTook(const std::vector<const foundRecord*>& parts,
                  const generationReader& generationOf) {
  for (const foundRecord* part : parts) {
    if (part->record.database.empty()) continue;
    if (!generationOf) {
      const std::string record = inFolder(part->folder, part->name);
      throw fatalError{errorKind::commitRecord, record,
                       "Commit record " + record +
                           " names a database that this run cannot read"};
    }
    return generationOf(part->folderFd, part->folder, part->record.database) ==
           part->record.id;
  }
  return true;
}

// Completes or undoes the commit whose records are "parts", when "lock"
// holds every folder it spans; else leaves it, unless it renames one of
// "targets".
void settleCommit(const std::vector<const foundRecord*>& parts,
                  const folderLock& lock,
                  const std::vector<fileInFolder>& targets,
                  const generationReader& generationOf) {
  // A commit over several folders is settled only by a run that locks them
  // all: it alone sees whether every folder's record stood.
  const std::string unheld = unheldFolder(parts, lock);
  if (!unheld.empty()) {
    refuseWaitingCommit(parts, targets, unheld);
    return;
  }
  const std::vector<std::string>& folders = parts.front()->record.folders;
  bool made = std::all_of(
      folders.begin(), folders.end(), [&](const std::string& folder) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](auto* part) { return part->folder == folder; });
      });
  // The database is asked only when every record stood: it commits after
  // the last one is written.
  if (made) made = databaseTook(parts, generationOf);
  for (const foundRecord* part : parts) {
    for (const auto& [from, to] : part->record.renames) {
      if (!made) {
        // The run died while it wrote the records, or before its database
        // committed, before any target changed: its commit is undone.
        ::unlinkat(part->folderFd, from.c_str(), 0);
      } else if (entryExists(part->folderFd, from) &&
                 !moveOver(part->folderFd, from, to)) {
        // A temporary file that is gone was already moved into place.
        throw writeFailure(inFolder(part->folder, to));
      }
    }
  }
  for (const foundRecord* part : parts) syncFolder(part->folderFd);
  for (const foundRecord* part : parts) {
    ::unlinkat(part->folderFd, part->name.c_str(), 0);
    syncFolder(part->folderFd);
  }
}

// The names in "folder" that may be records, whole or cut short.
std::vector<std::string> recordNamesIn(const folderLock::heldFolder& folder) {
  const int folderFd = folder.where.folder();
  ownedFd listing;
  if (folder.listed) {
    listing.reset(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (listing.isOpen()) {
    return namesIn(std::move(listing), [](std::string_view name) {
      return name.starts_with(kRecordPrefix);
    });
  }
  // A folder this run cannot list has its records under the one name.
  std::vector<std::string> names;
  const std::string unlisted(kUnlistedRecord);
  for (std::string name :
       {unlisted, unlisted + std::string(kTemporarySuffix)}) {
    if (entryExists(folderFd, name)) names.push_back(name);
  }
  return names;
}

// Completes or undoes the recorded commits in the folders "lock" holds;
// "targets" are the files this section writes.
void recoverCommits(const folderLock& lock,
                    const std::vector<fileInFolder>& targets,
                    const generationReader& generationOf) {
  // Every record is read and checked first: a record refused leaves every
  // other one, and every file, as it was.
  std::vector<foundRecord> found;
  std::vector<std::pair<int, std::string>> partials;
  for (const folderLock::heldFolder& folder : lock.folders()) {
    const int folderFd = folder.where.folder();
    for (const std::string& name : recordNamesIn(folder)) {
      // A copy cut short by a kill never became the record.
      if (name.ends_with(kTemporarySuffix)) {
        partials.emplace_back(folderFd, name);
        continue;
      }
      commitRecord record;
      if (!readTrustedRecord(folderFd, folder.where.folderPath(), name,
                             record)) {
        continue;
      }
      found.push_back({folderFd, folder.where.folderPath(), name, record});
    }
  }

  // The records of one commit, by its unique part and its folders.
  std::map<std::string, std::vector<const foundRecord*>> commits;
  for (const foundRecord& part : found) {
    std::string key = part.record.id;
    for (const std::string& folder : part.record.folders) key += "\n" + folder;
    commits[key].push_back(&part);
  }
  for (const auto& [key, parts] : commits) {
    settleCommit(parts, lock, targets, generationOf);
  }
  for (const auto& [folderFd, name] : partials) {
    ::unlinkat(folderFd, name.c_str(), 0);
  }
}

// Removes the temporary files of "targets" in the folders "lock" holds and
// can list: no other run writes these targets now, so they are what a
// killed run left.
void removeLeftovers(const folderLock& lock,
                     const std::vector<fileInFolder>& targets) {
  for (const auto& target : targets) {
    // Named, not bound: clang 14 cannot capture a structured binding in a
    // lambda, and the fuzzers are built with clang.
    const std::string& base = target.second;
    const folderLock::heldFolder* folder = lock.find(target.first);
    if (folder == nullptr || !folder->listed) continue;
    const int folderFd = folder->where.folder();
    for (const std::string& leftover :
         namesIn(openListing(folderFd), [&](std::string_view name) {
           return isTemporaryOf(name, base);
         })) {
      ::unlinkat(folderFd, leftover.c_str(), 0);
    }
  }
}

}  // namespace

void recoverKilledCommits(const folderLock& lock,
                          const std::vector<std::string>& writtenPaths,
                          const generationReader& generationOf) {
  std::vector<fileInFolder> targets;
  for (const pathInFolder& file : lockedFiles(writtenPaths)) {
    targets.emplace_back(file.folderPath(), file.name());
  }
  recoverCommits(lock, targets, generationOf);
  removeLeftovers(lock, targets);
}

std::vector<std::string> commitRecordsBeside(
    const std::vector<std::string>& writtenPaths) {
  std::vector<std::string> folders;
  for (const std::string& path : writtenPaths) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  std::vector<std::string> records;
  for (const std::string& folder : folders) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
      // A folder that cannot be listed has its record under the one name.
      const std::string unlisted = folder + "/" + std::string(kUnlistedRecord);
      struct stat info;
      if (::lstat(unlisted.c_str(), &info) == 0) records.push_back(unlisted);
      continue;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      // A copy cut short by a kill never became a record.
      if (name.starts_with(kRecordPrefix) &&
          !name.ends_with(kTemporarySuffix)) {
        records.push_back(folder + "/" + std::string(name));
      }
    }
    ::closedir(listing);
  }
  std::sort(records.begin(), records.end());
  return records;
}
