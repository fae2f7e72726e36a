/*
 * Loads the engine's selection and switches it through asynchronous requests. load() and save()
 * remember loadID_, and a reply whose token no longer matches is dropped; connectionChanged(),
 * dismiss() and dispose() take a new token to outdate what is under way. Accepted replies go
 * through install(), which replaces the catalog state and sets reconciled_, without which save()
 * sends nothing. refreshAvailability() then derives the presentation from the state and asks the
 * view to draw it.
 */
#include "VavevivCodeCore/models/ModelPicker.hpp"

#include <algorithm>
#include <utility>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/models/ProviderCredentials.hpp"

namespace vaveviv::core {

namespace {

std::string trimmedName(std::string_view text) {
    return std::string(trimWhiteSpace(text));
}

} // namespace

ModelPicker::ModelPicker(Hooks hooks) : hooks_(std::move(hooks)) {
    loadID_ = freshToken();
    p_.filterText.clear();
    // These callbacks capture `this`, which stays valid because list_ is a member and the picker
    // cannot be copied.
    list_.onChoose = [this](const std::string& id) { chooseModel(id); };
    list_.onCustom = [this] { chooseCustom(); };
    list_.onCancel = [this] { dismiss(true); };
}

ModelPicker::~ModelPicker() = default;

void ModelPicker::send(const std::string& method, Json params,
                       std::function<void(RequestResult)> done) {
    // Here `done` runs before send() returns, so callers must set pending_ and take their token
    // before calling.
    if (!hooks_.request) {
        done(std::unexpected(RequestError(BridgeError{std::string(kWorkspaceClosedText)})));
        return;
    }
    // Expires when the picker is destroyed, so a later reply is dropped before it reaches a
    // callback that captured `this`.
    std::weak_ptr<int> alive = life_;
    hooks_.request(method, std::move(params),
                   [alive, done = std::move(done)](RequestResult result) {
                       if (alive.expired()) return;
                       done(std::move(result));
                   });
}

void ModelPicker::present() {
    if (!view_) return;
    dismissed_ = false;
    focusModelAfterLoad_ = true;
    forceDiscovery_ = true;
    view_->present();
    load();
    // load() returns without drawing when a request is pending or the connection is missing; this
    // call shows the state in those cases too.
    refreshAvailability();
}

void ModelPicker::syncPresentation(bool recenter) {
    if (view_) view_->syncPresentation(recenter);
}

void ModelPicker::load() {
    if (pending_ || !connected()) return;
    // Decided before the request goes out, so that the reply knows whether the edit must survive
    // install().
    preserveDraft_ = dirty();
    if (displayed_) remembered_[*displayed_] = modelText_;
    loadID_ = freshToken();
    pending_ = true;
    reconciled_ = false;
    failure_.reset();
    status_ = std::string(kLoading);
    refreshAvailability();
    const auto token = loadID_;
    send("models.list", Json::object(), [this, token](RequestResult result) {
        // Returns before pending_ is touched, because that flag may by now belong to a newer
        // request.
        if (loadID_ != token) return;
        pending_ = false;
        if (!result) {
            failure_ = errorMessage(result.error()) +
                       " Your model edit is preserved. Choose Refresh to try again.";
        } else {
            install(*result, preserveDraft_);
        }
        refreshAvailability();
        // Focus moves only if this window is still key, so a slow reply does not pull it from
        // elsewhere. It comes after the refresh above, which lifts the disabled state set while
        // the load was pending.
        if (focusModelAfterLoad_ && reconciled_ && view_ && view_->isKey()) {
            if (customMode_) {
                view_->focusExactId();
            } else {
                view_->focusModelSearch();
            }
        }
        focusModelAfterLoad_ = false;
    });
}

void ModelPicker::install(const Json& reply, bool preserve) {
    auto catalog = WorkspaceModelCatalog::parse(reply);
    // A catalog older than the held selection is refused and an equal one passes: with revision 7
    // held, 6 is refused and 7 accepted. After connectionChanged() the comparison is skipped until
    // one catalog has been installed. A refusal leaves the held selection and lists as they were.
    if (!catalog ||
        (!resetRevision_ && selection_ && catalog->selection.revision < selection_->revision)) {
        reconciled_ = false;
        failure_ = std::string(kOutdated);
        return;
    }
    const auto keep = preserve ? displayed_ : std::nullopt;
    blocked_ = catalog->blocked;
    selection_ = catalog->selection;
    providers_ = std::move(catalog->providers);
    recent_ = std::move(catalog->recent);
    reconciled_ = true;
    resetRevision_ = false;
    failure_.reset();
    // try_emplace leaves text already remembered for a provider alone, so recent entries only fill
    // gaps, the first entry per provider winning. Without `preserve` the engine's model then
    // replaces the remembered text of its own provider.
    for (const auto& entry : recent_) remembered_.try_emplace(entry.provider, entry.model);
    if (!preserve) remembered_[selection_->provider] = selection_->model;
    rebuildRecentRow();
    rebuildProviderPopup(keep ? keep : std::optional<std::string>(selection_->provider));
    displayed_.reset();
    changeProvider();
    if (hooks_.onSelection) hooks_.onSelection(*selection_);
}

bool ModelPicker::dirty() const {
    if (!selection_) return false;
    // Showing another provider counts as a change even when the model text is the same, since the
    // pair is what gets saved.
    if (!displayed_ || *displayed_ != selection_->provider) return true;
    return trimmedName(modelText_) != selection_->model;
}

std::optional<std::string> ModelPicker::validate(const std::optional<std::string>& provider,
                                                 std::string_view text) {
    const auto id = trimmedName(text);
    // Tested before the general rule, so an empty or slashless id under this provider gets the
    // more specific message.
    if (provider == "openrouter" && id.find('/') == std::string::npos)
        return "Enter an OpenRouter model ID, such as anthropic/claude-sonnet-4.5.";
    if (!WorkspaceModelSelection::validModel(id))
        return "Enter a model ID of up to 200 characters, without spaces.";
    // Only the start of the id counts, in any letter case: "Claude-x" is refused here, while
    // "anthropic/claude-x" does not match this rule.
    if ((provider == "openai-codex" || provider == "nous" || provider == "apple-playground") &&
        lowercased(id).starts_with("claude-"))
        return "Choose Claude Code for a native Claude model, or enter a compatible model ID.";
    return std::nullopt;
}

void ModelPicker::save() {
    // The conditions behind the Apply button are checked again because chooseModel() also calls
    // this directly. validation() returns a message, so a value there means the id is refused.
    if (dismissed_ || pending_ || !connected() || !reconciled_ || blocked_ || !canApply() ||
        !dirty() || validation() || !selection_ || !displayed_)
        return;
    pending_ = true;
    failure_.reset();
    status_ = std::string(kSaving);
    refreshAvailability();
    // Copies, so that the reply is compared with what was sent and not with whatever the members
    // hold by then.
    const auto provider = *displayed_;
    const auto model = trimmedName(modelText_);
    const auto token = loadID_;
    send("models.select",
         Json{{"provider", provider}, {"model", model}, {"revision", selection_->revision}},
         [this, token, provider, model](RequestResult result) {
             if (loadID_ != token) return;
             pending_ = false;
             if (!result) {
                 // A failed request does not tell which selection the engine now holds, so further
                 // switching waits for a successful load.
                 reconciled_ = false;
                 failure_ = errorMessage(result.error()) +
                            " Your model edit is preserved. Choose Refresh to check the current "
                            "selection.";
                 refreshAvailability();
                 return;
             }
             // The engine answers a superseded change with the unchanged selection; only a
             // reply naming what was sent shows that the change was made.
             const auto catalog = WorkspaceModelCatalog::parse(*result);
             // A reply that cannot be parsed or is outdated skips the comparison below and goes on
             // to install(), which refuses it with kOutdated. With revision 4 held, a reply at 4
             // that still names the old model counts as current and is reported as not confirmed.
             const bool current = catalog && (resetRevision_ || !selection_ ||
                                              catalog->selection.revision >= selection_->revision);
             if (current && (catalog->selection.provider != provider ||
                             catalog->selection.model != model)) {
                 reconciled_ = false;
                 failure_ = std::string(kNotConfirmed);
                 refreshAvailability();
                 return;
             }
             install(*result, false);
             // install() may have refused the reply; the window closes only if it was accepted.
             if (reconciled_) {
                 customProviders_.erase(provider);
                 customMode_ = false;
                 dismiss(true);
             }
             refreshAvailability();
         });
}

void ModelPicker::chooseModel(const std::string& id) {
    if (dismissed_ || pending_ || !connected() || !reconciled_ || blocked_ || !canApply() ||
        std::ranges::find(suggestions_, id) == suggestions_.end())
        return;
    if (displayed_) customProviders_.erase(*displayed_);
    customMode_ = false;
    modelText_ = id;
    // A listed id can still fail validation, such as one starting with "claude-" under "nous".
    // Custom mode is switched on then because refreshAvailability() shows the validation message
    // only in that mode.
    if (validation()) {
        customMode_ = true;
        refreshAvailability();
    } else if (dirty()) {
        save();
    } else {
        // The chosen model is already the selection, so there is nothing to send.
        dismiss(true);
    }
}

void ModelPicker::chooseCustom() {
    if (dismissed_ || pending_) return;
    if (displayed_) customProviders_.insert(*displayed_);
    customMode_ = true;
    refreshAvailability();
    // Comes after the refresh, which is what makes the exact-id field visible.
    if (view_) view_->focusExactId();
}

void ModelPicker::editModel(std::string text) {
    modelText_ = std::move(text);
    if (displayed_) customProviders_.insert(*displayed_);
    customMode_ = true;
    refreshAvailability();
}

void ModelPicker::receive(const Json& payload) {
    if (pending_) return;
    const auto pushed = WorkspaceModelSelection::parse(payload);
    if (!pushed) return;
    // Only a strictly newer revision is taken, unlike in install(), which accepts an equal one.
    // Before the first load there is nothing to compare with and the push is ignored.
    if (!selection_ || selection_->revision >= pushed->revision) return;
    // Must be read before install() replaces selection_, because dirty() compares the edit with
    // it.
    const bool wasDirty = dirty();
    if (displayed_) remembered_[*displayed_] = modelText_;
    install(payload, wasDirty);
    refreshAvailability();
}

void ModelPicker::connectionChanged() {
    // The new token drops replies from the former connection. pending_ has to be cleared before
    // load() is called below, which would otherwise return at once.
    loadID_ = freshToken();
    pending_ = false;
    keyPending_ = false;
    apiKey_.clear();
    reconciled_ = false;
    resetRevision_ = true;
    discoveryRequests_.clear();
    discoveries_.clear();
    if (connected()) {
        load();
    } else {
        refreshAvailability();
    }
}

void ModelPicker::dismiss(bool restoreFocus) {
    dismissed_ = true;
    // Drops the reply but does not withdraw the request: a switch already sent may still be made
    // by the engine. modelText_ is left alone, so the draft outlives the closing.
    loadID_ = freshToken();
    pending_ = false;
    keyPending_ = false;
    apiKey_.clear();
    discoveryRequests_.clear();
    refreshAvailability();
    if (view_) view_->orderOut(restoreFocus);
}

void ModelPicker::dispose() {
    dismissed_ = true;
    loadID_ = freshToken();
    pending_ = false;
    keyPending_ = false;
    apiKey_.clear();
    discoveryRequests_.clear();
    if (view_) view_->orderOut(false);
    // With the view gone, present() returns at once and later refreshes draw nothing.
    view_ = nullptr;
}

void ModelPicker::accountsChanged() {
    if (view_ && view_->isVisible()) load();
}

void ModelPicker::refreshAvailability() {
    // Leaves the connection out, so a draft can be edited while disconnected; the flags for
    // actions that reach the engine add it themselves.
    const bool editable = !dismissed_ && !pending_ && !keyPending_ && selection_.has_value();
    const bool isConnected = connected();
    const bool allowed = canApply();
    const auto spec = displayed_ ? credentialSpec(*displayed_) : std::nullopt;

    p_.credentialsVisible = spec.has_value() && supportsCredentials();
    p_.onDeviceVisible = displayed_ == "apple-playground";
    if (p_.onDeviceVisible) {
        // Declared outside the expression so that it outlives `service`. The cast gives both
        // branches the base type, so the reference binds to the object itself.
        const UnavailableOnDeviceModel none;
        const OnDeviceModelStatus& service =
            hooks_.onDevice ? *hooks_.onDevice : static_cast<const OnDeviceModelStatus&>(none);
        p_.onDeviceStatus = service.statusSummary();
        p_.onDeviceButtonVisible = service.localTextModelStatus() != "ready" &&
                                   static_cast<bool>(service.settingsOpener());
    }
    p_.accountsVisible = displayed_ == "openai-codex";
    p_.apiKey = apiKey_;
    p_.keyPlaceholder = keyPlaceholder_;
    p_.keyAccessibility = keyAccessibility_;
    p_.keyEnabled = editable && isConnected && allowed;
    p_.saveKeyEnabled = p_.keyEnabled && !trimWhiteSpace(apiKey_).empty();
    p_.removeKeyEnabled = p_.keyEnabled && keySaved_;
    p_.keyStatus = keyStatus_;

    p_.filterText = filter_;
    p_.filterEnabled = editable;
    p_.providerItems.clear();
    for (const auto& provider : visible_) p_.providerItems.push_back(provider.label);
    p_.providerIndex = popupIndex_ && *popupIndex_ < visible_.size() ? popupIndex_ : std::nullopt;
    p_.providerEnabled = editable && !visible_.empty();
    p_.detail = detail_;
    p_.modelText = modelText_;
    p_.modelEnabled = editable;

    p_.listEnabled = editable;
    p_.listCustomHidden = customMode_;
    // list_ reports no choice while this is false. dirty() is not required, unlike for
    // applyEnabled, because choosing the current model simply closes the window.
    list_.canSwitch = editable && isConnected && reconciled_ && !blocked_ && allowed;
    p_.customVisible = customMode_;

    const bool discovering = displayed_ && discoveryRequests_.contains(*displayed_);
    // Does not ask for selection_, so the user can still refresh when the first load failed.
    p_.reloadEnabled = isConnected && !pending_ && !keyPending_ && !discovering;
    p_.applyEnabled = editable && isConnected && reconciled_ && !blocked_ && allowed && dirty() &&
                      !validation();
    p_.availability = !isConnected ? std::string(kDisconnected)
                      : !allowed   ? std::string(kBusy)
                                   : std::string();
    refreshDiscoveryPresentation();

    // While a request is pending the loading or saving text stands. Otherwise a block outranks a
    // failure, and a failure outranks a validation message.
    if (!pending_) {
        if (blocked_) {
            status_ = *blocked_;
        } else if (failure_) {
            status_ = *failure_;
        } else if (const auto message = customMode_ ? validation() : std::nullopt) {
            status_ = *message;
        } else if (!selection_) {
            status_ = "Refresh to read the current selection.";
        } else {
            status_ = "Current: " + selection_->providerLabel() + " · " + selection_->model;
        }
    }
    p_.status = status_;
    if (view_) view_->render();
}

Json ModelPicker::diagnostics() const {
    // Values taken from p_ are as last prepared for drawing, while dirty(), connected() and the
    // view's visibility are asked afresh.
    return Json{{"credentialsVisible", p_.credentialsVisible},
                {"keyStatus", p_.keyStatus},
                {"appleIntelligenceVisible", p_.onDeviceVisible},
                {"appleIntelligenceStatus", p_.onDeviceStatus},
                {"visible", view_ && view_->isVisible()},
                {"draft", modelText_},
                {"dirty", dirty()},
                {"connected", connected()},
                {"pending", pending_},
                {"reconciled", reconciled_},
                {"applyEnabled", p_.applyEnabled},
                {"status", p_.status},
                {"availability", p_.availability},
                {"catalogStatus", p_.catalogStatus},
                {"modelInformation", p_.modelInformation},
                {"modelSuggestions", suggestions_},
                {"customVisible", p_.customVisible},
                {"list", list_.diagnostics()}};
}

} // namespace vaveviv::core
