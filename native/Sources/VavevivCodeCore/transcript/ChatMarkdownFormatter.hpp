#pragma once
// The Markdown subset agents write, as styled text: fenced code blocks (through the code
// highlighter), rules, four heading levels, quotes, bullet and numbered items and paragraphs,
// with inline code, bold, italic and link labels inside them. Anything else shows as typed.
// The text is only ever laid out as styled runs, never interpreted as markup of the toolkit,
// so nothing in a message can inject formatting or links beyond this subset.

#include <string_view>

#include "VavevivCodeCore/foundation/StyledText.hpp"

namespace vaveviv::core {

struct ChatMarkdownFormatter {
    // `secondary` draws paragraphs, headings and list bodies in the muted colour.
    static StyledText format(std::string_view markdown, double baseSize, bool secondary);
    static StyledText format(std::u16string_view markdown, double baseSize, bool secondary);

    static constexpr std::size_t kRuleWidth = 24;
    static constexpr double kCodeLabelSize = 9.5;
    static constexpr double kMinimumCodeSize = 11;
};

} // namespace vaveviv::core
