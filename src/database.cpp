// The database file of a section: opened under the link rule, in WAL mode,
// its transaction held from the open to the commit point; the generation
// that tells a killed commit's fate; and what a check says of the file.
//
// WAL mode lets an admin's sqlite3 read while a run writes, and a reader
// sees the commit before or after, never a part of it. The transaction is
// begun IMMEDIATE, so that the writer's lock is taken (or waited for) at
// the open, before anything of the section is staged, and its COMMIT cannot
// then be refused for a lock: with WAL, readers never block it.
#include "database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "databasesql.h"
#include "fdutil.h"
#include "stagedfile.h"

fatalError databaseError(const std::string& path, const std::string& reason) {
  return {errorKind::database, path,
          "Cannot use database " + path + ": " + reason};
}

fatalError databaseError(const std::string& path, sqlite3* connection,
                         int code) {
  if (connection != nullptr) code = sqlite3_extended_errcode(connection);
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return databaseError(
          path, "locked by another writer for more than " +
                    std::to_string(kDatabaseBusyMillis / 1000) + " seconds");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return databaseError(path, "not a database, or damaged");
    default:
      return databaseError(path, connection != nullptr
                                     ? sqlite3_errmsg(connection)
                                     : sqlite3_errstr(code));
  }
}

sqlStatement::sqlStatement(sqlite3* connection, const char* sql,
                           const std::string& path)
    : connection(connection), path(path) {
  if (sqlite3_prepare_v2(connection, sql, -1, &prepared, nullptr) !=
      SQLITE_OK) {
    throw databaseError(path, connection, 0);
  }
}

bool sqlStatement::row() {
  const int code = sqlite3_step(prepared);
  if (code == SQLITE_ROW) return true;
  sqlite3_reset(prepared);
  if (code != SQLITE_DONE) throw databaseError(path, connection, code);
  return false;
}

std::string sqlStatement::text(int column) const {
  const unsigned char* bytes = sqlite3_column_text(prepared, column);
  const int size = sqlite3_column_bytes(prepared, column);
  if (bytes == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(size));
}

std::string rowBatch::sqlOf(const std::string& head, int columns, int rows,
                            const std::string& tail) {
  std::string values = "(?";
  for (int column = 1; column < columns; ++column) values += ",?";
  values += ")";
  std::string sql = head + " VALUES" + values;
  for (int row = 1; row < rows; ++row) sql += "," + values;
  return sql + " " + tail;
}

rowBatch::rowBatch(sqlite3* connection, const std::string& head, int columns,
                   const std::string& tail, const std::string& path)
    : columns(columns),
      full(connection, sqlOf(head, columns, kRows, tail).c_str(), path),
      single(connection, sqlOf(head, columns, 1, tail).c_str(), path) {}

void rowBatch::add(std::initializer_list<int64_t> row) {
  std::copy(row.begin(), row.end(), pending.begin() + count * columns);
  if (++count == kRows) {
    run(full, kRows);
    count = 0;
  }
}

void rowBatch::finish() {
  for (int row = 0; row < count; ++row) {
    for (int column = 0; column < columns; ++column) {
      single.bind(column + 1, pending[row * columns + column]);
    }
    single.run();
  }
  count = 0;
}

void rowBatch::run(sqlStatement& statement, int rows) {
  for (int place = 0; place < rows * columns; ++place) {
    statement.bind(place + 1, pending[place]);
  }
  statement.run();
}

namespace {

// The files SQLite keeps beside a database "name": none may be a link, which
// SQLite would follow where the walk did not check it.
constexpr const char* kCompanions[] = {"", "-wal", "-shm", "-journal"};

// Refuses the database "name" in the folder "folderFd" (at "folder"),
// shown as "path", when it or a companion file is a link.
void refuseLinks(int folderFd, const std::string& folder,
                 const std::string& name, const std::string& path) {
  for (const char* suffix : kCompanions) {
    const std::string companion = name + suffix;
    struct stat info;
    if (::fstatat(folderFd, companion.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISLNK(info.st_mode)) {
      throw databaseError(path, inFolder(folder, companion) +
                                    " is a symbolic link, which SQLite "
                                    "would follow unchecked");
    }
  }
}

// Walks "path" into "where" under the link rule, and refuses a database or
// a companion file that is a link itself.
void reachDatabase(const std::string& path, pathInFolder& where) {
  if (!reachFolder(path, where)) {
    throw databaseError(path, std::strerror(errno));
  }
  refuseLinks(where.folder(), where.folderPath(), where.name(), path);
}

// Opens "file" with "flags" (the link rule's NOFOLLOW added), waiting for
// other writers as a run does; throws for "path".
sqlite3* openConnection(const std::string& file, int flags,
                        const std::string& path) {
  // SQLite's count of its memory takes a lock at each allocation of the
  // millions a first scan's rows make, for figures nobody reads. It can be
  // turned off only before SQLite starts, which the first open does;
  // refused later, it merely stays on.
  static const int memoryCount = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)memoryCount;
  sqlite3* connection = nullptr;
  const int code = sqlite3_open_v2(file.c_str(), &connection,
                                   flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (code != SQLITE_OK) {
    const fatalError error = connection != nullptr
                                 ? databaseError(path, connection, code)
                                 : databaseError(path, nullptr, code);
    sqlite3_close_v2(connection);
    throw error;
  }
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_busy_timeout(connection, kDatabaseBusyMillis);
  return connection;
}

// The number that "pragma" of "connection" gives.
int64_t pragmaNumber(sqlite3* connection, const char* pragma,
                     const std::string& path) {
  sqlStatement value(connection, pragma, path);
  int64_t number = 0;
  while (value.row()) number = value.number(0);
  return number;
}

// The user_version of "connection".
int64_t versionOf(sqlite3* connection, const std::string& path) {
  return pragmaNumber(connection, "PRAGMA user_version", path);
}

std::string newerVersion(int64_t version) {
  return "version " + std::to_string(version) + " is newer than this " +
         "program's " + std::to_string(kDatabaseVersion);
}

}  // namespace

sectionDatabase::sectionDatabase(const std::string& path) : shownPath(path) {
  reachDatabase(path, where);
  connection = openConnection(
      where.fullPath(),
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, path);
  try {
    // A file of no page yet takes its first transaction with a rollback
    // journal, which has nothing to keep of it: the pages are written once,
    // into the file, where the log would take each twice, once in the log
    // and once more at its checkpoint. The commit then turns WAL on.
    firstPages = pragmaNumber(connection, "PRAGMA page_count", path) == 0;
    if (!firstPages) exec("PRAGMA journal_mode=WAL");
    // Durable at the commit point: the renames that follow rely on it.
    // A rollback journal's commit is its removal, which only a sync of the
    // folder makes durable.
    exec(firstPages ? "PRAGMA synchronous=EXTRA" : "PRAGMA synchronous=FULL");
    // A first scan's sums go in one transaction: a cache that holds them
    // spares SQLite writing and reading back pages before its commit.
    exec("PRAGMA cache_size=-16384");
    exec("BEGIN IMMEDIATE");
    open = true;
    const int64_t version = versionOf(connection, path);
    if (version > kDatabaseVersion) {
      throw databaseError(path, newerVersion(version));
    }
    if (version < kDatabaseVersion) upgrade();
  } catch (...) {
    if (open) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(connection);
    throw;
  }
}

sectionDatabase::~sectionDatabase() {
  // Not committed: nothing of this run reaches the file.
  if (open) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(connection);
}

void sectionDatabase::exec(const char* sql) {
  if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw databaseError(shownPath, connection, 0);
  }
}

void sectionDatabase::commit(const std::string& generation) {
  {
    sqlStatement stamp(connection,
                       "INSERT INTO fragladder_commit(id, generation) "
                       "VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET "
                       "generation = excluded.generation",
                       shownPath);
    stamp.bind(1, std::string_view(generation)).run();
  }
  exec("COMMIT");
  open = false;
  // Past the commit point nothing may fail the commit: a file left without
  // WAL is given it by the next run's open.
  if (firstPages) {
    sqlite3_exec(connection, "PRAGMA journal_mode=WAL", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(connection, "PRAGMA synchronous=FULL", nullptr, nullptr,
                 nullptr);
  }
}

std::string committedGeneration(int folderFd, const std::string& folder,
                                const std::string& name) {
  // A database that is gone took no commit that could be completed.
  if (!entryExists(folderFd, name)) return "";
  const std::string path = inFolder(folder, name);
  refuseLinks(folderFd, folder, name, path);
  sqlite3* connection = openConnection(path, SQLITE_OPEN_READWRITE, path);
  std::string generation;
  try {
    // A file of version 0 was never committed by this program.
    if (versionOf(connection, path) > 0) {
      sqlStatement last(connection,
                        "SELECT generation FROM fragladder_commit WHERE id = 1",
                        path);
      while (last.row()) generation = last.text(0);
    }
  } catch (...) {
    sqlite3_close_v2(connection);
    throw;
  }
  sqlite3_close_v2(connection);
  return generation;
}

namespace {

// The state of the existing database "path", read without taking a lock or
// touching a file beside it: the file as its last checkpoint left it.
void inspectFile(const std::string& path, databaseState& state) {
  sqlite3* connection = nullptr;
  const std::string uri = "file:" + path + "?immutable=1";
  int code = sqlite3_open_v2(
      uri.c_str(), &connection,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
  try {
    if (code != SQLITE_OK) throw databaseError(path, connection, code);
    state.version = static_cast<int>(versionOf(connection, path));
    if (state.version > kDatabaseVersion) {
      state.problem = databaseError(path, newerVersion(state.version)).message;
    } else {
      sqlStatement check(connection, "PRAGMA quick_check", path);
      while (check.row()) {
        if (check.text(0) != "ok") {
          state.problem = databaseError(path, "damaged").message;
        }
      }
      if (state.version > 0) {
        sqlStatement count(connection, "SELECT count(*) FROM players", path);
        while (count.row()) state.players = count.number(0);
      }
    }
  } catch (const fatalError& error) {
    state.problem = error.message;
  }
  sqlite3_close_v2(connection);
}

}  // namespace

databaseState inspectDatabase(const std::string& path) {
  databaseState state;
  try {
    pathInFolder where;
    reachDatabase(path, where);
  } catch (const fatalError& error) {
    state.problem = error.message;
    return state;
  }
  struct stat info;
  state.exists = ::stat(path.c_str(), &info) == 0;
  if (!couldStage(path)) {
    state.problem = databaseError(path, std::strerror(errno)).message;
    return state;
  }
  if (state.exists) inspectFile(path, state);
  return state;
}
