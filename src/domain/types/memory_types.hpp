/*
 * Defines two plain records and, for each, the table that ties its data members to JSON key names.
 * The conversion functions take records by const reference and return new values or strings, so
 * callers share no state through them. A member added to a record also has to be listed in its
 * table to be part of the JSON form.
 */
#pragma once
// Memory facts and the result of one session compaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

struct MemoryFact {
    std::string key;
    std::string value;
    std::string category;
    std::uint64_t timestamp = 0;  // when stored, ms since the Unix epoch

    // Compares the timestamp too, so the same key and value stored at two different times are not
    // equal.
    bool operator==(const MemoryFact&) const = default;
};

struct CompactionStats {
    bool compacted = false;
    std::uint64_t input_message_count = 0;
    std::uint64_t output_message_count = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t summarized_message_count = 0;
    std::optional<std::string> checkpoint_id;

    // An absent checkpoint_id equals only another absent one, not an empty string.
    bool operator==(const CompactionStats&) const = default;
};

nlohmann::json memory_fact_to_value(const MemoryFact& fact);
nlohmann::json memory_facts_to_value(const std::vector<MemoryFact>& facts);
// "[]" for none.
std::string memory_facts_to_indented(const std::vector<MemoryFact>& facts);
std::string compaction_stats_to_compact(const CompactionStats& stats);

} // namespace dz::domain::types

namespace dz::plumbing::json {

// The quoted keys are independent of the member names: renaming a member changes only the pointer
// here, while changing a string changes the JSON.
template <>
struct RecordTraits<dz::domain::types::MemoryFact> {
    using F = dz::domain::types::MemoryFact;
    static constexpr std::string_view name = "MemoryFact";
    static constexpr auto fields = std::make_tuple(field("key", &F::key), field("value", &F::value),
                                                   field("category", &F::category),
                                                   field("timestamp", &F::timestamp));
};

template <>
struct RecordTraits<dz::domain::types::CompactionStats> {
    using C = dz::domain::types::CompactionStats;
    static constexpr std::string_view name = "CompactionStats";
    // checkpoint_id goes through nullable because it is the one member that may hold no value.
    static constexpr auto fields = std::make_tuple(
        field("compacted", &C::compacted), field("input_message_count", &C::input_message_count),
        field("output_message_count", &C::output_message_count), field("input_tokens", &C::input_tokens),
        field("output_tokens", &C::output_tokens), field("summarized_message_count", &C::summarized_message_count),
        nullable("checkpoint_id", &C::checkpoint_id));
};

} // namespace dz::plumbing::json
