#include "plumbing/prompt_fence.hpp"

namespace dz::plumbing {

namespace {

// One pass gives the same result as the three replacements in turn: the entities written
// for "<" and ">" contain no character that a later replacement would touch, and "&" is
// handled before them.
std::string escape(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (quotes) out += "&quot;";
            else out += c;
            break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

std::string escape_angle_brackets(std::string_view text) { return escape(text, false); }

std::string escape_fence_attribute(std::string_view text) { return escape(text, true); }

} // namespace dz::plumbing
