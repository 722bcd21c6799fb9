#pragma once
// SqliteStatement: one prepared SQLite statement, owned. The SQLite store
// prepares each of its statements once and keeps them for its life; a use
// binds, steps and resets. Not thread-safe: its connection's owner guards it.

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Prepares `sql` on `db` to be kept; false (and an empty statement) when
    // SQLite refuses it, the reason in sqlite3_errmsg(db).
    bool prepare(sqlite3* db, std::string_view sql);
    bool valid() const { return m_stmt != nullptr; }

    // Parameters are numbered from 1. Texts are copied.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    // Binds a text without copying it: it must outlive the statement's use.
    SqliteStatement& bindUnowned(int index, std::string_view text);
    SqliteStatement& bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps to the end; SQLITE_DONE or an error code. Resets afterwards.
    int run();
    // Ends the current use and forgets the bound values.
    void reset();

    // Columns are numbered from 0.
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    // The text of a column, valid until the next step or reset.
    std::string_view textView(int column) const;
    bool isNull(int column) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace store
