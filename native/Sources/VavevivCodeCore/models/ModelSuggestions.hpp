#pragma once
// The model ids offered for one provider in the Model & Provider window: the current model,
// then the recent ones, then the listed ones (live discovery, else the catalog's built-in list)
// in the order a file browser sorts names, each id once, labelled from the discovery or the
// built-in fallback table.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/models/ModelChoiceListModel.hpp"
#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"
#include "VavevivCodeCore/models/WorkspaceModelDiscovery.hpp"

namespace vaveviv::core {

// Sorts ids case-insensitively with digit runs compared by value ("2" before "10"), in the
// current locale; equal ids keep their incoming order. One collator serves the whole sort.
void sortForDisplay(std::vector<std::string>& ids);

struct ModelSuggestions {
    std::optional<std::string> current;
    std::vector<std::string> ids;
    ModelChoiceListModel::MetadataMap metadata;
};

// The suggestions for `provider`, whose catalog entry is `catalogModels`.
ModelSuggestions buildModelSuggestions(const std::string& provider,
                                       const std::vector<std::string>& catalogModels,
                                       const std::optional<WorkspaceModelSelection>& selection,
                                       const std::vector<WorkspaceModelSelection>& recent,
                                       const WorkspaceModelDiscovery* discovery);

// What a failed or unusable discovery of `provider` leaves: the previous list marked "stale",
// or an empty "unavailable" record. Nothing when even that does not read back.
std::optional<WorkspaceModelDiscovery> failedDiscovery(
    const std::string& provider, const std::optional<WorkspaceModelDiscovery>& previous);

inline constexpr std::string_view kDiscoveryFailedMessage =
    "Could not load models. Check the connection and choose Refresh. Your edit is preserved.";

} // namespace vaveviv::core
