#pragma once
// What the Model & Provider window asks of the application's on-device model service: whether
// the system's on-device language model can run, one sentence saying so, and a way to the
// settings that turn it on. The service itself lives elsewhere; this is the least it must offer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vaveviv::core {

class OnDevicePlaygroundService;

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

// The status word in words a person reads ("No model file chosen" for
// "enable-apple-intelligence"); "Unavailable" for a word it does not know.
std::string_view onDeviceStatusLabel(std::string_view status);

// The service of a build without an on-device model: always "unavailable", no settings.
class UnavailableOnDeviceModel final : public OnDeviceModelStatus {
public:
    std::string localTextModelStatus() const override { return "unavailable"; }
    std::string statusSummary() const override {
        return "Apple on-device FoundationModels is currently unavailable on this computer.";
    }
    std::function<void()> settingsOpener() const override { return {}; }
};

// The application's own on-device service, as the model window sees it. Once the service is
// gone it answers as `UnavailableOnDeviceModel` does.
class PlaygroundOnDeviceModel final : public OnDeviceModelStatus {
public:
    explicit PlaygroundOnDeviceModel(std::weak_ptr<OnDevicePlaygroundService> service);
    std::string localTextModelStatus() const override;
    std::string statusSummary() const override;
    std::function<void()> settingsOpener() const override;

private:
    std::weak_ptr<OnDevicePlaygroundService> service_;
};

} // namespace vaveviv::core
