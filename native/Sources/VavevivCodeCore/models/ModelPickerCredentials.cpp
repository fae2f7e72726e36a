// The provider-specific rows of the Model & Provider window: the API key saved or removed
// through the engine, the on-device model row and the ChatGPT accounts row. The key lives only
// in the field; the engine keeps the saved copy in its own configuration.
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "VavevivCodeCore/models/ProviderCredentials.hpp"

namespace vaveviv::core {

namespace {

// A refusal comes as an error reply, or as a result carrying an error text.
std::optional<std::string> keyFailure(const RequestResult& result) {
    if (!result) return errorMessage(result.error());
    if (const auto* error = jsonText(*result, "error")) return *error;
    return std::nullopt;
}

// An engine message never shows the key back to the user.
std::string withoutKey(std::string message, const std::string& key) {
    if (key.empty()) return message;
    for (auto at = message.find(key); at != std::string::npos; at = message.find(key, at))
        message.replace(at, key.size(), "[key]");
    return message;
}

} // namespace

void ModelPicker::editKey(std::string text) {
    apiKey_ = std::move(text);
    refreshAvailability();
}

void ModelPicker::loadKeyStatus() {
    if (!supportsCredentials() || !connected() || keyPending_ || !displayed_) return;
    const auto spec = credentialSpec(*displayed_);
    if (!spec) return;
    keyStatus_ = "Checking saved key…";
    const auto token = loadID_;
    const auto provider = *displayed_;
    send(std::string(spec->rpcPrefix) + ".status", Json::object(),
         [this, token, provider](RequestResult result) {
             // A save sent meanwhile installs the status its own reply brings.
             if (loadID_ != token || dismissed_ || displayed_ != provider || keyPending_) return;
             installKeyStatus(result);
         });
}

void ModelPicker::installKeyStatus(const RequestResult& result, const std::string& sentKey) {
    if (const auto failure = keyFailure(result)) {
        keyStatus_ = withoutKey(*failure, sentKey);
        refreshAvailability();
        return;
    }
    keySaved_ = jsonBool(*result, "saved") == true;
    const bool configured = jsonBool(*result, "configured") == true;
    const auto spec = displayed_ ? credentialSpec(*displayed_) : std::nullopt;
    if (displayed_ == "opencode") {
        keyStatus_ = keySaved_    ? "API key saved. Access is checked when you send."
                     : configured ? "Using OPENCODE_API_KEY or OpenCode session."
                                  : "Add your OpenCode API key or access token to send "
                                    "instructions.";
    } else if (spec) {
        keyStatus_ = keySaved_ ? std::string("API key saved. Access is checked when you send.")
                     : configured
                         ? "Using " + std::string(spec->envVar) + " from the environment."
                         : "Add your key from " + std::string(spec->keyPortal) +
                               " to send instructions.";
    }
    refreshAvailability();
}

void ModelPicker::storeKey() {
    const auto key = std::string(trimWhiteSpace(apiKey_));
    if (!key.empty()) updateKey(key);
}

void ModelPicker::clearKey() {
    updateKey({});
}

void ModelPicker::updateKey(const std::string& key) {
    if (!supportsCredentials() || !connected() || !canApply() || pending_ || keyPending_ ||
        dismissed_ || !displayed_)
        return;
    const auto spec = credentialSpec(*displayed_);
    if (!spec) return;
    keyPending_ = true;
    keyStatus_ = "Saving key…";
    refreshAvailability();
    const auto token = loadID_;
    // "persist" keeps the saved key (or its removal) across reconnects and restarts.
    send(std::string(spec->rpcPrefix) + ".saveKey", Json{{"apiKey", key}, {"persist", true}},
         [this, token, key](RequestResult result) {
             // The save is over whatever happened to the window meanwhile.
             keyPending_ = false;
             if (loadID_ != token || dismissed_) {
                 refreshAvailability();
                 return;
             }
             if (keyFailure(result)) {
                 installKeyStatus(result, key);
                 return;
             }
             apiKey_.clear();
             installKeyStatus(result);
             discoverModels(true);
         });
}

void ModelPicker::showOnDeviceSettings() {
    if (!hooks_.onDevice) return;
    if (const auto open = hooks_.onDevice->settingsOpener()) open();
}

void ModelPicker::showChatGPTAccounts() {
    if (hooks_.openChatGPTAccounts) hooks_.openChatGPTAccounts();
}

} // namespace vaveviv::core
