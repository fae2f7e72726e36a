// The provider side of the Model & Provider window: the provider filter, the popup of the
// providers it lets through, the switch every provider change passes through, and the chips
// of recent choices.
#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "VavevivCodeCore/models/ProviderCredentials.hpp"

namespace vaveviv::core {

namespace {

// Limits the row to chip indexes 0 to 2.
constexpr std::size_t kMaxChips = 3;

} // namespace

// Refills the visible providers and picks an index, but does not switch the provider; callers
// follow with changeProvider for that. The index falls on the preferred id, else the selection's
// provider, else the first row.
void ModelPicker::rebuildProviderPopup(const std::optional<std::string>& preferring) {
    const auto tokens = searchTerms(filter_);
    visible_.clear();
    for (const auto& provider : providers_) {
        if (!tokens.empty()) {
            const auto text = foldedForSearch(
                provider.id + " " + provider.label + " " + provider.detail + " " +
                std::string(WorkspaceModelSelection::providerCategory(provider.id)));
            if (!containsEveryTerm(text, tokens)) continue;
        }
        visible_.push_back(provider);
    }
    // The old index refers to the previous list. With no match it stays unset, which callers must
    // check before using it.
    popupIndex_.reset();
    if (visible_.empty()) return;
    const auto indexOf = [this](const std::string& id) -> std::optional<std::size_t> {
        const auto at = std::ranges::find(visible_, id, &WorkspaceModelCatalog::Provider::id);
        if (at == visible_.end()) return std::nullopt;
        return static_cast<std::size_t>(at - visible_.begin());
    };
    if (preferring) popupIndex_ = indexOf(*preferring);
    if (!popupIndex_ && selection_) popupIndex_ = indexOf(selection_->provider);
    if (!popupIndex_) popupIndex_ = 0;
}

void ModelPicker::editFilter(std::string text) {
    filter_ = std::move(text);
    rebuildProviderPopup(displayed_);
    // If nothing matches, or the shown provider still does, there is no switch, so typing in the
    // filter leaves the entered model and key alone.
    if (!popupIndex_ || visible_[*popupIndex_].id == displayed_) {
        refreshAvailability();
        return;
    }
    changeProvider();
}

void ModelPicker::chooseProvider(std::size_t index) {
    if (index >= visible_.size()) return;
    popupIndex_ = index;
    changeProvider();
}

void ModelPicker::changeProvider() {
    // Saved before anything changes. Choosing the same provider again therefore reads back the
    // same text, and a return to an earlier provider restores what was typed there.
    if (displayed_) remembered_[*displayed_] = modelText_;
    if (!popupIndex_ || *popupIndex_ >= visible_.size()) return;
    const auto shown = visible_[*popupIndex_];
    // A typed key must not follow the user to another provider, because updateKey sends it under
    // whichever provider is displayed.
    if (displayed_ != shown.id) {
        apiKey_.clear();
        // The last status belonged to the provider shown before.
        keySaved_ = false;
        keyStatus_.clear();
    }
    // Must precede the calls below: loadKeyStatus, populateModels and discoverModels all read
    // displayed_.
    displayed_ = shown.id;
    if (const auto spec = credentialSpec(shown.id)) {
        keyPlaceholder_ = std::string(spec->placeholder);
        keyAccessibility_ =
            shown.id == "opencode" ? std::string("OpenCode API key") : keyPlaceholder_;
        loadKeyStatus();
    }
    const auto remembered = remembered_.find(shown.id);
    modelText_ = remembered == remembered_.end() ? std::string() : remembered->second;
    populateModels();
    // Needs the suggestions populateModels has just rebuilt; a remembered model that is not among
    // them opens as a custom ID.
    customMode_ = customProviders_.contains(shown.id) ||
                  (!modelText_.empty() &&
                   std::ranges::find(suggestions_, modelText_) == suggestions_.end());
    detail_ = shown.detail;
    refreshAvailability();
    discoverModels(forceDiscovery_);
    forceDiscovery_ = false;
}

// Feeds both the chip row and the click handler, so a chip's index means the same in each. With
// recents A, S, B, C, D and S selected, the result is A, B, C.
std::vector<WorkspaceModelSelection> ModelPicker::recentCandidates() const {
    std::vector<WorkspaceModelSelection> out;
    for (const auto& entry : recent_) {
        if (selection_ && entry.provider == selection_->provider &&
            entry.model == selection_->model)
            continue;
        out.push_back(entry);
        if (out.size() == kMaxChips) break;
    }
    return out;
}

void ModelPicker::rebuildRecentRow() {
    p_.recentChips.clear();
    for (const auto& entry : recentCandidates())
        p_.recentChips.push_back(entry.providerLabel() + " · " + entry.model);
}

void ModelPicker::selectRecentChip(std::size_t tag) {
    const auto candidates = recentCandidates();
    if (tag >= candidates.size() || !connected() || !reconciled_ || blocked_ || !canApply())
        return;
    const auto chosen = candidates[tag];
    // An active filter could hide the chip's provider, so it is cleared before the popup is
    // rebuilt.
    filter_.clear();
    rebuildProviderPopup(chosen.provider);
    changeProvider();
    // Set after changeProvider, which would otherwise overwrite it with the provider's remembered
    // text.
    modelText_ = chosen.model;
    if (validation() || !dirty()) {
        refreshAvailability();
        return;
    }
    save();
}

void ModelPicker::providerProbe(const std::string& id) {
    const auto visibleNow = [&] {
        return std::ranges::find(visible_, id, &WorkspaceModelCatalog::Provider::id);
    };
    // The filter is given up only when it hides the requested provider.
    if (!filter_.empty() && visibleNow() == visible_.end()) {
        filter_.clear();
        rebuildProviderPopup(id);
    }
    // Searched again because the rebuild refills the list and invalidates earlier iterators.
    const auto at = visibleNow();
    if (at == visible_.end()) return;
    popupIndex_ = static_cast<std::size_t>(at - visible_.begin());
    changeProvider();
}

} // namespace vaveviv::core
