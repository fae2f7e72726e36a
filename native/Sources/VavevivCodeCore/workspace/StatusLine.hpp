#pragma once
// The window's status line and the Stop beside it, as the status pass decides them: the
// toolbar and the composer's row both show this one value.

#include <string>

namespace vaveviv::core {

struct StatusLine {
    std::string text = "Preparing…"; // also its tooltip
    std::string stopTitle = "Stop";
    bool stopEnabled = false;

    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// Reconnect, or Check Status for a submission whose acceptance is unknown: the notice bar's
// button, as the status pass decides it.
struct ReconnectControl {
    std::string title = "Reconnect";
    bool enabled = true;
    bool hidden = true;

    friend bool operator==(const ReconnectControl&, const ReconnectControl&) = default;
};

} // namespace vaveviv::core
