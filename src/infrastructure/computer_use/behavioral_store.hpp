#pragma once
// The engine's memory of how interfaces behaved under computer-use actions: interaction
// patterns (which element, in which application, answers which input modality and how
// reliably) and procedures (steps that reached a goal). It starts from seven seeded patterns
// and three seeded procedures, learns from the closed loop's outcomes, and hands patterns
// that have proven themselves to the agent's memory through the memory saver.
//
// Not thread-safe: its owner keeps it in a `SharedBehavioralStore` and holds that mutex for
// each call; the memory saver takes the memory store's lock inside such a call.
//
// It lives in memory for the process: a new engine starts from the seeds again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/interfaces/computer_use_model.hpp"
#include "domain/types/computer_use_types.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::infrastructure {

inline constexpr std::size_t kMaxBehavioralPatterns = 256;
inline constexpr std::size_t kMaxBehavioralProcedures = 128;
inline constexpr std::string_view kBehavioralMemoryCategory = "behavioral_intelligence";

class BehavioralKnowledgeStore final : public domain::interfaces::IBehavioralKnowledgeStore {
public:
    // The seeded store.
    explicit BehavioralKnowledgeStore(domain::interfaces::MemorySaver memory_sink = {},
                                      plumbing::EpochClock clock = plumbing::now_epoch_ms);

    void record_outcome(std::string_view target, std::string_view app, bool success,
                        std::uint64_t layout_epoch) override;
    std::optional<domain::types::BehavioralPattern> lookup_pattern(std::string_view app,
                                                                   std::string_view objective) const override;
    domain::types::StateReconciliation reconcile_state(std::uint64_t checkpoint_epoch, std::uint64_t current_epoch,
                                                       bool external_drift) const override;
    void register_procedure(domain::types::BehavioralProcedure procedure) override;
    std::optional<domain::types::BehavioralProcedure> lookup_procedure(std::string_view app,
                                                                       std::string_view objective) const override;
    std::vector<domain::types::BehavioralProcedure> list_procedures() const override;
    std::vector<domain::types::BehavioralPattern> list_patterns() const override;
    std::size_t pattern_count() const override { return patterns_.size(); }
    std::uint64_t current_layout_epoch() const override { return current_layout_epoch_; }
    void set_current_layout_epoch(std::uint64_t epoch) override { current_layout_epoch_ = epoch; }

private:
    void seed();
    void publish(const domain::types::BehavioralPattern& pattern, std::string_view app, std::string_view target);

    domain::interfaces::MemorySaver memory_sink_;
    plumbing::EpochClock clock_;
    std::map<std::string, domain::types::BehavioralPattern, std::less<>> patterns_;
    std::map<std::string, domain::types::BehavioralProcedure, std::less<>> procedures_;
    std::uint64_t current_layout_epoch_ = 1;
};

// A text from the display made safe to reach every later prompt through memory: hidden
// Unicode removed, control characters and line or paragraph separators turned into blanks,
// cut to `max_bytes` on a character boundary.
std::string memory_safe_text(std::string_view text, std::size_t max_bytes = 128);

} // namespace dz::infrastructure
