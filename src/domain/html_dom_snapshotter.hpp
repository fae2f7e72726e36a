#pragma once
// The page reader behind the registry's DOM slot: the browser's own tag scanner.

#include "domain/interfaces/computer_use_model.hpp"

namespace dz::domain {

class HtmlDomSnapshotter final : public interfaces::IHtmlDomSnapshotter {
public:
    nlohmann::json snapshot_html_dom(std::string_view html, std::string_view url,
                                     std::uint64_t max_elements) const override;
};

} // namespace dz::domain
