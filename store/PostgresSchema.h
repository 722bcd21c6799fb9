#pragma once
// PostgresSchema: the tables of a PostgreSQL run store, their version and the
// checks that decide whether a database may be used as one.
//
// The store lives in the connection's current schema (the first schema of
// its search path, normally "public"). Its version is kept in the one-row
// table store_version, which also marks the tables as a run store's. Each
// migration takes the schema from version N to N + 1; the first one, from 0
// (no store yet), creates it. Preparing runs in one transaction under an
// advisory lock, so that workers starting together create the store once.
// A database is refused, and never written, when tables of the store's names
// there are not a run store's, or its version is newer than this program
// knows.

#include <string>

namespace store {

class PostgresConnection;

// The store version this program writes.
constexpr int kPostgresStoreVersion = 3;

enum class SchemaCheck {
    Ready,        // the store is there and up to date
    Refused,      // the database cannot be used as a store; nothing was written
    Unreachable,  // the connection broke while it was looked at
};

// Makes the store in `conn`'s database ready: creates it (unless
// `existingOnly`), brings it up to date or refuses it. `shown` names the
// database in `error`.
SchemaCheck preparePostgresStore(PostgresConnection& conn, const std::string& shown, std::string& error,
                                 bool existingOnly = false);

}  // namespace store
