// The libpq functions the PostgreSQL store calls, forwarded to libpq opened
// on the first call (see support/LazyLibrary.h). Without libpq a connection
// fails, and its error message says why.

#include "store/LibpqFunctions.h"

#include "support/LazyLibrary.h"

#include <libpq-fe.h>

#ifndef COLLECTOR_LIBPQ_SONAME
#error "COLLECTOR_LIBPQ_SONAME must name libpq's file"
#endif

// Defines libpq's functions under their own names, so the store's code calls them as if it were
// linked to the library. Each forward carries its signature, the arguments to pass on and, unless
// it returns void, the answer to give when libpq cannot be opened. Those answers agree with one
// another, so a caller's ordinary error handling copes with a missing library. The two message
// functions share one text that holds the load error.
COLLECTOR_LAZY_LIBRARY(libpq, COLLECTOR_LIBPQ_SONAME)

namespace {

// What PQerrorMessage answers while libpq cannot be opened.
char* loadErrorText() {
    // Built once, on the first call, and never deleted, so the pointer handed out stays valid
    // until the process ends, even while other statics are destroyed. The newline matches libpq's
    // own messages, which end in one.
    static std::string* text = new std::string(libpq().error() + "\n");
    return text->data();
}

// What a text function answers without libpq, as libpq answers for no text.
char* emptyText() {
    // A static array, since the return type is a non-const char*, to which a string literal does
    // not convert, and the pointer must outlive the call.
    static char none[1] = "";
    return none;
}

}  // namespace

namespace store {

// Read anew on each call and without the added newline, unlike loadErrorText.
std::string libpqLoadError() { return libpq().error(); }

}  // namespace store

// Without libpq this gives null, PQstatus then says CONNECTION_BAD and PQerrorMessage says why.
// Likewise PQexec gives null, which PQresultStatus reports as PGRES_FATAL_ERROR, and PQntuples
// gives 0, so a loop over rows does not run.
COLLECTOR_LAZY_FORWARD(libpq, PGconn*, PQconnectdbParams,
                       (const char* const* keywords, const char* const* values, int expand), (keywords, values, expand),
                       nullptr)
COLLECTOR_LAZY_FORWARD(libpq, PGPing, PQpingParams,
                       (const char* const* keywords, const char* const* values, int expand), (keywords, values, expand),
                       PQPING_NO_ATTEMPT)
COLLECTOR_LAZY_FORWARD(libpq, ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
COLLECTOR_LAZY_FORWARD(libpq, char*, PQerrorMessage, (const PGconn* conn), (conn), loadErrorText())
COLLECTOR_LAZY_FORWARD_VOID(libpq, PQfinish, (PGconn * conn), (conn))
COLLECTOR_LAZY_FORWARD_VOID(libpq, PQreset, (PGconn * conn), (conn))
COLLECTOR_LAZY_FORWARD(libpq, int, PQserverVersion, (const PGconn* conn), (conn), 0)
COLLECTOR_LAZY_FORWARD(libpq, PQnoticeProcessor, PQsetNoticeProcessor,
                       (PGconn * conn, PQnoticeProcessor processor, void* arg), (conn, processor, arg), nullptr)
COLLECTOR_LAZY_FORWARD(libpq, PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query), nullptr)
COLLECTOR_LAZY_FORWARD(libpq, PGresult*, PQexecParams,
                       (PGconn * conn, const char* command, int count, const Oid* types, const char* const* values,
                        const int* lengths, const int* formats, int resultFormat),
                       (conn, command, count, types, values, lengths, formats, resultFormat), nullptr)
COLLECTOR_LAZY_FORWARD_VOID(libpq, PQclear, (PGresult * result), (result))
COLLECTOR_LAZY_FORWARD(libpq, ExecStatusType, PQresultStatus, (const PGresult* result), (result), PGRES_FATAL_ERROR)
COLLECTOR_LAZY_FORWARD(libpq, char*, PQresultErrorMessage, (const PGresult* result), (result), loadErrorText())
COLLECTOR_LAZY_FORWARD(libpq, char*, PQresultErrorField, (const PGresult* result, int field), (result, field), nullptr)
COLLECTOR_LAZY_FORWARD(libpq, char*, PQcmdTuples, (PGresult * result), (result), emptyText())
COLLECTOR_LAZY_FORWARD(libpq, int, PQntuples, (const PGresult* result), (result), 0)
COLLECTOR_LAZY_FORWARD(libpq, char*, PQgetvalue, (const PGresult* result, int row, int column), (result, row, column),
                       emptyText())
COLLECTOR_LAZY_FORWARD(libpq, int, PQgetlength, (const PGresult* result, int row, int column), (result, row, column), 0)
COLLECTOR_LAZY_FORWARD(libpq, int, PQgetisnull, (const PGresult* result, int row, int column), (result, row, column), 1)
