#pragma once
// Where an inspected document goes once its bytes are loaded: shown in the inspector, or
// reported there as a failure.

#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// A document whose bytes were loaded for the inspector, with how to show it.
struct InspectedDocument {
    std::string bytes;
    std::string path;
    std::string kind; // the viewport kind it opens as
    std::optional<Json> saved; // the saved reading position, if any
};

class WorkspaceDocumentHooks {
public:
    virtual ~WorkspaceDocumentHooks() = default;
    virtual void presentDocument(const InspectedDocument& document) = 0;
    // `initial`: the document's first load failed (nothing of it is shown).
    virtual void inspectionFailed(const std::string& message, bool initial) = 0;
};

} // namespace vaveviv::core
