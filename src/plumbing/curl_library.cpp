#include "plumbing/curl_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "plumbing/loaded_symbol.hpp"

namespace dz::plumbing {

namespace {

Error curl_load_error(const char* name, std::string_view reason) {
    return Error::text(fmt::format("The HTTP library {} could not be loaded: {}", name, reason));
}

// Looks up `symbol` in the library into `slot`; false (with the first missing name kept) when
// missing.
template <class Function>
bool bind_curl_entry(void* library, const char* symbol, Function*& slot, std::string& missing) {
    if (bind_loaded_symbol(library, symbol, slot)) return true;
    if (missing.empty()) missing = fmt::format("it has no {}", symbol);
    return false;
}

} // namespace

Result<CurlLibrary> open_curl_library(const char* name) {
    // Never closed: a transfer may be running on another thread when the program ends.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        return std::unexpected(curl_load_error(name, reason != nullptr ? reason : "the loader gave no reason"));
    }
    CurlLibrary api{};
    std::string missing;
    bool ok = true;
    ok &= bind_curl_entry(library, "curl_global_init", api.global_init, missing);
    ok &= bind_curl_entry(library, "curl_easy_strerror", api.easy_strerror, missing);
    ok &= bind_curl_entry(library, "curl_easy_init", api.easy_init, missing);
    ok &= bind_curl_entry(library, "curl_easy_setopt", api.easy_setopt, missing);
    ok &= bind_curl_entry(library, "curl_easy_getinfo", api.easy_getinfo, missing);
    ok &= bind_curl_entry(library, "curl_easy_cleanup", api.easy_cleanup, missing);
    ok &= bind_curl_entry(library, "curl_multi_init", api.multi_init, missing);
    ok &= bind_curl_entry(library, "curl_multi_setopt", api.multi_setopt, missing);
    ok &= bind_curl_entry(library, "curl_multi_add_handle", api.multi_add_handle, missing);
    ok &= bind_curl_entry(library, "curl_multi_remove_handle", api.multi_remove_handle, missing);
    ok &= bind_curl_entry(library, "curl_multi_perform", api.multi_perform, missing);
    ok &= bind_curl_entry(library, "curl_multi_poll", api.multi_poll, missing);
    ok &= bind_curl_entry(library, "curl_multi_wakeup", api.multi_wakeup, missing);
    ok &= bind_curl_entry(library, "curl_multi_info_read", api.multi_info_read, missing);
    ok &= bind_curl_entry(library, "curl_multi_strerror", api.multi_strerror, missing);
    ok &= bind_curl_entry(library, "curl_multi_cleanup", api.multi_cleanup, missing);
    ok &= bind_curl_entry(library, "curl_share_init", api.share_init, missing);
    ok &= bind_curl_entry(library, "curl_share_setopt", api.share_setopt, missing);
    ok &= bind_curl_entry(library, "curl_share_cleanup", api.share_cleanup, missing);
    ok &= bind_curl_entry(library, "curl_slist_append", api.slist_append, missing);
    ok &= bind_curl_entry(library, "curl_slist_free_all", api.slist_free_all, missing);
    ok &= bind_curl_entry(library, "curl_url", api.url, missing);
    ok &= bind_curl_entry(library, "curl_url_set", api.url_set, missing);
    ok &= bind_curl_entry(library, "curl_url_get", api.url_get, missing);
    ok &= bind_curl_entry(library, "curl_url_cleanup", api.url_cleanup, missing);
    ok &= bind_curl_entry(library, "curl_free", api.free, missing);
    if (!ok) return std::unexpected(curl_load_error(name, missing));
    return api;
}

Result<const CurlLibrary*> curl_library() {
    // Loaded and initialised once; curl_global_init is not thread-safe, and the static's
    // initialisation runs it on one thread while any others wait.
    static const Result<CurlLibrary> loaded = [] {
        auto api = open_curl_library(kCurlLibraryName);
        if (api) api->global_init(CURL_GLOBAL_DEFAULT);
        return api;
    }();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

} // namespace dz::plumbing
