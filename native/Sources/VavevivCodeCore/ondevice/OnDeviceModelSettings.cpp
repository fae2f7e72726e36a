/*
 * Works out which model file is in effect and applies a new choice. A non-empty environment
 * variable takes precedence over the stored path; apply saves the choice first and only then
 * restarts the model on the effective path. The store, the model and the hooks may each be absent,
 * in which case the texts are empty or the step is skipped.
 */
#include "VavevivCodeCore/ondevice/OnDeviceModelSettings.hpp"

#include <utility>

#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

namespace vaveviv::core {

std::string effectiveOnDeviceModelPath(const Environment& environment,
                                       const SettingsStore* store) {
    if (const auto* variable = nonEmptyVariable(environment, kOnDeviceModelVariable))
        return *variable;
    if (store == nullptr) return {};
    const auto value = store->value(kOnDeviceModelPathKey);
    // A stored value of another type counts as no choice.
    if (!value || !value->is_string()) return {};
    return value->get<std::string>();
}

OnDeviceModelSettings::OnDeviceModelSettings(SettingsStore* store, Environment environment,
                                             std::shared_ptr<NodeLlamaHelperModel> model,
                                             Hooks hooks)
    : store_(store), environment_(std::move(environment)), model_(std::move(model)),
      hooks_(std::move(hooks)) {}

std::string OnDeviceModelSettings::status() const { return hooks_.status ? hooks_.status() : ""; }

std::string OnDeviceModelSettings::summary() const {
    auto text = hooks_.summary ? hooks_.summary() : std::string();
    // Read inside the settings window, the summary does not send the user to it.
    const std::pair<std::string_view, std::string_view> here[] = {
        {kInOnDeviceSettings, " here"},
        {kOnDeviceSettingsShowWhy, "The model file's status here shows why."},
    };
    // Only the first occurrence of each phrase is replaced; a text without them stays unchanged.
    for (const auto& [elsewhere, inside] : here)
        if (const auto at = text.find(elsewhere); at != std::string::npos)
            text.replace(at, elsewhere.size(), inside);
    return text;
}

std::string OnDeviceModelSettings::storedPath() const {
    // The empty environment keeps the variable out, so this shows the saved choice even while an
    // override is active.
    return effectiveOnDeviceModelPath({}, store_);
}

std::string OnDeviceModelSettings::effectivePath() const {
    return effectiveOnDeviceModelPath(environment_, store_);
}

std::string OnDeviceModelSettings::overrideNote() const {
    const auto* variable = nonEmptyVariable(environment_, kOnDeviceModelVariable);
    if (variable == nullptr) return {};
    return std::string(kOnDeviceModelVariable) + " chooses the model file for this run: " +
           *variable;
}

std::string OnDeviceModelSettings::lastLoadErrorText() const {
    const auto error = model_ ? model_->lastLoadError() : std::string();
    if (error.empty()) return {};
    return "Last load error: " + error;
}

std::optional<std::string> OnDeviceModelSettings::refusal(const std::string& path) {
    if (path.empty()) return std::nullopt; // no file: the on-device model is off
    // Only the first character is examined: "~/model" is refused, while "/model" passes whether or
    // not the file exists.
    if (path.front() != '/') return "Choose the model file by its full path.";
    return std::nullopt;
}

std::optional<std::string> OnDeviceModelSettings::apply(const std::string& path) {
    if (auto why = refusal(path)) return why;
    if (store_ != nullptr) {
        if (path.empty())
            store_->removeValue(kOnDeviceModelPathKey);
        else
            store_->setValue(kOnDeviceModelPathKey, path);
        // Returning here leaves the model untouched, so it goes on with its previous file when
        // saving fails.
        if (!store_->synchronize()) return "The setting could not be saved.";
    }
    if (model_) {
        // A fresh helper, also for the same file: the user may have replaced it.
        model_->shutdown();
        // The effective path is used instead of the argument: while the variable is set, the new
        // choice is saved but the model keeps the variable's file.
        model_->setModelPath(effectivePath());
        model_->availability();
    }
    return std::nullopt;
}

} // namespace vaveviv::core
