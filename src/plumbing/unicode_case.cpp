#include "plumbing/unicode_case.hpp"

#include <algorithm>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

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

} // namespace

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) return lower_ascii_letters(text);

    // ICU refuses invalid input instead of replacing it.
    std::string source = utf8::decode_lossy(text);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: case mapping must not depend on where the engine runs.
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return source;

    std::string out(source.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        std::int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                                              source.data(), static_cast<std::int32_t>(source.size()),
                                              &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(n));
        ucasemap_close(map);
        return out;
    }
    ucasemap_close(map);
    return source;
}

} // namespace dz::plumbing::unicode_case
