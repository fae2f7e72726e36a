#pragma once
// The services a test's workspace window runs on: `home` as its HOME, with the engine layout and
// the admission lock inside it, on the given main queue and defaults.

#include <string>

#include "VavevivCode/foundation/AppServices.hpp"

namespace vaveviv::testing {

inline app::AppServices windowServices(const std::string& home, core::MainQueue& main,
                                       core::SettingsStore& defaults) {
    app::AppServices services;
    services.main = &main;
    services.environment = {{"HOME", home}};
    services.engineLayout = {home + "/app", home + "/app", home, false};
    services.defaults = &defaults;
    services.admissionLock = home + "/admission.lock";
    return services;
}

} // namespace vaveviv::testing
