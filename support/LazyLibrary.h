#pragma once
// A shared library opened when one of its functions is first called, not
// when the program starts. The program's start then loads neither it nor
// what it depends on: libcurl and libpq bring two dozen libraries (TLS,
// Kerberos, LDAP, ...) that a start of the window never calls, and that cost
// a start several milliseconds to map and relocate.
//
// Each such library has a source file of forwarders under the library's own
// function names (support/CurlFunctions.cpp, store/LibpqFunctions.cpp,
// notify/CryptoFunctions.cpp), made with the macros below, so callers include
// its header and call it as usual. A forwarder whose library or function
// cannot be found returns that function's failure value, and the library's
// error text says why.

#include <mutex>
#include <string>

namespace support {

class LazyLibrary {
public:
    // `soname` is the file name the dynamic loader looks for
    // ("libcurl.so.4").
    explicit LazyLibrary(const char* soname) : m_soname(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The function `name` of the library, opened on the first call; nullptr
    // when the library or the function is missing. Safe from any thread.
    void* function(const char* name);

    // Why the library could not be opened; empty once it is open.
    std::string error();

    // The function `name` as a pointer of type F*.
    template <class F>
    F* function(const char* name) {
        return reinterpret_cast<F*>(function(name));
    }

private:
    void* handle();

    const char* m_soname;
    std::once_flag m_opened;
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace support

// Defines `accessor()`, the LazyLibrary of `soname`, made on first use and
// never destroyed (a forwarder may be called while the process ends).
#define COLLECTOR_LAZY_LIBRARY(accessor, soname)                                 \
    namespace {                                                                  \
    support::LazyLibrary& accessor() {                                           \
        static support::LazyLibrary* library = new support::LazyLibrary(soname); \
        return *library;                                                         \
    }                                                                            \
    }

// Defines the C function `name` of the library `library()` (a LazyLibrary&):
// it calls the library's own with `args`, or answers `failure` without it.
#define COLLECTOR_LAZY_FORWARD(library, result, name, params, args, failure)     \
    extern "C" result name params {                                              \
        static auto* const function = library().function<decltype(name)>(#name); \
        return function ? function args : failure;                               \
    }
// The same for a function without a result.
#define COLLECTOR_LAZY_FORWARD_VOID(library, name, params, args)                 \
    extern "C" void name params {                                                \
        static auto* const function = library().function<decltype(name)>(#name); \
        if (function) function args;                                             \
    }
