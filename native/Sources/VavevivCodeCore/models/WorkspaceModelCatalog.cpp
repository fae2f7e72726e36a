/*
 * Builds a catalog from an engine object in a fixed order: selection, providers, then recent
 * choices, which are checked against the providers. The first two are strict, and one bad value
 * there rejects the whole catalog. The recent list is lenient and can only shrink, because the
 * catalog is usable without it.
 */
#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Any failing field rejects the provider. The label must not be empty, while the detail and the
// model list may be. Text limits count graphemes, not bytes.
std::optional<WorkspaceModelCatalog::Provider> parseProvider(const Json& object) {
    using Catalog = WorkspaceModelCatalog;
    Catalog::Provider provider;

    const auto* id = jsonText(object, "id");
    if (id == nullptr || !WorkspaceModelSelection::isProvider(*id)) return std::nullopt;
    provider.id = *id;

    const auto* label = jsonText(object, "label");
    if (label == nullptr || label->empty() ||
        !hasAtMostGraphemes(*label, Catalog::kMaxLabelCharacters))
        return std::nullopt;
    provider.label = *label;

    const auto* detail = jsonText(object, "detail");
    if (detail == nullptr || !hasAtMostGraphemes(*detail, Catalog::kMaxDetailCharacters))
        return std::nullopt;
    provider.detail = *detail;

    const auto* models = jsonArray(object, "models");
    if (models == nullptr || models->size() > Catalog::kMaxModelsPerProvider) return std::nullopt;
    provider.models.reserve(models->size());
    for (const auto& entry : *models) {
        const auto* model = jsonText(&entry);
        if (model == nullptr || !WorkspaceModelSelection::validModel(*model)) return std::nullopt;
        provider.models.push_back(*model);
    }
    return provider;
}

} // namespace

std::optional<WorkspaceModelCatalog> WorkspaceModelCatalog::parse(const Json& object) {
    auto selection = WorkspaceModelSelection::parse(object);
    if (!selection) return std::nullopt;

    WorkspaceModelCatalog catalog;
    catalog.selection = std::move(*selection);

    const auto* providers = jsonArray(object, "providers");
    if (providers == nullptr || providers->empty() || providers->size() > kMaxProviders)
        return std::nullopt;
    catalog.providers.reserve(providers->size());
    // Reads the providers gathered so far, so in the loop it finds repeated ids and afterwards it
    // tests membership in the full list.
    const auto hasProvider = [&](std::string_view id) {
        return std::ranges::any_of(catalog.providers,
                                   [&](const Provider& p) { return p.id == id; });
    };
    for (const auto& entry : *providers) {
        if (!entry.is_object()) return std::nullopt;
        auto provider = parseProvider(entry);
        if (!provider || hasProvider(provider->id)) return std::nullopt;
        catalog.providers.push_back(std::move(*provider));
    }
    // The current model's provider must be among those offered, or the selection could not be
    // shown in the list.
    if (!hasProvider(catalog.selection.provider)) return std::nullopt;

    catalog.busy = jsonBool(object, "busy").value_or(false);
    if (const auto* blocked = jsonText(object, "blocked")) catalog.blocked = *blocked;

    const auto* recent = jsonArray(object, "recent");
    // One non-object anywhere, even past the eighth entry, leaves the recent list empty; the rest
    // of the catalog still stands.
    const bool recentIsObjects =
        recent != nullptr &&
        std::ranges::all_of(*recent, [](const Json& e) { return e.is_object(); });
    if (recentIsObjects) {
        // Only the first entries are looked at, so a run of bad entries cannot make the
        // catalog scan a long list; skipped entries are not replaced by later ones.
        const auto examined = std::min(recent->size(), kMaxRecent);
        for (std::size_t i = 0; i < examined; ++i) {
            // Works on a copy because `parse` requires a revision. Stamping the catalog's own on
            // every entry also keeps differing revisions from hiding a duplicate. Of ten entries
            // with the third invalid, at most seven are kept.
            Json entry = (*recent)[i];
            entry["revision"] = catalog.selection.revision;
            auto choice = WorkspaceModelSelection::parse(entry);
            if (!choice || !hasProvider(choice->provider)) continue;
            if (std::ranges::find(catalog.recent, *choice) != catalog.recent.end()) continue;
            catalog.recent.push_back(std::move(*choice));
        }
    }
    return catalog;
}

} // namespace vaveviv::core
