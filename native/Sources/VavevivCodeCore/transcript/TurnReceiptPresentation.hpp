#pragma once
// A turn receipt as the application shows it: which files the turn changed and by how much,
// whether it can be undone, the state of the pinned prompt prefix, the cost and the duration,
// read tolerantly from the engine's camel-case or snake-case keys; and the bar that shows the
// latest one under the transcript.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct TurnReceiptPresentation {
    std::string turnId; // never empty
    std::string postureLabel;
    std::int64_t durationMs = 0;
    std::int64_t filesChanged = 0;
    std::int64_t linesAdded = 0;
    std::int64_t linesRemoved = 0;
    std::string cacheBadge;
    std::string billingBadge;
    bool hasReversibleChanges = false;
    std::string summaryText;

    // None when the receipt has no non-empty turn identifier.
    static std::optional<TurnReceiptPresentation> parse(const Json& receipt);

    friend bool operator==(const TurnReceiptPresentation&,
                           const TurnReceiptPresentation&) = default;
};

// What the bar shows for a presentation: the summary, and which optional buttons appear.
struct TurnReceiptBarState {
    bool visible = false;
    std::string summary;
    bool changesHidden = true;
    bool undoHidden = true;

    // With a presentation: its summary, Changes only for a turn that changed files, Undo only
    // for one that can be reverted. Without one the bar hides and keeps `previous`'s texts.
    static TurnReceiptBarState make(const std::optional<TurnReceiptPresentation>& presentation,
                                    const TurnReceiptBarState& previous);
};

class TurnReceiptSummaryBar {
public:
    virtual ~TurnReceiptSummaryBar() = default;
    // Shows the presentation (remembering it), or hides the bar when there is none.
    virtual void update(const std::optional<TurnReceiptPresentation>& presentation) = 0;
    // Hides the bar; the receipt shown last is kept.
    virtual void hide() {}
};

} // namespace vaveviv::core
