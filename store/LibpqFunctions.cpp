// The libpq functions the PostgreSQL store calls, forwarded to libpq opened
// on the first call (see support/LazyLibrary.h). Without libpq a connection
// fails, and its error message says why.

#include "store/LibpqFunctions.h"

#include "support/LazyLibrary.h"

#include <libpq-fe.h>

#ifndef COLLECTOR_LIBPQ_SONAME
#error "COLLECTOR_LIBPQ_SONAME must name libpq's file"
#endif

namespace {

support::LazyLibrary& libpq() {
    static support::LazyLibrary* library = new support::LazyLibrary(COLLECTOR_LIBPQ_SONAME);  // never closed
    return *library;
}

// What PQerrorMessage answers while libpq cannot be opened.
char* loadErrorText() {
    static std::string* text = new std::string(libpq().error() + "\n");
    return text->data();
}

// What a text function answers without libpq, as libpq answers for no text.
char* emptyText() {
    static char none[1] = "";
    return none;
}

}  // namespace

namespace store {

std::string libpqLoadError() { return libpq().error(); }

}  // namespace store

#define COLLECTOR_FORWARD(result, name, params, args, failure)                 \
    extern "C" result name params {                                            \
        static auto* const function = libpq().function<decltype(name)>(#name); \
        return function ? function args : failure;                             \
    }
#define COLLECTOR_FORWARD_VOID(name, params, args)                             \
    extern "C" void name params {                                              \
        static auto* const function = libpq().function<decltype(name)>(#name); \
        if (function) function args;                                           \
    }

COLLECTOR_FORWARD(PGconn*, PQconnectdbParams, (const char* const* keywords, const char* const* values, int expand),
                  (keywords, values, expand), nullptr)
COLLECTOR_FORWARD(PGPing, PQpingParams, (const char* const* keywords, const char* const* values, int expand),
                  (keywords, values, expand), PQPING_NO_ATTEMPT)
COLLECTOR_FORWARD(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
COLLECTOR_FORWARD(char*, PQerrorMessage, (const PGconn* conn), (conn), loadErrorText())
COLLECTOR_FORWARD_VOID(PQfinish, (PGconn * conn), (conn))
COLLECTOR_FORWARD_VOID(PQreset, (PGconn * conn), (conn))
COLLECTOR_FORWARD(int, PQserverVersion, (const PGconn* conn), (conn), 0)
COLLECTOR_FORWARD(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor processor, void* arg),
                  (conn, processor, arg), nullptr)
COLLECTOR_FORWARD(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query), nullptr)
COLLECTOR_FORWARD(PGresult*, PQexecParams,
                  (PGconn * conn, const char* command, int count, const Oid* types, const char* const* values,
                   const int* lengths, const int* formats, int resultFormat),
                  (conn, command, count, types, values, lengths, formats, resultFormat), nullptr)
COLLECTOR_FORWARD_VOID(PQclear, (PGresult * result), (result))
COLLECTOR_FORWARD(ExecStatusType, PQresultStatus, (const PGresult* result), (result), PGRES_FATAL_ERROR)
COLLECTOR_FORWARD(char*, PQresultErrorMessage, (const PGresult* result), (result), loadErrorText())
COLLECTOR_FORWARD(char*, PQresultErrorField, (const PGresult* result, int field), (result, field), nullptr)
COLLECTOR_FORWARD(char*, PQcmdTuples, (PGresult * result), (result), emptyText())
COLLECTOR_FORWARD(int, PQntuples, (const PGresult* result), (result), 0)
COLLECTOR_FORWARD(char*, PQgetvalue, (const PGresult* result, int row, int column), (result, row, column), emptyText())
COLLECTOR_FORWARD(int, PQgetlength, (const PGresult* result, int row, int column), (result, row, column), 0)
COLLECTOR_FORWARD(int, PQgetisnull, (const PGresult* result, int row, int column), (result, row, column), 1)

#undef COLLECTOR_FORWARD
#undef COLLECTOR_FORWARD_VOID
