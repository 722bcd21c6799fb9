/*
 * Decides whether an SQLite file is a run store this program can use, and brings an older or empty
 * one to the current layout. sqliteStoreVersion judges identity and age from two numbers in the
 * database header; the read-only inspection and the migration both rely on it. Migration switches
 * foreign keys off, then runs the outstanding steps, the new version mark and a key check in one
 * transaction, so a failure leaves the previous version in place. Failures come back as a sentence
 * in error that starts with the path.
 */
#include "store/SqliteSchema.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>

namespace store {
namespace {

// One step of the schema: `sql` takes a store of version `from` to from + 1.
struct Migration {
    // The steps run from 0 to 3, so an empty database ends at version 4. kSqliteStoreVersion has
    // to equal the last from plus one, or migrateWithoutForeignKeys refuses the result; a new step
    // and the constant change together.
    int from;
    // May hold several statements, run in order up to the first that fails. It has no BEGIN or
    // COMMIT because the whole chain shares one transaction. The step from 2 also derives data: a
    // keyword with last_page 3 and rows on pages 1 and 3 gets page records results, no_results,
    // results.
    const char* sql;
};

// In order; never change a step once released, add one.
const Migration kMigrations[] = {
    {0, R"sql(
-- A run: its state, times and the settings it was started with.
-- numbered_keyword is where numbering stands: the rows of every keyword
-- before it are numbered.
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    state TEXT NOT NULL CHECK (state IN ('running', 'finished', 'stopped', 'failed')),
    started_ms INTEGER NOT NULL,
    ended_ms INTEGER NOT NULL DEFAULT 0,
    pages INTEGER NOT NULL,
    wait_seconds INTEGER NOT NULL,
    site_root TEXT NOT NULL,
    engine_profile TEXT NOT NULL,
    numbered_keyword INTEGER NOT NULL DEFAULT 1
);

-- A keyword of a run: its progress (the last page committed, whether it is
-- done), how far its rows are numbered (pages up to numbered_page; next_id
-- is the ID that follows them, which for the keyword at numbered_keyword is
-- the run's next ID), and the lease of the worker holding it (lease_owner
-- NULL: free). The numbering columns sit here rather than in runs so that
-- committing a page in order writes one row besides its results.
CREATE TABLE keywords (
    run_id INTEGER NOT NULL REFERENCES runs (id),
    number INTEGER NOT NULL,
    text TEXT NOT NULL,
    last_page INTEGER NOT NULL DEFAULT 0,
    done INTEGER NOT NULL DEFAULT 0,
    numbered_page INTEGER NOT NULL DEFAULT 0,
    next_id INTEGER NOT NULL DEFAULT 1,
    lease_owner TEXT,
    lease_until_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (run_id, number)
) WITHOUT ROWID;

-- A result found on a committed page. result_id: NULL while not numbered,
-- 0 for a duplicate title, otherwise the row's ID within its run. Rows are
-- numbered in key order, so IDs rise along the primary key. A row belongs to
-- keyword (run_id, keyword_number); the store reads that keyword in the
-- transaction that adds the row, so no foreign key costs a look-up per row.
CREATE TABLE result_rows (
    run_id INTEGER NOT NULL,
    keyword_number INTEGER NOT NULL,
    page INTEGER NOT NULL,
    rank INTEGER NOT NULL,
    title TEXT NOT NULL,
    url TEXT NOT NULL,
    collected_ms INTEGER NOT NULL,
    result_id INTEGER,
    PRIMARY KEY (run_id, keyword_number, page, rank)
) WITHOUT ROWID;
)sql"},
    {1, R"sql(
-- A result page the result pattern found nothing on, though it was neither
-- a challenge nor a page saying there are no results: the site's markup may
-- have changed. A page is counted once, however often it is collected.
CREATE TABLE unrecognised_pages (
    run_id INTEGER NOT NULL REFERENCES runs (id),
    keyword_number INTEGER NOT NULL,
    page INTEGER NOT NULL,
    PRIMARY KEY (run_id, keyword_number, page)
) WITHOUT ROWID;
)sql"},
    {2, R"sql(
-- Runs may end incomplete: every keyword visited, some page not collected.
-- A CHECK cannot be altered, so the table is made anew (foreign keys are
-- off while a migration runs). A run remembers where its rows are written
-- (output, output_format), so that a resume writes there too.
CREATE TABLE runs_next (
    id INTEGER PRIMARY KEY,
    state TEXT NOT NULL CHECK (state IN ('running', 'finished', 'stopped', 'failed', 'incomplete')),
    started_ms INTEGER NOT NULL,
    ended_ms INTEGER NOT NULL DEFAULT 0,
    pages INTEGER NOT NULL,
    wait_seconds INTEGER NOT NULL,
    site_root TEXT NOT NULL,
    engine_profile TEXT NOT NULL,
    numbered_keyword INTEGER NOT NULL DEFAULT 1,
    output TEXT NOT NULL DEFAULT '',
    output_format TEXT NOT NULL DEFAULT ''
);
INSERT INTO runs_next (id, state, started_ms, ended_ms, pages, wait_seconds, site_root, engine_profile,
                       numbered_keyword)
    SELECT id, state, started_ms, ended_ms, pages, wait_seconds, site_root, engine_profile, numbered_keyword
    FROM runs;
DROP TABLE runs;
ALTER TABLE runs_next RENAME TO runs;

-- A keyword is incomplete when a page after its last committed one ended
-- unrecognised or failed: no worker claims it again until the run resumes.
ALTER TABLE keywords ADD COLUMN incomplete INTEGER NOT NULL DEFAULT 0;

-- How each page of a run ended, the latest of its tries: results and
-- no_results are collected pages, unrecognised and failed (with a reason)
-- are not. tries counts every load of the page over the run's sessions.
CREATE TABLE pages (
    run_id INTEGER NOT NULL,
    keyword_number INTEGER NOT NULL,
    page INTEGER NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('results', 'no_results', 'unrecognised', 'failed')),
    reason TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT '',
    tries INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (run_id, keyword_number, page)
) WITHOUT ROWID;

-- Pages committed before are collected pages: with rows, results;
-- without, no_results (pages counted as unrecognised then were committed
-- as done too).
INSERT INTO pages (run_id, keyword_number, page, outcome)
    WITH RECURSIVE committed (run_id, number, page, last_page) AS (
        SELECT run_id, number, 1, last_page FROM keywords WHERE last_page > 0
        UNION ALL
        SELECT run_id, number, page + 1, last_page FROM committed WHERE page < last_page
    )
    SELECT c.run_id, c.number, c.page,
           CASE WHEN EXISTS (SELECT 1 FROM result_rows r WHERE r.run_id = c.run_id
                             AND r.keyword_number = c.number AND r.page = c.page)
                THEN 'results' ELSE 'no_results' END
    FROM committed c;
DROP TABLE unrecognised_pages;

-- Titles and addresses are kept exactly as the page has them; redirected
-- marks an address that a redirect page named. Before, addresses had their
-- commas made full-width unless a redirect page named them, so an address
-- with a comma is such a one.
ALTER TABLE result_rows ADD COLUMN redirected INTEGER NOT NULL DEFAULT 0;
UPDATE result_rows SET redirected = 1 WHERE instr(url, ',') > 0;
)sql"},
    {3, R"sql(
-- The schedule that started a run (empty for a run started by hand), and
-- the index that finds a schedule's runs.
ALTER TABLE runs ADD COLUMN schedule TEXT NOT NULL DEFAULT '';
CREATE INDEX runs_by_schedule ON runs (schedule, id);

-- What happened around a run that its rows and pages do not show (a notice
-- that could not be sent), a line each.
ALTER TABLE runs ADD COLUMN notes TEXT NOT NULL DEFAULT '';
)sql"},
};

std::string notAStore(const std::string& path) { return path + " is not a run store"; }

// Whether the file starts like an SQLite database.
bool hasSqliteHeader(const std::string& path) {
    static const char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    char head[sizeof kMagic] = {};
    std::ifstream in(path, std::ios::binary);
    // A file shorter than 16 bytes makes the read fail, which counts as no header.
    return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// Describes an SQLite failure met while reading the file.
std::string readFailure(sqlite3* db, int rc, const std::string& path) {
    // Extended result codes keep the primary code in the low byte: 267, a kind of corruption,
    // gives 11, which is SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    // SQLite can report this code for a file whose first bytes are intact. Such a file was a
    // database once, so it is called damaged; without the header it is simply some other kind of
    // file.
    if (primary == SQLITE_NOTADB)
        return hasSqliteHeader(path) ? path + " is damaged: " + sqlite3_errmsg(db) : notAStore(path);
    if (primary == SQLITE_CORRUPT) return path + " is damaged: " + sqlite3_errmsg(db);
    // Other codes, such as a busy file or a read error, say nothing about the content, so the
    // message doesn't call the file damaged.
    return path + " cannot be read: " + sqlite3_errmsg(db);
}

// The single integer an SQL statement yields, or an SQLite error code in `rc`.
bool queryInt(sqlite3* db, const char* sql, int& value, int& rc) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        // A statement that yields no row leaves SQLITE_DONE in rc, which the caller sees as a
        // failure just like an error code.
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            value = sqlite3_column_int(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    // Finalizing a null statement does nothing, so a failed prepare can share this path.
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK;
}

// PRAGMA quick_check: empty when the file is sound, else what is wrong.
std::string quickCheck(sqlite3* db, const std::string& path) {
    sqlite3_stmt* stmt = nullptr;
    // The argument stops the check at the first problem, which is enough for the message. A sound
    // file yields one row reading ok.
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    std::string problem;
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Copied because the column text belongs to the statement and is gone once that is
        // finalized.
        const std::string result = text ? text : "";
        if (result != "ok") problem = path + " is damaged: " + result;
    } else {
        // Reached when either the prepare or the step failed; rc still holds that code. The
        // message is built before the statement is finalized.
        problem = readFailure(db, rc, path);
    }
    sqlite3_finalize(stmt);
    return problem;
}

// Runs one or more statements whose rows are not wanted. On success error is left untouched, so
// callers can't read an empty error as proof that this ran.
bool execute(sqlite3* db, const char* sql, const std::string& path, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = path + ": " + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

}  // namespace

// Yields 0 for an empty database, which the migration can build up from nothing, the store's
// version when it is between 1 and kSqliteStoreVersion, and -1 with error set for everything else.
// It changes nothing in the file.
int sqliteStoreVersion(sqlite3* db, const std::string& path, std::string& error) {
    int objects = 0, version = 0, application = 0, rc = SQLITE_OK;
    // Opening a database doesn't read its content, so a file that is no database is first noticed
    // by this query. The chain stops at the first failure, leaving that query's code in rc for the
    // message.
    if (!queryInt(db, "SELECT count(*) FROM sqlite_master", objects, rc) ||
        !queryInt(db, "PRAGMA user_version", version, rc) || !queryInt(db, "PRAGMA application_id", application, rc)) {
        error = readFailure(db, rc, path);
        return -1;
    }
    // 0 is also the value in a database that never set a version, so it proves nothing alone. A
    // database with even one table, or with an application id, is taken to belong to another
    // program and is refused rather than filled with our tables.
    if (version == 0) {
        if (objects == 0 && application == 0) return 0;
        error = notAStore(path);
        return -1;
    }
    // Tested before the version limit, so that another program's database with a high version
    // number is reported as not a run store instead of as a newer one.
    if (application != kSqliteStoreApplicationId || version < 0) {
        error = notAStore(path);
        return -1;
    }
    if (version > kSqliteStoreVersion) {
        error = path + " was written by a newer version of search-collector (store version " + std::to_string(version) +
                ", this program knows " + std::to_string(kSqliteStoreVersion) + ")";
        return -1;
    }
    return version;
}

// Checks a store without changing it: first its version, then its structure. Older versions and an
// empty database pass too, since both can be migrated.
bool inspectSqliteStore(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    // Read-only mode also makes a missing file an error, where the default mode would create it.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    bool usable = false;
    if (rc != SQLITE_OK) {
        // The handle can be null when SQLite had no memory for it; the text then comes from the
        // code alone.
        error = path + " cannot be read: " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    } else {
        sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
        if (sqliteStoreVersion(db, path, error) >= 0) {
            error = quickCheck(db, path);
            usable = error.empty();
        }
    }
    // A handle has to be closed even when opening failed; closing null does nothing.
    sqlite3_close(db);
    return usable;
}

// Must be called with no transaction open on db, or the foreign key switch has no effect and
// dropping the runs table would run into the keywords that refer to it.
bool migrateSqliteStore(sqlite3* db, const std::string& path, std::string& error) {
    // A step may make a table anew; foreign keys are checked once at the end
    // instead (the switch only works outside a transaction).
    if (!execute(db, "PRAGMA foreign_keys = OFF", path, error)) return false;
    const bool migrated = migrateWithoutForeignKeys(db, path, error);
    std::string ignored;
    // Enforcement is switched back on after a failed migration as well. In that case the message
    // of this statement is discarded, so that it can't replace the reason the migration failed.
    execute(db, "PRAGMA foreign_keys = ON", path, migrated ? error : ignored);
    return migrated;
}

namespace {

// The rows that break a foreign key, as a message; empty when none does.
std::string foreignKeyProblem(sqlite3* db, const std::string& path) {
    sqlite3_stmt* stmt = nullptr;
    std::string problem;
    // This check works while enforcement is off, which is what lets it run inside the migration's
    // transaction.
    if (sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &stmt, nullptr) != SQLITE_OK)
        return path + ": " + sqlite3_errmsg(db);
    // Each row is one violation; the first is enough to refuse the store.
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        problem = path + " is damaged: a row of " + (table ? table : "a table") + " belongs to nothing";
    }
    sqlite3_finalize(stmt);
    return problem;
}

}  // namespace

bool migrateWithoutForeignKeys(sqlite3* db, const std::string& path, std::string& error) {
    // Takes the write lock before the version is read. With a plain BEGIN, two programs could both
    // read the old version and both set out to apply the same steps.
    if (!execute(db, "BEGIN IMMEDIATE", path, error)) return false;
    const int found = sqliteStoreVersion(db, path, error);
    int version = found;
    bool ok = found >= 0;
    for (const Migration& step : kMigrations) {
        // Each step that runs raises version to the next step's from. A store at version 2 skips
        // the first two steps, runs the one from 2, then the one from 3, and ends at 4. After a
        // failure the remaining steps are skipped.
        if (!ok || step.from != version) continue;
        ok = execute(db, step.sql, path, error);
        ++version;
    }
    // Catches a gap in the list of steps or a constant that doesn't match its end, before anything
    // is committed.
    if (ok && version != kSqliteStoreVersion) {
        error = path + ": no way to bring store version " + std::to_string(version) + " up to date";
        ok = false;
    }
    if (ok && version != found) {
        const std::string mark = "PRAGMA application_id = " + std::to_string(kSqliteStoreApplicationId) +
                                 "; PRAGMA user_version = " + std::to_string(version);
        ok = execute(db, mark.c_str(), path, error);
    }
    // Has to come before COMMIT, while broken references can still be undone. A store that was
    // already current skips it.
    if (ok && version != found) {
        error = foreignKeyProblem(db, path);
        ok = error.empty();
    }
    // Also runs when no step was needed, to end the transaction and give up the write lock.
    ok = ok && execute(db, "COMMIT", path, error);
    // The result is ignored because SQLite rolls back by itself after some errors, and this
    // statement then fails for want of a transaction. error keeps the first reason.
    if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

}  // namespace store
