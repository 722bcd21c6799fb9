/*
 * Brings a database to the current store version, or refuses it, inside one transaction that
 * begins by taking an advisory lock. Preparation::run() opens and ends that transaction; in
 * between, prepare() looks for relations with the store's names, storeVersion() decides whether
 * they belong to a store, and the steps of kMigrations run from the version found. Apart from the
 * final ROLLBACK, query results pass through check(), which keeps a failure in m_error or m_lost
 * depending on whether the connection still stands. The lock has to come before the first look,
 * since what is read there decides what is created.
 */
#include "store/PostgresSchema.h"

#include "store/PostgresConnection.h"

#include <string_view>
#include <utility>
#include <vector>

namespace store {
namespace {

// What store_version says of the tables beside it.
constexpr const char* kApplication = "search-collector run store";

// Held while the store is looked at and created: one advisory lock of the
// database ("SCRS" and 1).
constexpr std::int64_t kSchemaLock = 0x5343525300000001;

// The tables of the store, whose names no other table may have.
const std::vector<std::string_view> kTableNames = {"store_version", "runs",  "keywords",
                                                   "result_rows",   "pages", "unrecognised_pages"};

// The columns of store_version, in order, with their types.
const std::vector<std::pair<std::string, std::string>> kVersionColumns = {
    {"one", "boolean"}, {"application", "text"}, {"version", "integer"}};

// One step of the schema: `sql` takes a store of version `from` to from + 1.
struct Migration {
    // The version a store must have for this step to apply. prepare() selects steps by this
    // number, not by their index, and counts one version up for each step it runs.
    int from;
    // Several statements, run as one script without parameters inside the transaction run()
    // opened. A COMMIT in here would end that transaction, release the advisory lock early and
    // leave a half-migrated store if a later step failed.
    const char* sql;
};

// In order; never change a step once released, add one.
const Migration kMigrations[] = {
    {0, R"sql(
-- What the tables beside it are, and their version. One row.
CREATE TABLE store_version (
    one boolean PRIMARY KEY DEFAULT true CHECK (one),
    application text NOT NULL,
    version integer NOT NULL
);

-- A run: its state, times and the settings it was started with.
-- numbered_keyword is where numbering stands: the rows of every keyword
-- before it are numbered. creation_token tells the creator, should the
-- connection break while the run was being created, whether it was.
CREATE TABLE runs (
    id bigint PRIMARY KEY,
    state text NOT NULL CHECK (state IN ('running', 'finished', 'stopped', 'failed')),
    started_ms bigint NOT NULL,
    ended_ms bigint NOT NULL DEFAULT 0,
    pages integer NOT NULL,
    wait_seconds integer NOT NULL,
    site_root text NOT NULL,
    engine_profile text NOT NULL,
    numbered_keyword integer NOT NULL DEFAULT 1,
    creation_token text
);

-- A keyword of a run: its progress (the last page committed, whether it is
-- done), how far its rows are numbered (pages up to numbered_page; next_id
-- is the ID that follows them, which for the keyword at numbered_keyword is
-- the run's next ID), and the lease of the worker holding it (lease_owner
-- NULL: free), lapsing at lease_until_ms.
CREATE TABLE keywords (
    run_id bigint NOT NULL REFERENCES runs (id),
    number integer NOT NULL,
    text text NOT NULL,
    last_page integer NOT NULL DEFAULT 0,
    done boolean NOT NULL DEFAULT false,
    numbered_page integer NOT NULL DEFAULT 0,
    next_id bigint NOT NULL DEFAULT 1,
    lease_owner text,
    lease_until_ms bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (run_id, number)
);

-- A result found on a committed page. result_id: NULL while not numbered,
-- 0 for a duplicate title, otherwise the row's ID within its run. A row
-- belongs to keyword (run_id, keyword_number); the store reads that keyword
-- in the transaction that adds the row.
CREATE TABLE result_rows (
    run_id bigint NOT NULL,
    keyword_number integer NOT NULL,
    page integer NOT NULL,
    rank integer NOT NULL,
    title text NOT NULL,
    url text NOT NULL,
    collected_ms bigint NOT NULL,
    result_id bigint,
    PRIMARY KEY (run_id, keyword_number, page, rank)
);

-- A result page the result pattern found nothing on, though it was neither
-- a challenge nor a page saying there are no results. Counted once.
CREATE TABLE unrecognised_pages (
    run_id bigint NOT NULL REFERENCES runs (id),
    keyword_number integer NOT NULL,
    page integer NOT NULL,
    PRIMARY KEY (run_id, keyword_number, page)
);
)sql"},
    {1, R"sql(
-- Runs may end incomplete: every keyword visited, some page not collected.
-- A run remembers where its rows are written (output, output_format), so
-- that a resume writes there too.
ALTER TABLE runs DROP CONSTRAINT runs_state_check;
ALTER TABLE runs ADD CONSTRAINT runs_state_check
    CHECK (state IN ('running', 'finished', 'stopped', 'failed', 'incomplete'));
ALTER TABLE runs ADD COLUMN output text NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN output_format text NOT NULL DEFAULT '';

-- A keyword is incomplete when a page after its last committed one ended
-- unrecognised or failed: no worker claims it again until the run resumes.
ALTER TABLE keywords ADD COLUMN incomplete boolean NOT NULL DEFAULT false;

-- How each page of a run ended, the latest of its tries: results and
-- no_results are collected pages, unrecognised and failed (with a reason)
-- are not. tries counts every load of the page over the run's sessions.
CREATE TABLE pages (
    run_id bigint NOT NULL,
    keyword_number integer NOT NULL,
    page integer NOT NULL,
    outcome text NOT NULL CHECK (outcome IN ('results', 'no_results', 'unrecognised', 'failed')),
    reason text NOT NULL DEFAULT '',
    detail text NOT NULL DEFAULT '',
    tries integer NOT NULL DEFAULT 1,
    PRIMARY KEY (run_id, keyword_number, page)
);

-- Pages committed before are collected pages: with rows, results; without,
-- no_results (pages counted as unrecognised then were committed as done).
INSERT INTO pages (run_id, keyword_number, page, outcome)
    SELECT k.run_id, k.number, p.page,
           CASE WHEN EXISTS (SELECT 1 FROM result_rows r WHERE r.run_id = k.run_id
                             AND r.keyword_number = k.number AND r.page = p.page)
                THEN 'results' ELSE 'no_results' END
    FROM keywords k CROSS JOIN LATERAL generate_series(1, k.last_page) AS p(page)
    WHERE k.last_page > 0;
DROP TABLE unrecognised_pages;

-- Titles and addresses are kept exactly as the page has them; redirected
-- marks an address that a redirect page named. Before, addresses had their
-- commas made full-width unless a redirect page named them, so an address
-- with a comma is such a one.
ALTER TABLE result_rows ADD COLUMN redirected boolean NOT NULL DEFAULT false;
UPDATE result_rows SET redirected = true WHERE strpos(url, ',') > 0;
)sql"},
    {2, R"sql(
-- The schedule that started a run (empty for a run started by hand), and
-- the index that finds a schedule's runs.
ALTER TABLE runs ADD COLUMN schedule text NOT NULL DEFAULT '';
CREATE INDEX runs_by_schedule ON runs (schedule, id);

-- What happened around a run that its rows and pages do not show (a notice
-- that could not be sent), a line each.
ALTER TABLE runs ADD COLUMN notes text NOT NULL DEFAULT '';
)sql"},
};

// Holds what one preparation needs while it runs. The connection, the shown name and the error
// text are borrowed from the caller and must outlive the object.
class Preparation {
public:
    Preparation(PostgresConnection& conn, const std::string& shown, std::string& error, bool existingOnly)
        : m_conn(conn), m_shown(shown), m_error(error), m_existingOnly(existingOnly) {}

    // Yields Ready only once COMMIT has succeeded. Every other outcome is rolled back, or reported
    // as Unreachable when there is no connection left to roll back on.
    SchemaCheck run() {
        SchemaCheck check = SchemaCheck::Refused;
        // The lock call waits until another holder's transaction ends, and COMMIT or ROLLBACK
        // releases it, so there is no unlock. A worker that waited while another created the store
        // then finds the finished tables and creates nothing.
        if (exec("BEGIN") && exec("SELECT pg_advisory_xact_lock($1)", PostgresParams().add(kSchemaLock))) {
            check = prepare();
            // A failed COMMIT must not pass as Ready; the block below then sorts it by the state
            // of the connection. If the connection broke during COMMIT, the tables may exist after
            // all, and a later call simply finds them at the current version.
            if (check == SchemaCheck::Ready && !exec("COMMIT")) check = SchemaCheck::Refused;
        }
        if (check != SchemaCheck::Ready) {
            if (m_conn.connected()) {
                // Sent directly and not through exec(), so that a failing ROLLBACK cannot replace
                // the reason already in m_error. It also undoes the migration steps that ran
                // before a later one failed.
                m_conn.exec("ROLLBACK");
            } else {
                // prepare() returns Refused for any failed query, even one lost with the
                // connection. That case is recognised here, where the message is built from m_lost
                // because check() left m_error alone.
                m_error = m_shown + ": cannot reach the server: " + m_lost;
                check = SchemaCheck::Unreachable;
            }
        }
        return check;
    }

private:
    SchemaCheck prepare() {
        PostgresResult schema = m_conn.exec("SELECT current_schema()");
        if (!check(schema)) return SchemaCheck::Refused;
        // current_schema() is NULL when no schema named in the search path exists. CREATE TABLE
        // without a schema name would have nowhere to put the tables.
        if (schema.isNull(0, 0)) {
            m_error = m_shown + " cannot hold a run store: no schema of the search path exists";
            return SchemaCheck::Refused;
        }
        const std::string schemaName = schema.text(0, 0);

        // The relations of the store's names there, of any kind.
        PostgresResult existing =
            m_conn.exec("SELECT c.relname, c.relkind FROM pg_catalog.pg_class c "
                        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                        "WHERE n.nspname = current_schema() AND c.relname = ANY ($1::text[]) ORDER BY c.relname",
                        PostgresParams().addArray(kTableNames));
        if (!check(existing)) return SchemaCheck::Refused;
        std::string names;
        bool versionTable = false;
        for (int i = 0; i < existing.rows(); ++i) {
            names += (names.empty() ? "" : ", ") + existing.text(i, 0);
            // Only an ordinary table (relkind "r") can be the version table. A view or index
            // called store_version still counts as a clash and is listed in names, but its
            // contents are not read.
            versionTable |= existing.text(i, 0) == "store_version" && existing.text(i, 1) == "r";
        }

        // Stays 0 when none of the names is taken, which is the version the first migration starts
        // from.
        int version = 0;
        if (existing.rows() > 0) {
            // Without a version table the tables cannot be a store's, so the answer is 0 without
            // asking. A negative value means the query failed and check() has already recorded
            // why, so no message is set for it.
            const int found = versionTable ? storeVersion() : 0;
            if (found < 0) return SchemaCheck::Refused;
            if (found == 0) {
                m_error = m_shown + " is not a run store (the schema \"" + schemaName +
                          "\" has other tables of the store's names: " + names + ")";
                return SchemaCheck::Refused;
            }
            if (found > kPostgresStoreVersion) {
                m_error = m_shown + " was written by a newer version of search-collector (store version " +
                          std::to_string(found) + ", this program knows " + std::to_string(kPostgresStoreVersion) + ")";
                return SchemaCheck::Refused;
            }
            version = found;
        }
        // Kept apart because version moves on in the loop below; the starting value later tells a
        // new store from an upgraded or unchanged one.
        const int from = version;
        // Tested before the loop, so a database without a store is refused before any table is
        // created.
        if (from == 0 && m_existingOnly) {
            m_error = m_shown + " holds no run store";
            return SchemaCheck::Refused;
        }
        // One pass is enough because the steps stand in ascending order and each is compared with
        // the version reached so far. An empty database runs steps 0, 1 and 2 and arrives at 3; a
        // store of version 2 skips the first two and runs only the last; one of version 3 runs
        // none.
        for (const Migration& step : kMigrations) {
            if (step.from != version) continue;
            if (!check(m_conn.execScript(step.sql))) return SchemaCheck::Refused;
            ++version;
        }
        // Catches a gap in the steps: were kPostgresStoreVersion raised to 4 without a step from
        // 3, version would stop at 3 and the work done so far would be rolled back.
        if (version != kPostgresStoreVersion) {
            m_error = m_shown + ": no way to bring store version " + std::to_string(version) + " up to date";
            return SchemaCheck::Refused;
        }
        // Nothing was migrated, so the version row is left unwritten.
        if (from == version) return SchemaCheck::Ready;
        // A new store needs its row inserted, an older one already has it. The column "one" is
        // left to its default, true; being a primary key that must be true, it admits no second
        // row, which is why the UPDATE needs no WHERE.
        PostgresResult mark = from == 0
                                  ? m_conn.exec("INSERT INTO store_version (application, version) VALUES ($1, $2)",
                                                PostgresParams().add(std::string_view(kApplication)).add(version))
                                  : m_conn.exec("UPDATE store_version SET version = $1", PostgresParams().add(version));
        return check(mark) ? SchemaCheck::Ready : SchemaCheck::Refused;
    }

    // The version store_version gives: 0 when it is not the store's, -1 on
    // a failure.
    int storeVersion() {
        // Reads the table's shape from the catalogue before its contents, because selecting
        // application and version from a foreign table lacking them would fail and abort the
        // transaction. System columns (attnum below 1) and dropped ones are left out.
        PostgresResult columns = m_conn.exec(
            "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
            "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = current_schema() AND c.relname = 'store_version' AND a.attnum > 0 "
            "AND NOT a.attisdropped ORDER BY a.attnum");
        if (!check(columns)) return -1;
        // Comparing the counts first also keeps the index into kVersionColumns in range below.
        if (columns.rows() != static_cast<int>(kVersionColumns.size())) return 0;
        for (int i = 0; i < columns.rows(); ++i)
            if (columns.text(i, 0) != kVersionColumns[i].first || columns.text(i, 1) != kVersionColumns[i].second)
                return 0;
        PostgresResult rows = m_conn.exec("SELECT application, version FROM store_version");
        if (!check(rows)) return -1;
        // A foreign table can have the same columns without the constraints, so the row count and
        // NULL are checked before the number is read. Versions below 1 are turned away because 0
        // is the answer for "not a store".
        if (rows.rows() != 1 || rows.isNull(0, 1) || rows.text(0, 0) != kApplication || rows.int64(0, 1) < 1) return 0;
        return static_cast<int>(rows.int64(0, 1));
    }

    bool exec(const char* sql, const PostgresParams& params = {}) { return check(m_conn.exec(sql, params)); }

    // True when `result` is a success; otherwise records why not.
    bool check(const PostgresResult& result) {
        if (result.ok()) return true;
        // The connection's state decides where the message goes: a server that answered with an
        // error gives a refusal, a lost one only leaves its message for run() to report.
        if (m_conn.connected())
            m_error = m_shown + " cannot be prepared as a run store: " + result.message();
        else
            m_lost = result.message();
        return false;
    }

    PostgresConnection& m_conn;
    const std::string& m_shown;
    std::string& m_error;
    const bool m_existingOnly;
    // Why the connection was lost; empty until check() sees a failure without a connection.
    std::string m_lost;
};

}  // namespace

SchemaCheck preparePostgresStore(PostgresConnection& conn, const std::string& shown, std::string& error,
                                 bool existingOnly) {
    return Preparation(conn, shown, error, existingOnly).run();
}

}  // namespace store
