#pragma once
// What the Model & Provider window asks of the application's on-device model service: whether
// the system's on-device language model can run, one sentence saying so, and a way to the
// settings that turn it on. The service itself lives elsewhere; this is the least it must offer.

#include <functional>
#include <string>

namespace vaveviv::core {

class OnDeviceModelStatus {
public:
    virtual ~OnDeviceModelStatus() = default;
    // "ready", "requires-macos-26", "device-not-eligible", "enable-apple-intelligence",
    // "model-downloading-or-not-ready" or "unavailable". No side effects.
    virtual std::string localTextModelStatus() const = 0;
    // One user sentence for that status.
    virtual std::string statusSummary() const = 0;
    // Opens the on-device model settings; empty when the service has no way to open them.
    virtual std::function<void()> settingsOpener() const = 0;
};

// The service of a build without an on-device model: always "unavailable", no settings.
class UnavailableOnDeviceModel final : public OnDeviceModelStatus {
public:
    std::string localTextModelStatus() const override { return "unavailable"; }
    std::string statusSummary() const override {
        return "Apple on-device FoundationModels is currently unavailable on this computer.";
    }
    std::function<void()> settingsOpener() const override { return {}; }
};

// The application's own on-device service (its shared instance), as the model window sees it.
class PlaygroundOnDeviceModel final : public OnDeviceModelStatus {
public:
    std::string localTextModelStatus() const override;
    std::string statusSummary() const override;
    std::function<void()> settingsOpener() const override;
};

} // namespace vaveviv::core
