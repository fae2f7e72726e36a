#include "plumbing/vision_and_dom/trojan_unicode.hpp"

#include "plumbing/utf8.hpp"

namespace dz::plumbing::vision_and_dom {

bool is_trojan_code_point(char32_t code_point) {
    return (code_point >= U'\u200B' && code_point <= U'\u200F') ||
           (code_point >= U'\u202A' && code_point <= U'\u202E') ||
           (code_point >= U'\u2060' && code_point <= U'\u2069') || code_point == U'\uFEFF';
}

std::string sanitize_trojan_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const utf8::Step step = utf8::decode_at(text, offset);
        // Invalid bytes are copied as they are: this only removes, it never repairs.
        if (!step.valid || !is_trojan_code_point(step.code_point))
            out.append(text.substr(offset, step.length));
        offset += step.length;
    }
    return out;
}

} // namespace dz::plumbing::vision_and_dom
