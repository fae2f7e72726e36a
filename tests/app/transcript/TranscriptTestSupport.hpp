#pragma once
// Helpers shared by the tests of the transcript's rows, in the core and in the widgets.

#include <string>
#include <utility>

#include "VavevivCodeCore/transcript/TranscriptRow.hpp"

namespace vaveviv::testing {

inline core::TranscriptRow makeRow(std::string id, std::string title = {}, std::string text = {},
                                   bool activity = false, bool user = false,
                                   bool automatic = false) {
    core::TranscriptRow row;
    row.id = std::move(id);
    row.title = std::move(title);
    row.text = std::move(text);
    row.activity = activity;
    row.user = user;
    row.automatic = automatic;
    return row;
}

} // namespace vaveviv::testing
