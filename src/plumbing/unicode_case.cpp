#include "plumbing/unicode_case.hpp"

#include <dlfcn.h>

#include <algorithm>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include "plumbing/loaded_symbol.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::unicode_case {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower_ascii_letters(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// ICU's common library is loaded the first time text outside ASCII is lower-cased, not when
// the program starts: its loading and relocation (with its 30 MB data library) were a large
// part of the start of every mode, and most runs never fold anything but ASCII.
//
// ICU versions its entry points (ucasemap_open_72); its headers rename the plain names to the
// versioned ones, so the names looked up are those of the ICU the engine was built against.
#define DZ_ICU_TEXT_OF(name) #name
#define DZ_ICU_TEXT(name) DZ_ICU_TEXT_OF(name)

struct CaseMapLibrary {
    decltype(&::ucasemap_open) open = nullptr;
    decltype(&::ucasemap_utf8ToLower) utf8_to_lower = nullptr;
    decltype(&::ucasemap_close) close = nullptr;
};

// The loaded entry points, or null when the library or one of them is missing. Loaded once,
// whichever thread asks first, and never unloaded.
const CaseMapLibrary* case_map_library() {
    static const CaseMapLibrary* const loaded = []() -> const CaseMapLibrary* {
        void* library = ::dlopen("libicuuc.so." DZ_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static CaseMapLibrary api;
        bool ok = bind_loaded_symbol(library, DZ_ICU_TEXT(ucasemap_open), api.open);
        ok &= bind_loaded_symbol(library, DZ_ICU_TEXT(ucasemap_utf8ToLower), api.utf8_to_lower);
        ok &= bind_loaded_symbol(library, DZ_ICU_TEXT(ucasemap_close), api.close);
        return ok ? &api : nullptr;
    }();
    return loaded;
}

#undef DZ_ICU_TEXT
#undef DZ_ICU_TEXT_OF

} // namespace

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) return lower_ascii_letters(text);

    // ICU refuses invalid input instead of replacing it.
    std::string source = utf8::decode_lossy(text);
    const CaseMapLibrary* icu = case_map_library();
    // Without ICU, at least the ASCII letters fold, so that checks on mostly-ASCII text
    // (a command with one accented word) still see them lower-cased.
    if (icu == nullptr) return lower_ascii_letters(source);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: case mapping must not depend on where the engine runs.
    UCaseMap* map = icu->open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return lower_ascii_letters(source);

    std::string out(source.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        std::int32_t n = icu->utf8_to_lower(map, out.data(), static_cast<std::int32_t>(out.size()), source.data(),
                                            static_cast<std::int32_t>(source.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(n));
        icu->close(map);
        return out;
    }
    icu->close(map);
    return lower_ascii_letters(source);
}

} // namespace dz::plumbing::unicode_case
