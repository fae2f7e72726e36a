#include "plumbing/html_escape.hpp"

namespace dz::plumbing {

namespace {

// "&" is replaced like the others in one pass, so no entity added is escaped again.
std::string escape_markup(std::string_view text, std::string_view apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += apostrophe; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string escape_html(std::string_view text) { return escape_markup(text, "&#39;"); }

std::string escape_xml(std::string_view text) { return escape_markup(text, "&apos;"); }

} // namespace dz::plumbing
