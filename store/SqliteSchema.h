#pragma once
// SqliteSchema: the tables of an SQLite run store, their version and the
// checks that decide whether a file may be used as one.
//
// The store version lives in PRAGMA user_version and the file is marked as a
// run store by PRAGMA application_id. Each migration takes the schema from
// version N to N + 1; the first one, from 0 (an empty database), creates it.
// A file is refused, and never written, when it is not an SQLite database,
// is damaged, holds tables that are not ours, or carries a version newer
// than this program knows.

#include <string>

struct sqlite3;

namespace store {

// The store version this program writes.
constexpr int kSqliteStoreVersion = 4;
// PRAGMA application_id of a run store: "SCRS".
constexpr int kSqliteStoreApplicationId = 0x53435253;
// How long a connection waits for a file another connection is writing.
constexpr int kSqliteBusyTimeoutMs = 10000;

// Looks at the existing file `path` through a read-only connection, so that
// nothing is written to it: true when it is an empty SQLite database or an
// undamaged run store of this version or an older one. Otherwise `error`
// says why, naming the file.
bool inspectSqliteStore(const std::string& path, std::string& error);

// The store version of the database open on `db`: 0 for an empty database,
// -1 when it must be refused (`error` says why, naming `path`). Reads only.
int sqliteStoreVersion(sqlite3* db, const std::string& path, std::string& error);

// Brings the store open on the writable connection `db` up to the current
// version in one write transaction, checking it again inside it. False with
// `error` when it is refused or a migration fails; nothing is written then.
bool migrateSqliteStore(sqlite3* db, const std::string& path, std::string& error);
// The same, on a connection whose foreign keys are off.
bool migrateWithoutForeignKeys(sqlite3* db, const std::string& path, std::string& error);

}  // namespace store
