/*
 * Forwards a page's HTML, URL and element limit unchanged to the plumbing snapshot function and
 * returns its JSON, keeping no state.
 */
#include "domain/html_dom_snapshotter.hpp"

#include <nlohmann/json.hpp>

#include "plumbing/dom_and_cua/html_dom.hpp"

namespace dz::domain {

nlohmann::json HtmlDomSnapshotter::snapshot_html_dom(std::string_view html, std::string_view url,
                                                     std::uint64_t max_elements) const {
    return plumbing::dom_and_cua::snapshot_html_dom(html, url, max_elements);
}

} // namespace dz::domain
