#pragma once
// The workspace's current model choice as the engine reports it. The engine owns the
// settings; the application only shows them, so a selection is built from an engine object
// and exists only when every field is valid.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct WorkspaceModelSelection {
    std::string provider;
    std::string model;
    std::int64_t revision = 0;
    std::string reasoningEffort = "default";
    std::vector<std::string> reasoningOptions;
    bool busy = false;
    std::optional<std::string> blocked;

    static constexpr std::size_t kMaxModelIdBytes = 200;
    static constexpr std::int64_t kMaxRevision = 9'007'199'254'740'991; // 2^53 - 1

    // The provider route ids the application accepts, in the engine's order; compared exactly.
    static const std::array<std::string_view, 65>& providerIds();
    static bool isProvider(std::string_view id);

    // The reasoning levels; "default" is not one of them but is always allowed as an effort.
    static const std::array<std::string_view, 7>& reasoningLevels();
    static bool isReasoningLevel(std::string_view level);

    static std::optional<WorkspaceModelSelection> parse(const Json& object);

    // The model-id check, also applied to an exact id the user types: at most 200 bytes, an
    // optional "~", an ASCII letter or digit, then ASCII letters, digits and + - . / : @ [ ] _.
    static bool validModel(std::string_view id);

    // Search keywords of a provider's group, appended to its searchable text.
    static std::string_view providerCategory(std::string_view providerId);

    // The display name of `provider`, from the application's provider table.
    std::string providerLabel() const;

    friend bool operator==(const WorkspaceModelSelection&,
                           const WorkspaceModelSelection&) = default;
};

} // namespace vaveviv::core
