/*
 * Maps the progress enums to their wire names, and both builds and recognizes the snapshot
 * progress message. The builder and the two recognizers share one prefix and one suffix, so a text
 * made here is also accepted here.
 */
#include "domain/types/progress.hpp"

namespace dz::domain::types {

std::string_view progress_phase_name(ProgressPhase phase) { return plumbing::json::enum_text(phase); }

std::string_view progress_status_name(ProgressStatus status) { return plumbing::json::enum_text(status); }

namespace {

constexpr std::string_view kSnapshottingPrefix = "Snapshotting ";
constexpr std::string_view kSnapshottingSuffix = " files\u2026";

std::string digits_in_groups_of_three(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in when the digits left, this one included, are a multiple of three: 12000
        // gets it at i = 2, giving "12,000".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

std::string snapshot_progress_text(std::uint64_t done, std::uint64_t total) {
    return std::string(kSnapshottingPrefix) + digits_in_groups_of_three(done) + " of " +
           digits_in_groups_of_three(total) + std::string(kSnapshottingSuffix);
}

bool is_snapshot_progress_text(std::string_view message) {
    // The length test rejects "Snapshotting files…", where prefix and suffix would share one
    // space, and so keeps the two removals below within bounds.
    return message.size() > kSnapshottingPrefix.size() + kSnapshottingSuffix.size() &&
           message.starts_with(kSnapshottingPrefix) && message.ends_with(kSnapshottingSuffix);
}

bool is_last_snapshot_progress_text(std::string_view message) {
    if (!is_snapshot_progress_text(message)) return false;
    message.remove_prefix(kSnapshottingPrefix.size());
    message.remove_suffix(kSnapshottingSuffix.size());
    constexpr std::string_view kOf = " of ";
    const auto at = message.find(kOf);
    return at != std::string_view::npos && message.substr(0, at) == message.substr(at + kOf.size());
}

} // namespace dz::domain::types
