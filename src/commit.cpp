// The commit of several staged files under commit records, so that a kill
// between two renames leaves what the next run completes.
#include "commit.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commitrecord.h"
#include "errorlog.h"
#include "fdutil.h"

namespace {

// The records of one commit, one per folder, while it runs.
class recordSet {
 public:
  struct part {
    int folderFd;
    std::string folder;
    std::string name;  // the record's name there, once written
    commitRecord record;
  };

  // Adds the rename of "file" to its folder's record.
  void add(const stagedFile& file) {
    partIn(file.folderFd(), file.folder())
        .record.renames.emplace_back(file.temporary(), file.name());
  }
  // Names the database "name" in the record of its folder.
  void addDatabase(int folderFd, const std::string& folder,
                   const std::string& name) {
    partIn(folderFd, folder).record.database = name;
  }
  bool empty() const { return parts.empty(); }
  const std::string& id() const { return commitId; }
  size_t renameCount() const {
    size_t count = 0;
    for (const part& p : parts) count += p.record.renames.size();
    return count;
  }

  // Writes every folder's record, in the order of the folders' paths; the
  // commit counts as made once the last stands. False, with none left, when
  // one cannot be written; "failed" then names it.
  bool write(std::string& failed) {
    std::sort(parts.begin(), parts.end(),
              [](const part& a, const part& b) { return a.folder < b.folder; });
    const std::string id = commitId = uniquePart();
    std::vector<std::string> folders;
    if (parts.size() > 1) {
      for (const part& p : parts) folders.push_back(p.folder);
    }
    for (part& p : parts) {
      p.record.id = id;
      p.record.folders = folders;
      p.name = recordName(p.folderFd, id);
      if (!writeRecordFile(p.folderFd, p.name, p.record)) {
        failed = inFolder(p.folder, p.name);
        p.name.clear();
        remove();
        return false;
      }
    }
    return true;
  }

  // Removes the records written, in the order written, and syncs their
  // folders.
  void remove() {
    for (part& p : parts) {
      if (p.name.empty()) continue;
      ::unlinkat(p.folderFd, p.name.c_str(), 0);
      syncFolder(p.folderFd);
      p.name.clear();
    }
  }

 private:
  part& partIn(int folderFd, const std::string& folder) {
    auto found = std::find_if(parts.begin(), parts.end(), [&](const part& p) {
      return p.folder == folder;
    });
    if (found != parts.end()) return *found;
    parts.push_back({folderFd, folder, "", {}});
    return parts.back();
  }

  std::vector<part> parts;
  std::string commitId;
};

// Adds the rename of each file of "files" that is to be renamed over its
// target to "records", and returns the folders to sync once the files are
// in place, one descriptor per folder.
std::vector<int> collectRenames(std::initializer_list<stagedFile*> files,
                                recordSet& records) {
  std::vector<int> folders;
  std::vector<std::string> folderPaths;
  for (stagedFile* file : files) {
    // A target that holds its content already is neither renamed nor synced.
    if (!file->isStaged() || file->unchanged()) continue;
    if (std::find(folderPaths.begin(), folderPaths.end(), file->folder()) ==
        folderPaths.end()) {
      folderPaths.push_back(file->folder());
      folders.push_back(file->folderFd());
    }
    if (!file->isInPlace()) records.add(*file);
  }
  return folders;
}

}  // namespace

namespace {

// The commit point of a commit that "database" joins, whose records stand.
void commitDatabase(const joinedDatabase& database, const std::string& id,
                    std::initializer_list<stagedFile*> files) {
  try {
    database.commit(id);
  } catch (...) {
    // Whether the database took the commit is for the next run to read
    // from it: until then the records and the files they name stay.
    for (stagedFile* file : files) file->keepTemporary();
    throw;
  }
}

void commitWith(std::initializer_list<stagedFile*> files,
                const joinedDatabase* database) {
  auto discardAll = [&] {
    for (stagedFile* other : files) other->discard();
  };
  for (stagedFile* file : files) {
    if (file->writeTemporary()) continue;
    discardAll();
    throw writeFailure(file->path());
  }
  recordSet records;
  const std::vector<int> folders = collectRenames(files, records);
  if (database) {
    records.addDatabase(database->folderFd, database->folder, database->name);
  }
  auto writeRecords = [&] {
    std::string failed;
    if (!records.write(failed)) {
      discardAll();
      throw writeFailure(failed);
    }
  };
  // One rename is atomic by itself; several need the records, so that a
  // kill between two of them is completed by the next run instead of
  // leaving the section half committed.
  bool recorded = records.renameCount() > 1 || database;
  if (recorded) writeRecords();
  if (database) commitDatabase(*database, records.id(), files);
  bool touched = false;
  for (stagedFile* file : files) {
    if (file->replaceTarget()) {
      touched = true;
      continue;
    }
    if (file->isStaged()) {
      // A mount point of its own takes no rename: the content is copied over
      // it in place, which a kill or a full disk can cut short. So the copy
      // is made under the record (a lone rename gets one now), and a copy
      // that fails leaves the record for the next run to complete.
      if (!recorded) writeRecords();
      recorded = true;
      touched = true;
      if (file->copyOverTarget()) continue;
    }
    // Before the first target changed, the commit is undone; after it, the
    // records stay and the next run completes them.
    if (!touched) {
      records.remove();
      discardAll();
    } else {
      // The recorded renames need the temporary files that are still to
      // move: they must outlive this run, however it ends.
      for (stagedFile* other : files) other->keepTemporary();
    }
    throw writeFailure(file->path());
  }
  for (int folder : folders) syncFolder(folder);
  if (recorded) records.remove();
}

}  // namespace

void commitFiles(std::initializer_list<stagedFile*> files) {
  commitWith(files, nullptr);
}

void commitFiles(std::initializer_list<stagedFile*> files,
                 const joinedDatabase& database) {
  commitWith(files, &database);
}
