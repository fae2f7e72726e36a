// Live model lists in the Model & Provider window: one discovery in flight per provider, the
// latest result kept per provider, and the suggestions and the two text lines built from them.
#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "VavevivCodeCore/models/ModelSuggestions.hpp"

namespace vaveviv::core {

// Starts one discovery for the shown provider and returns at once; the reply handler does the
// rest. A call made while that provider's request is still out is dropped, its refresh flag
// included. Requests for different providers may overlap, since each has its own entry in
// discoveryRequests_.
void ModelPicker::discoverModels(bool refresh) {
    if (!connected() || !supportsDiscovery() || !displayed_ ||
        discoveryRequests_.contains(*displayed_))
        return;
    const auto provider = *displayed_;
    const auto token = freshToken();
    // Entered before the send, so that the reply handler finds its own token under this provider.
    discoveryRequests_[provider] = token;
    refreshAvailability();
    send("models.discover", Json{{"provider", provider}, {"refresh", refresh}},
         [this, token, provider](RequestResult result) {
             const auto entry = discoveryRequests_.find(provider);
             // Only the request that still owns the provider's entry may write a result. A reply
             // whose entry is gone, or holds another token, is dropped.
             if (entry == discoveryRequests_.end() || entry->second != token) return;
             discoveryRequests_.erase(entry);
             auto discovery =
                 result ? WorkspaceModelDiscovery::parse(*result) : std::nullopt;
             // A failed request, an unreadable reply and a reply about another provider are all
             // handled as one failure. Models from the previous result are carried over: a list of
             // five stays usable and is marked stale.
             if (!discovery || discovery->provider != provider) {
                 // The request's own message is not shown: the fixed text says what to do.
                 const auto previous = discoveries_.find(provider);
                 discovery = failedDiscovery(
                     provider, previous == discoveries_.end()
                                   ? std::nullopt
                                   : std::optional<WorkspaceModelDiscovery>(previous->second));
             }
             // The failure record also goes through the parser and may come back empty; then the
             // old entry is removed.
             if (discovery) {
                 discoveries_.insert_or_assign(provider, std::move(*discovery));
             } else {
                 discoveries_.erase(provider);
             }
             // The result is kept even if the user has moved to another provider. Only the redraw
             // is skipped, and changeProvider picks the result up on return.
             if (displayed_ == provider) {
                 populateModels();
                 refreshAvailability();
             }
         });
}

// The flag outlives this call: changeProvider hands it to discoverModels and then resets it.
void ModelPicker::refreshProviderModels() {
    if (pending_) return;
    forceDiscovery_ = true;
    load();
}

// Looks the provider up in the full list, not the filtered one, so a filter that hides it does not
// stop the update.
void ModelPicker::populateModels() {
    if (!displayed_) return;
    const auto provider =
        std::ranges::find(providers_, *displayed_, &WorkspaceModelCatalog::Provider::id);
    if (provider == providers_.end()) return;
    const auto found = discoveries_.find(*displayed_);
    const auto* discovery = found == discoveries_.end() ? nullptr : &found->second;
    auto suggestions =
        buildModelSuggestions(*displayed_, provider->models, selection_, recent_, discovery);
    // Copied first, because the next statement moves the ids away; changeProvider searches this
    // copy to decide on custom mode.
    suggestions_ = suggestions.ids;
    list_.update(std::move(suggestions.ids), std::move(suggestions.current), *displayed_,
                 std::move(suggestions.metadata));
}

void ModelPicker::refreshDiscoveryPresentation() {
    if (!displayed_) {
        p_.catalogStatus.clear();
        p_.catalogTooltip.clear();
        p_.modelInformation.clear();
        p_.modelInformationTooltip.clear();
        p_.modelInformationVisible = false;
        return;
    }
    const auto found = discoveries_.find(*displayed_);
    const auto* discovery = found == discoveries_.end() ? nullptr : &found->second;
    // A running request wins over a kept result, so a refresh reads as loading while the older
    // models are still listed.
    if (discoveryRequests_.contains(*displayed_)) {
        p_.catalogStatus = "Loading models from this connection…";
    } else if (!discovery) {
        p_.catalogStatus = supportsDiscovery()
                               ? "Refresh to load models from this connection."
                               : "Provider discovery requires a newer runtime. Enter an exact "
                                 "model ID.";
    } else {
        // Without a formatter hook the summary gets an empty string for the time.
        const auto format = hooks_.formatTime ? hooks_.formatTime
                                              : WorkspaceModelDiscovery::ShortTimeFormatter(
                                                    [](double) { return std::string(); });
        p_.catalogStatus = discovery->summary(format);
    }
    p_.catalogTooltip = discovery ? discovery->message : p_.catalogStatus;

    // Compared without surrounding spaces, so " m1 " counts as the listed "m1".
    const std::string id(trimWhiteSpace(modelText_));
    const bool listed =
        discovery && std::ranges::any_of(discovery->models, [&](const auto& model) {
            return model.id == id;
        });
    if (listed) {
        p_.modelInformation = "Press Return or choose Switch Model to use this ID.";
    } else if (id.empty()) {
        p_.modelInformation = "Choose a model above, or use Other model ID.";
    } else if (discovery && discovery->state == "ready") {
        p_.modelInformation =
            "This ID is not in the latest list. Choose a listed model or keep this exact custom "
            "ID.";
    } else {
        p_.modelInformation = "Current, recent, or custom ID · Access is checked when you send.";
    }
    p_.modelInformationVisible = customMode_;
    // Comes last on purpose: for these states the discovery's message replaces the text chosen
    // above and is shown even outside custom mode.
    if (discovery && (discovery->state == "stale" || discovery->state == "empty" ||
                      discovery->state == "unavailable")) {
        p_.modelInformation = discovery->message;
        p_.modelInformationVisible = true;
    }
    p_.modelInformationTooltip = p_.modelInformation;
}

} // namespace vaveviv::core
