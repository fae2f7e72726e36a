#pragma once
// The state behind the "On-Device Model Settings" dialog: which GGUF file the on-device model
// service loads, what the service says of it, and why the last load failed. The file comes
// from the typed setting `onDeviceModelPath`, overridden by VAVEVIV_ONDEVICE_GGUF (headless
// runs and tests); applying a file stores it and restarts the helper on it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/ondevice/NodeLlamaHelperModel.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kOnDeviceModelPathKey = "onDeviceModelPath";
inline constexpr std::string_view kOnDeviceModelVariable = "VAVEVIV_ONDEVICE_GGUF";
inline constexpr std::string_view kOnDeviceModelSettingsTitle = "On-Device Model Settings";

// The model file the service loads: the variable when set, else the stored setting, else none.
std::string effectiveOnDeviceModelPath(const Environment& environment,
                                       const SettingsStore* store);

class OnDeviceModelSettings {
public:
    struct Hooks {
        // The service's status word and its one-sentence summary.
        std::function<std::string()> status;
        std::function<std::string()> summary;
    };

    OnDeviceModelSettings(SettingsStore* store, Environment environment,
                          std::shared_ptr<NodeLlamaHelperModel> model, Hooks hooks);

    std::string status() const;
    std::string summary() const;
    // The stored setting, as the path field shows it.
    std::string storedPath() const;
    // The file in use: the variable's when it overrides the setting.
    std::string effectivePath() const;
    // A note when VAVEVIV_ONDEVICE_GGUF decides the file for this run, else empty.
    std::string overrideNote() const;
    // "Last load error: <the loader's words>" when the last load failed, else empty.
    std::string lastLoadErrorText() const;

    // Why `path` cannot be used, or nothing when it can be applied.
    static std::optional<std::string> refusal(const std::string& path);
    // Stores `path` and restarts the helper on the file in use. The refusal when not applied.
    std::optional<std::string> apply(const std::string& path);

private:
    SettingsStore* store_;
    Environment environment_;
    std::shared_ptr<NodeLlamaHelperModel> model_;
    Hooks hooks_;
};

} // namespace vaveviv::core
