#pragma once
// One declaration of a source file, as the code outline lists it. The type is plain data so that
// the window's palette and omnibar, which sit below the transcript, can carry a file's
// declarations; the outline (transcript/CodeOutline.hpp) finds them and names their categories.

#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/StyledText.hpp"

namespace vaveviv::core {

struct CodeDeclaration {
    // The whole matched text, trimmed: the keyword with its modifiers and the name.
    std::string title;
    // The name's range in the source, in UTF-16 units.
    TextRange range;
    std::string name;
    // 1-based line of the declaration's first non-blank character.
    int line = 1;

    // "Action", "Component", "Contract", "Section", "Module" or "Item", from the title.
    std::string_view friendlyCategory() const;
    // The symbol image drawn for the category.
    std::string_view symbolName() const;

    friend bool operator==(const CodeDeclaration&, const CodeDeclaration&) = default;
};

} // namespace vaveviv::core
