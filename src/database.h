// The database of a section: the sums of its kills by player, weapon,
// victim, day and hour in an SQLite file, written in the section's commit.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "jsonlist.h"
#include "safepath.h"

class killTally;
class playerList;
struct sqlite3;

// The schema's version, kept in the file's user_version: a file of an
// earlier version is upgraded in the commit that first writes it, one of a
// later version is refused.
constexpr int kDatabaseVersion = 4;
// How long a run waits for another program that writes the database.
constexpr int kDatabaseBusyMillis = 5000;

// What a run adds besides the sums: its time (days and hours are counted in
// its zone), the master list's expiry and whether ratings are kept.
struct databaseRun {
  std::time_t now = 0;
  int32_t expireDays = 0;
  bool rated = false;
};

// The database of a section, open with its transaction begun. Nothing is
// written to the file until commit; going without commit rolls back.
class sectionDatabase {
 public:
  // Opens "path", creating it when missing, in WAL mode, and begins the
  // transaction that holds the writer's lock: another writer is waited for
  // up to kDatabaseBusyMillis. A file that cannot be opened, stays locked,
  // is no database or is damaged, or carries a later version throws a
  // fatalError (kind database) with "Cannot use database PATH: REASON",
  // and so does a database, -wal, -shm or -journal file that is a link; a
  // link on the way that a run as root may not follow throws as a staged
  // file does.
  explicit sectionDatabase(const std::string& path);
  ~sectionDatabase();
  sectionDatabase(const sectionDatabase&) = delete;  // owns a connection
  sectionDatabase& operator=(const sectionDatabase&) = delete;

  // Adds the sums of "tally", whose names are those of "master" after the
  // scan, to the transaction: the players' figures as "master" has them,
  // their streaks carried on, the days and hours of "run". Players that
  // the master list dropped as expired leave every table.
  void add(const killTally& tally, playerList& master, const databaseRun& run);
  // The commit point: stores "generation" as the commit's and commits the
  // transaction. A failure throws as the constructor does; whether the
  // file took the commit is then told by committedGeneration.
  void commit(const std::string& generation);
  // After commit: each player's best streak and top weapons, for the JSON
  // documents.
  playerFeats feats() const;

  // The database file's folder, open, and its name there.
  const pathInFolder& place() const { return where; }

 private:
  void exec(const char* sql);
  void upgrade();

  std::string shownPath;
  pathInFolder where;
  sqlite3* connection = nullptr;
  bool open = false;        // the transaction is begun and not yet ended
  bool created = false;     // the schema was made in this transaction
  bool firstPages = false;  // the file had none: no WAL until the commit
};

// The generation of the last commit that the database "name" in the folder
// "folder" (open as "folderFd") took; empty when there is no such file or
// it took none. A file that cannot be read throws as sectionDatabase does.
std::string committedGeneration(int folderFd, const std::string& folder,
                                const std::string& name);

// What a check says of a database: its version and players, or why a run
// would refuse it; nothing is created or changed.
struct databaseState {
  bool exists = false;
  int version = 0;
  int64_t players = 0;
  std::string problem;  // empty when a run could use it
};
databaseState inspectDatabase(const std::string& path);
