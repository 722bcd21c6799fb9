// The libcurl functions the program calls, forwarded to libcurl opened on the
// first call (see LazyLibrary.h). Without libcurl a request fails as a
// request that could not be set up fails.

#include "support/LazyLibrary.h"

#include <curl/curl.h>

#include <cstdarg>

#ifndef COLLECTOR_CURL_SONAME
#error "COLLECTOR_CURL_SONAME must name libcurl's file"
#endif

COLLECTOR_LAZY_LIBRARY(curl, COLLECTOR_CURL_SONAME)

COLLECTOR_LAZY_FORWARD(curl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
COLLECTOR_LAZY_FORWARD(curl, curl_version_info_data*, curl_version_info, (CURLversion age), (age), nullptr)
COLLECTOR_LAZY_FORWARD(curl, CURL*, curl_easy_init, (), (), nullptr)
COLLECTOR_LAZY_FORWARD(curl, CURLcode, curl_easy_perform, (CURL * handle), (handle), CURLE_FAILED_INIT)
COLLECTOR_LAZY_FORWARD_VOID(curl, curl_easy_cleanup, (CURL * handle), (handle))
COLLECTOR_LAZY_FORWARD(curl, const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl cannot be loaded")
COLLECTOR_LAZY_FORWARD(curl, curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text),
                       nullptr)
COLLECTOR_LAZY_FORWARD_VOID(curl, curl_slist_free_all, (curl_slist * list), (list))
COLLECTOR_LAZY_FORWARD_VOID(curl, curl_free, (void* memory), (memory))
COLLECTOR_LAZY_FORWARD(curl, time_t, curl_getdate, (const char* text, const time_t* unused), (text, unused), -1)
COLLECTOR_LAZY_FORWARD(curl, CURLU*, curl_url, (), (), nullptr)
COLLECTOR_LAZY_FORWARD_VOID(curl, curl_url_cleanup, (CURLU * url), (url))
COLLECTOR_LAZY_FORWARD(curl, CURLUcode, curl_url_get, (CURLU * url, CURLUPart part, char** text, unsigned int flags),
                       (url, part, text, flags), CURLUE_BAD_HANDLE)
COLLECTOR_LAZY_FORWARD(curl, CURLUcode, curl_url_set,
                       (CURLU * url, CURLUPart part, const char* text, unsigned int flags), (url, part, text, flags),
                       CURLUE_BAD_HANDLE)

// An option's value is a long, a pointer (data or function) or a curl_off_t,
// as the option's number tells; it is passed on as what it is.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static auto* const function = curl().function<decltype(curl_easy_setopt)>("curl_easy_setopt");
    if (!function) return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = function(handle, option, va_arg(values, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        code = function(handle, option, va_arg(values, curl_off_t));
    else
        code = function(handle, option, va_arg(values, void*));
    va_end(values);
    return code;
}

// Every piece of information is read through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static auto* const function = curl().function<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
    if (!function) return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, info);
    const CURLcode code = function(handle, info, va_arg(values, void*));
    va_end(values);
    return code;
}
