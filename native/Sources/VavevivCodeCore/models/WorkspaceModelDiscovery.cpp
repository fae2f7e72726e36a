/*
 * Reads one provider's discovered models strictly, so a single bad entry rejects the whole list,
 * and turns the result into a status line. `summary` relies on `parse` having limited the state to
 * four known words and the source to non-empty text.
 */
#include "VavevivCodeCore/models/WorkspaceModelDiscovery.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

namespace vaveviv::core {

namespace {

// `summary` has a branch for the first three and lets the last fall to its final return, so a
// state added here needs a branch there.
constexpr std::array<std::string_view, 4> kStates = {"ready", "empty", "stale", "unavailable"};

// Gives null for missing or overlong text but passes empty text, so a caller that needs content
// must test for it. The limit counts graphemes.
const std::string* boundedText(const Json& object, std::string_view key,
                               std::size_t maxCharacters) {
    const auto* text = jsonText(object, key);
    if (text == nullptr || !hasAtMostGraphemes(*text, maxCharacters)) return nullptr;
    return text;
}

} // namespace

std::optional<WorkspaceModelDiscovery> WorkspaceModelDiscovery::parse(const Json& object) {
    WorkspaceModelDiscovery discovery;

    const auto* provider = jsonText(object, "provider");
    if (provider == nullptr || !WorkspaceModelSelection::isProvider(*provider)) return std::nullopt;
    discovery.provider = *provider;

    const auto* state = jsonText(object, "state");
    if (state == nullptr || std::ranges::find(kStates, *state) == kStates.end())
        return std::nullopt;
    discovery.state = *state;

    // Must not be empty because `summary` builds its sentences around it; the message below may
    // be.
    const auto* source = boundedText(object, "source", kMaxSourceCharacters);
    if (source == nullptr || source->empty()) return std::nullopt;
    discovery.source = *source;

    const auto* message = boundedText(object, "message", kMaxMessageCharacters);
    if (message == nullptr) return std::nullopt;
    discovery.message = *message;

    const auto* models = jsonArray(object, "models");
    if (models == nullptr || models->size() > kMaxModels) return std::nullopt;
    discovery.models.reserve(models->size());
    // Holds views of the strings in `object`, which outlives the set, so no id is copied just to
    // find duplicates.
    std::unordered_set<std::string_view> seen;
    seen.reserve(models->size());
    for (const auto& entry : *models) {
        if (!entry.is_object() || entry.empty()) return std::nullopt;
        const auto* id = jsonText(entry, "id");
        // validModel tests the byte length before the pattern.
        if (id == nullptr || !WorkspaceModelSelection::validModel(*id) || !seen.insert(*id).second)
            return std::nullopt;
        // The label and detail keys must be present as text, though either may be empty.
        const auto* label = boundedText(entry, "label", kMaxModelLabelCharacters);
        if (label == nullptr) return std::nullopt;
        const auto* detail = boundedText(entry, "detail", kMaxModelDetailCharacters);
        if (detail == nullptr) return std::nullopt;
        discovery.models.push_back(Model{*id, *label, *detail});
    }

    // Optional, but a value that is present and unusable rejects the discovery. It arrives in
    // milliseconds and is kept in seconds, so 1500 becomes 1.5.
    if (const auto* checkedAt = jsonMember(object, "checkedAt")) {
        const auto milliseconds = jsonNumber(checkedAt);
        if (!milliseconds || !std::isfinite(*milliseconds) || *milliseconds < 0)
            return std::nullopt;
        discovery.checkedAt = *milliseconds / 1000.0;
    }

    discovery.limited = jsonBool(object, "limited").value_or(false);
    return discovery;
}

// The time appears only for "ready" and "stale". A limited, ready list of one model from source
// "X" with no time reads "1 models from X · limited list".
std::string WorkspaceModelDiscovery::summary(const ShortTimeFormatter& formatTime) const {
    const std::string checked = checkedAt ? " · Checked " + formatTime(*checkedAt) : std::string();
    if (state == "ready") {
        // The count is plain and the word stays plural, also for one model.
        return formatInteger(static_cast<std::int64_t>(models.size())) + " models from " + source +
               (limited ? " · limited list" : "") + checked;
    }
    if (state == "stale") return "Saved " + source + " list · Could not refresh" + checked;
    if (state == "empty") return "No models returned by " + source;
    return "Models unavailable";
}

} // namespace vaveviv::core
