/*
 * Turns a provider's known models into the picker's ordered, duplicate-free list with labels and
 * details, and builds the record that stands in for a failed discovery. That record keeps the
 * earlier models, so the list can still be built from them after a failure.
 */
#include "VavevivCodeCore/models/ModelSuggestions.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "VavevivCodeCore/models/FallbackModelMetadata.hpp"

namespace vaveviv::core {

// Sorts in place for a reader, not by bytes: "model-2" comes before "model-10", and case does not
// matter.
void sortForDisplay(std::vector<std::string>& ids) {
    UErrorCode status = U_ZERO_ERROR;
    // Under the C locale ICU reports "en_US_POSIX", whose order puts every capital before
    // every small letter; the root order is the one meant there.
    auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Without a usable collator the ids are still put in a fixed order, by plain string
    // comparison.
    if (U_FAILURE(status) || !collator) {
        std::ranges::stable_sort(ids);
        return;
    }
    // Secondary strength ignores case; numeric mode compares digit runs by value.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // One sort key per id, then byte comparisons: the same order as comparing the ids, without
    // running the collation on every comparison.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(ids.size());
    for (auto& id : ids) {
        const auto unicode = icu::UnicodeString::fromUTF8(
            icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
        // A first guess that spares most short ids a second call. When the key needs more room,
        // ICU returns the full length, and the call is repeated with a buffer of that size.
        std::string key(64, '\0');
        auto length = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()),
                                           static_cast<int32_t>(key.size()));
        if (length > static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(length));
            length = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()),
                                          static_cast<int32_t>(key.size()));
        }
        // Cuts off the unused padding, which would otherwise take part in the comparison.
        key.resize(static_cast<std::size_t>(std::max(length, 0)));
        keyed.emplace_back(std::move(key), std::move(id));
    }
    // Ids that differ only in case have equal keys, and the stable sort keeps them in their
    // incoming order.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::move(keyed[i].second);
}

// The current model comes first, then this provider's recent ones, then the sorted list, each id
// once. With b current, recents c and b, and a, b, c listed, the result is b, c, a.
ModelSuggestions buildModelSuggestions(const std::string& provider,
                                       const std::vector<std::string>& catalogModels,
                                       const std::optional<WorkspaceModelSelection>& selection,
                                       const std::vector<WorkspaceModelSelection>& recent,
                                       const WorkspaceModelDiscovery* discovery) {
    ModelSuggestions out;
    if (selection && selection->provider == provider) out.current = selection->model;

    std::vector<std::string> listed;
    // A discovery without models does not empty the picker; the catalog's models are used instead.
    if (discovery && !discovery->models.empty()) {
        for (const auto& model : discovery->models) listed.push_back(model.id);
    } else {
        listed = catalogModels;
    }
    sortForDisplay(listed);

    // Views of the ids where they stay put (the selection, the recent list, `listed`).
    std::unordered_set<std::string_view> seen;
    // The extra one leaves room for the current model.
    seen.reserve(listed.size() + recent.size() + 1);
    out.ids.reserve(listed.size() + recent.size() + 1);
    const auto add = [&](const std::string& id) {
        if (seen.insert(id).second) out.ids.push_back(id);
    };
    if (out.current) add(selection->model);
    for (const auto& entry : recent)
        if (entry.provider == provider) add(entry.model);
    for (const auto& id : listed) add(id);

    out.metadata.reserve(out.ids.size());
    if (discovery) {
        for (const auto& model : discovery->models)
            out.metadata[model.id] = {model.label, model.detail};
    }
    for (const auto& id : out.ids) {
        // What the provider reported takes precedence; built-in metadata only fills the gaps, and
        // an id known to neither gets no entry.
        if (out.metadata.contains(id)) continue;
        if (const auto fallback = fallbackModelMetadata(id))
            out.metadata[id] = {std::string(fallback->label), std::string(fallback->detail)};
    }
    return out;
}

// Goes through the same parser as a real reply. Earlier models make the state "stale"; with none
// it is "unavailable".
std::optional<WorkspaceModelDiscovery> failedDiscovery(
    const std::string& provider, const std::optional<WorkspaceModelDiscovery>& previous) {
    Json models = Json::array();
    if (previous) {
        for (const auto& model : previous->models)
            models.push_back({{"id", model.id}, {"label", model.label}, {"detail", model.detail}});
    }
    Json record{{"provider", provider},
                {"models", models},
                {"state", previous && !previous->models.empty() ? "stale" : "unavailable"},
                {"source", previous ? previous->source : std::string("Provider discovery")},
                {"message", std::string(kDiscoveryFailedMessage)}};
    // Keeps the time of the last result instead of the failure's. The record holds it multiplied
    // by 1000, so 12.5 is written as 12500.
    if (previous && previous->checkedAt)
        record["checkedAt"] = *previous->checkedAt * 1000.0;
    return WorkspaceModelDiscovery::parse(record);
}

} // namespace vaveviv::core
