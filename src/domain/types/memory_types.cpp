/*
 * Turns memory facts and compaction statistics into JSON values or text by handing them to the
 * generic JSON helpers, which work from the field tables beside the types.
 */
#include "domain/types/memory_types.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

nlohmann::json memory_fact_to_value(const MemoryFact& fact) { return json::to_value(fact); }

nlohmann::json memory_facts_to_value(const std::vector<MemoryFact>& facts) { return json::to_value(facts); }

std::string memory_facts_to_indented(const std::vector<MemoryFact>& facts) { return json::to_indented(facts); }

std::string compaction_stats_to_compact(const CompactionStats& stats) { return json::to_compact(stats); }

} // namespace dz::domain::types
