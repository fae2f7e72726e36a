#pragma once
// Stand-in until the shared UTF-8 helper lands; replaced on merge.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace dz::domain::types::interim {

inline std::string_view trim_white_space(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace dz::domain::types::interim
