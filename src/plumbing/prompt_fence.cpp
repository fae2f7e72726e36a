#include "plumbing/prompt_fence.hpp"

namespace dz::plumbing {

std::string escape_angle_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass gives the same result as the three replacements in turn: each replacement
    // only adds "&", letters and ";", which the later ones leave alone.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace dz::plumbing
