#pragma once
// libcurl, loaded the first time something speaks HTTP or parses a URL instead of when the
// program starts. The library brings some thirty others (TLS, HTTP/2, IDN, Kerberos, LDAP,
// SSH, ...) whose loading and relocation were most of the start-up of modes that never use
// them, such as `--version` or a worker answering `hello`.
//
// Only libcurl's header is used at build time; the program is not linked against it.

#include <curl/curl.h>

#include <string_view>

#include "plumbing/result.hpp"

namespace dz::plumbing {

// The libcurl entry points the engine calls, named as libcurl names them without "curl_".
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    const char* (*easy_strerror)(CURLcode code);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    CURLM* (*multi_init)();
    CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned extra_count, int timeout_ms, int* ready);
    CURLMcode (*multi_wakeup)(CURLM* multi);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    const char* (*multi_strerror)(CURLMcode code);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
    CURLSHcode (*share_cleanup)(CURLSH* share);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* text, unsigned flags);
    CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** text, unsigned flags);
    void (*url_cleanup)(CURLU* handle);
    void (*free)(void* text);
};

// The shared library loaded: the one Debian's libcurl4 installs.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The process's libcurl, loaded and initialised (`curl_global_init`) by the first call,
// whichever thread makes it; every later call gives the same table, or the same error:
// "The HTTP library libcurl.so.4 could not be loaded: <reason>".
Result<const CurlLibrary*> curl_library();

// Loads the shared library `name` and looks up every entry point, without initialising it
// and without ever unloading it. The error names the library and the loader's reason (a
// missing file, or the first entry point it lacks).
Result<CurlLibrary> open_curl_library(const char* name);

} // namespace dz::plumbing
