#include "core/tool_governor.hpp"

#include <algorithm>
#include <limits>

namespace dz::core {

void ToolExecutionCache::clear() {
    ++epoch_;
    entries_.clear();
    recency_.clear();
    used_bytes_ = 0;
}

std::optional<nlohmann::json> ToolOutputGovernor::retrieve_spill(std::string_view spill_id, std::uint64_t start_line,
                                                                 std::optional<std::uint64_t> end_line) const {
    const auto found = spills_.find(spill_id);
    if (found == spills_.end()) return std::nullopt;
    const auto& lines = found->second;
    const std::uint64_t total = lines.size();

    const std::uint64_t start = start_line == 0 ? 1 : start_line;
    std::uint64_t end = end_line.value_or(start > std::numeric_limits<std::uint64_t>::max() - kSpillPageLines
                                              ? std::numeric_limits<std::uint64_t>::max()
                                              : start + kSpillPageLines);
    end = std::min(end, total);

    std::string content;
    if (start <= total && start <= end) {
        for (std::uint64_t line = start; line <= end; ++line) {
            if (line > start) content.push_back('\n');
            content.append(lines[line - 1]);
        }
    }
    nlohmann::json page = nlohmann::json::object();
    page["found"] = true;
    page["spillId"] = found->first;
    page["startLine"] = start;
    page["endLine"] = end;
    page["totalLines"] = total;
    page["content"] = std::move(content);
    return page;
}

void ToolOutputGovernor::clear() {
    spill_order_.clear();
    spills_.clear();
}

} // namespace dz::core
