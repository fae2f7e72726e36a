#include "domain/types/run_records.hpp"

#include <nlohmann/json.hpp>

namespace dz::domain::types {

std::vector<nlohmann::json> conversation_records(const std::vector<nlohmann::json>& records,
                                                 std::string_view conversation) {
    std::vector<nlohmann::json> out;
    for (const auto& record : records) {
        if (record.is_object()) {
            auto it = record.find("conversation");
            if (it != record.end() && it->is_string() && it->get_ref<const std::string&>() != conversation) continue;
        }
        out.push_back(record);
    }
    return out;
}

} // namespace dz::domain::types
