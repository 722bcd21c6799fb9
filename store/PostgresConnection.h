#pragma once
// PostgresConnection: one libpq connection, owned, and the results of the
// queries run on it. Every query that takes values takes them as parameters
// (PQexecParams, text format); no value is ever written into SQL. Not
// thread-safe: its owner guards it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace store {

// What a query yielded: rows, a command's count, or a failure with its
// SQLSTATE and message. Owns its libpq result.
class PostgresResult {
public:
    PostgresResult() = default;
    explicit PostgresResult(pg_result* result) : m_result(result) {}
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept;
    PostgresResult& operator=(PostgresResult&& other) noexcept;
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;

    // The query ran (a command, or rows).
    bool ok() const;
    int rows() const;
    // Rows a command changed.
    std::int64_t changed() const;
    // Columns are numbered from 0.
    bool isNull(int row, int column) const;
    std::int64_t int64(int row, int column) const;
    bool boolean(int row, int column) const;
    std::string text(int row, int column) const;
    // The same, valid while the result lives.
    std::string_view textView(int row, int column) const;

    // Five characters ("23505") when the server reported a failure.
    std::string sqlState() const;
    // The server's or libpq's message, on one line.
    std::string message() const;

private:
    pg_result* m_result = nullptr;
};

// A query's parameters in order ($1, $2, ...), as text; nothing is NULL.
class PostgresParams {
public:
    PostgresParams& add(std::int64_t value);
    PostgresParams& add(std::string_view text);
    PostgresParams& add(std::optional<std::int64_t> value);  // NULL when empty
    // A text array ("text[]") or an integer array ("bigint[]", where an empty
    // element is NULL).
    PostgresParams& addArray(const std::vector<std::string_view>& texts);
    PostgresParams& addArray(const std::vector<std::optional<std::int64_t>>& values);

private:
    friend class PostgresConnection;
    std::vector<std::optional<std::string>> m_values;
};

class PostgresConnection {
public:
    // Connects to `address` (a "postgresql://" address) with the store's
    // settings: texts in UTF-8, a connect time-out of 10 s and TCP
    // keep-alives unless the address or the environment sets them. Null on
    // failure, with libpq's reason in `error` (one line).
    static std::unique_ptr<PostgresConnection> connect(const std::string& address, std::string& error);

    // Whether the server at `address` cannot be reached: nothing answers
    // within a few seconds, or the server turns every connection away for
    // now (starting up, shutting down). A server that refuses this user or
    // database has answered; so has an address libpq cannot read.
    static bool serverUnreachable(const std::string& address);

    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // The connection is up, as far as libpq knows. After a failed query,
    // false means the connection broke.
    bool connected() const;
    // Connects again with the same settings; true when that worked.
    bool reset();
    // libpq's last message about the connection, on one line.
    std::string error() const;
    // The server's version as 150004 for 15.4.
    int serverVersion() const;

    PostgresResult exec(const char* sql, const PostgresParams& params = {});
    // Runs a fixed script of several statements (no parameters), such as
    // the schema's.
    PostgresResult execScript(const char* sql);

private:
    explicit PostgresConnection(pg_conn* conn) : m_conn(conn) {}
    pg_conn* m_conn;
};

}  // namespace store
