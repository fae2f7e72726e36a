/*
 * Decides which activities each filter of the walkthrough shows, and converts filters to and from
 * their label text. The labels serve as both display text and lookup key, so renaming one makes
 * text stored under the old label unrecognised.
 */
#include "VavevivCodeCore/walkthrough/WalkthroughFilter.hpp"

namespace vaveviv::core {

std::string_view rawValue(WalkthroughFilter filter) {
    switch (filter) {
    case WalkthroughFilter::all: return "All activity";
    case WalkthroughFilter::actions: return "Actions";
    case WalkthroughFilter::drafts: return "Drafts";
    case WalkthroughFilter::agentUpdates: return "Agent updates";
    case WalkthroughFilter::issues: return "Issues";
    }
    return {};
}

std::optional<WalkthroughFilter> walkthroughFilterFromRawValue(std::string_view raw) {
    // The match is exact, case included; "actions" finds nothing.
    for (auto filter : kAllWalkthroughFilters)
        if (rawValue(filter) == raw) return filter;
    return std::nullopt;
}

bool includes(WalkthroughFilter filter, const WalkthroughActivity& activity) {
    using Kind = WalkthroughActivity::Kind;
    // Tested before the switch, so turn-level records stay out of every filter, "All activity"
    // included.
    if (activity.scope == "turn") return false;
    switch (filter) {
    case WalkthroughFilter::all: return true;
    case WalkthroughFilter::actions: {
        const auto kind = activity.kind();
        return kind == Kind::action || kind == Kind::verification;
    }
    case WalkthroughFilter::drafts: return activity.kind() == Kind::draft;
    case WalkthroughFilter::agentUpdates: return activity.kind() == Kind::message;
    // Goes by status, not kind, so a failed draft appears here and under Drafts.
    case WalkthroughFilter::issues:
        return activity.status == "failed" || activity.status == "denied" ||
               activity.status == "cancelled";
    }
    return false;
}

} // namespace vaveviv::core
