/*
 * Opens and owns a libpq connection, sends queries over it, and turns libpq's C strings and
 * pointers into C++ values. Connecting and the reachability probe build their settings the same
 * way, so both reach the server by the same address. Parameters are gathered as optional strings,
 * passed to libpq as text, and come back in a result object that must outlive the views taken from
 * it. Failures are reported through return values, with messages folded onto one line.
 */
#include "store/PostgresConnection.h"

#include "store/LibpqFunctions.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <utility>

namespace store {
namespace {

// libpq's messages end with a newline and may run over several lines (a
// hint on an indented line of its own); one line, the parts split by "; ".
std::string oneLine(const char* message) {
    std::string line;
    bool broken = false;
    // A null message reads as an empty one.
    for (const char* p = message ? message : ""; *p; ++p) {
        if (*p == '\n' || *p == '\r') {
            // A line break is only remembered here and written once more text follows, so a
            // trailing newline adds nothing and blank lines yield one separator: "a\n\tb\n"
            // becomes "a; b".
            broken = !line.empty();
            continue;
        }
        if (broken && *p == '\t') continue;
        if (broken) line += "; ";
        broken = false;
        line += *p == '\t' ? ' ' : *p;
    }
    return line;
}

// Replaces libpq's default processor, which prints notices to stderr.
void ignoreNotice(void*, const char*) {}

// The settings the store connects with, around the address itself: those
// before it apply unless the address sets them, those after it always.
struct ConnectSettings {
    // Parallel arrays, ended by a null keyword as libpq expects. They hold bare pointers, so the
    // address string must outlive this object.
    std::vector<const char*> keywords, values;

    // `timeout`: a connect time-out that overrides the address's.
    explicit ConnectSettings(const std::string& address, const char* timeout = nullptr) {
        // The environment's time-out stands unless the address has its own.
        if (!std::getenv("PGCONNECT_TIMEOUT")) add("connect_timeout", "10");
        // A server that vanishes without closing the connection (a machine
        // gone from the network) is noticed within about a minute.
        add("keepalives_idle", "30");
        // With 30 s idle and then 3 probes 10 s apart, a silent peer is given up after about 30 +
        // 3 * 10 = 60 s.
        add("keepalives_interval", "10");
        add("keepalives_count", "3");
        // Keep-alive probes cover an idle connection; this bounds, in milliseconds, how long sent
        // data may stay unacknowledged.
        add("tcp_user_timeout", "60000");
        // libpq expands this entry into the settings the address holds, and a later entry
        // overrides an earlier one, so its place in the list matters.
        add("dbname", address.c_str());
        if (timeout) add("connect_timeout", timeout);
        add("client_encoding", "UTF8");
        // Used only when neither the address nor the environment names the application.
        add("fallback_application_name", "search-collector");
        add(nullptr, nullptr);
    }
    void add(const char* keyword, const char* value) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
};

}  // namespace

// --- PostgresResult ---

PostgresResult::~PostgresResult() { PQclear(m_result); }

// The source is left null, so its destructor does not free the result a second time.
PostgresResult::PostgresResult(PostgresResult&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}

PostgresResult& PostgresResult::operator=(PostgresResult&& other) noexcept {
    // Without this check a self-move would free the result and then keep the dangling pointer.
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

bool PostgresResult::ok() const {
    // libpq returns no result at all in some failures, such as running out of memory; that counts
    // as a fatal error.
    const ExecStatusType status = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int PostgresResult::rows() const { return m_result ? PQntuples(m_result) : 0; }

std::int64_t PostgresResult::changed() const {
    const char* count = m_result ? PQcmdTuples(m_result) : "";
    // The count comes as text, "5" after an UPDATE of five rows, and is empty for commands that
    // count nothing, such as CREATE TABLE, which gives 0.
    return count[0] ? std::strtoll(count, nullptr, 10) : 0;
}

bool PostgresResult::isNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }

std::int64_t PostgresResult::int64(int row, int column) const {
    // A NULL arrives as an empty string and so reads as 0; call isNull() first where the two must
    // be told apart.
    return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

// The text format writes booleans as "t" and "f"; a NULL, being empty, reads as false.
bool PostgresResult::boolean(int row, int column) const { return PQgetvalue(m_result, row, column)[0] == 't'; }

std::string PostgresResult::text(int row, int column) const {
    return std::string(PQgetvalue(m_result, row, column), static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::string_view PostgresResult::textView(int row, int column) const {
    // Points into libpq's memory. Moving the result hands that memory on, so the view survives a
    // move but not the result's destruction or replacement.
    return std::string_view(PQgetvalue(m_result, row, column),
                            static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::string PostgresResult::sqlState() const {
    const char* state = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
    // Empty as well for failures libpq raises itself, such as a lost connection, since those carry
    // no SQLSTATE.
    return state ? state : "";
}

std::string PostgresResult::message() const {
    if (!m_result) return "no result from the server";
    if (const char* primary = PQresultErrorField(m_result, PG_DIAG_MESSAGE_PRIMARY)) {
        std::string text = oneLine(primary);
        if (const char* detail = PQresultErrorField(m_result, PG_DIAG_MESSAGE_DETAIL))
            text += " (" + oneLine(detail) + ")";
        return text;
    }
    // Errors without separate fields, such as libpq's own, have only this whole message.
    return oneLine(PQresultErrorMessage(m_result));
}

// --- PostgresParams ---

PostgresParams& PostgresParams::add(std::int64_t value) {
    m_values.emplace_back(std::to_string(value));
    return *this;
}

PostgresParams& PostgresParams::add(std::string_view text) {
    m_values.emplace_back(std::string(text));
    return *this;
}

PostgresParams& PostgresParams::add(std::optional<std::int64_t> value) {
    if (value) return add(*value);
    // Kept as an empty optional, which exec() turns into the null pointer libpq takes for SQL
    // NULL.
    m_values.emplace_back(std::nullopt);
    return *this;
}

PostgresParams& PostgresParams::addArray(const std::vector<std::string_view>& texts) {
    // Every element quoted; inside quotes only '"' and '\' need a backslash.
    std::string array = "{";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) array += ',';
        array += '"';
        for (char c : texts[i]) {
            // The text a"b is written as {"a\"b"}. The quotes also keep commas, braces, empty
            // texts and the word NULL from being read as array syntax.
            if (c == '"' || c == '\\') array += '\\';
            array += c;
        }
        array += '"';
    }
    array += '}';
    m_values.emplace_back(std::move(array));
    return *this;
}

PostgresParams& PostgresParams::addArray(const std::vector<std::optional<std::int64_t>>& values) {
    std::string array = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) array += ',';
        // NULL must stand unquoted to mean a missing element: 1, empty, 3 gives {1,NULL,3}.
        array += values[i] ? std::to_string(*values[i]) : "NULL";
    }
    array += '}';
    m_values.emplace_back(std::move(array));
    return *this;
}

// --- PostgresConnection ---

std::unique_ptr<PostgresConnection> PostgresConnection::connect(const std::string& address, std::string& error) {
    const ConnectSettings settings(address);
    // The final 1 makes libpq parse "dbname" as a connection address instead of a plain database
    // name.
    PGconn* conn = PQconnectdbParams(settings.keywords.data(), settings.values.data(), 1);
    if (!conn) {
        // A null connection means that libpq could not be opened or could not allocate the object;
        // the load error tells which.
        error = libpqLoadError();
        if (error.empty()) error = "out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish. A failed
        // connection still has to be finished.
        error = oneLine(PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    // Notices (such as "already exists, skipping") are not for the user.
    PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
    return std::unique_ptr<PostgresConnection>(new PostgresConnection(conn));
}

bool PostgresConnection::serverUnreachable(const std::string& address) {
    // A short look: the connection attempt before it has waited its full
    // time-out already.
    const ConnectSettings settings(address, "2");
    const PGPing ping = PQpingParams(settings.keywords.data(), settings.values.data(), 1);
    return ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT;
}

PostgresConnection::~PostgresConnection() { PQfinish(m_conn); }

bool PostgresConnection::connected() const { return PQstatus(m_conn) == CONNECTION_OK; }

bool PostgresConnection::reset() {
    // This is a new server session: an open transaction and any session settings of the old one
    // are gone.
    PQreset(m_conn);
    return connected();
}

std::string PostgresConnection::error() const { return oneLine(PQerrorMessage(m_conn)); }

int PostgresConnection::serverVersion() const { return PQserverVersion(m_conn); }

PostgresResult PostgresConnection::exec(const char* sql, const PostgresParams& params) {
    std::vector<const char*> values;
    values.reserve(params.m_values.size());
    // These pointers borrow the strings in `params`, which outlives the call because PQexecParams
    // waits for the result.
    for (const auto& value : params.m_values) values.push_back(value ? value->c_str() : nullptr);
    return PostgresResult(
        PQexecParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

// PQexec accepts several statements, which PQexecParams does not. They run as one transaction
// unless the script has its own transaction commands, stop at the first failure, and only the last
// result is returned.
PostgresResult PostgresConnection::execScript(const char* sql) { return PostgresResult(PQexec(m_conn, sql)); }

}  // namespace store
