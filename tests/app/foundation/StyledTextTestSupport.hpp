/*
 * Lets tests judge styled text in two ways: compare a range, unit by unit, with a partly filled
 * expectation, or sort the text's runs by font weight. The range check looks attributes up by
 * position, so it gives the same verdict however the text is cut into runs. The weight summary
 * walks the runs themselves, so a semibold passage stored as two runs comes out as two entries.
 * The describe overloads only word the failure messages, and no state is kept between calls.
 */
#pragma once
// Checks of styled text by range: every unit of a range must carry the expected attributes.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core::testing {

inline std::string describe(const StyledColor& color) {
    std::ostringstream out;
    out << "role " << static_cast<int>(color.role) << " alpha " << color.alpha;
    return out.str();
}

inline std::string describe(const TextAttributes& a) {
    std::ostringstream out;
    out << (a.font.family == FontFamily::monospaced ? "mono " : "system ") << a.font.size
        << " weight " << static_cast<int>(a.font.weight) << (a.font.italic ? " italic" : "")
        << ", fg " << describe(a.foreground) << ", bg "
        << (a.background ? describe(*a.background) : "none")
        << (a.underline ? ", underlined" : "");
    if (a.paragraph)
        out << ", paragraph {" << a.paragraph->lineSpacing << " " << a.paragraph->spacingBefore
            << " " << a.paragraph->spacingAfter << " " << a.paragraph->headIndent << " "
            << a.paragraph->firstLineHeadIndent << "}";
    return out.str();
}

// What a range must look like; unset fields are not checked.
struct SpanExpectation {
    std::size_t location = 0;
    std::size_t length = 0;
    std::optional<StyledColor> foreground{};
    // Two levels: an empty outer optional skips the check, while an outer one holding an empty
    // inner one demands that there be no background. Plain std::nullopt gives the first meaning;
    // std::optional<StyledColor>{} gives the second. The paragraph field works the same way.
    std::optional<std::optional<StyledColor>> background{};
    std::optional<FontWeight> weight{};
    std::optional<bool> italic{};
    std::optional<double> size{};
    std::optional<FontFamily> family{};
    std::optional<bool> underline{};
    std::optional<std::optional<ParagraphStyle>> paragraph{};
};

inline ::testing::AssertionResult spanMatches(const StyledText& text, const SpanExpectation& e) {
    // Must come before the loop, which dereferences the attributes of each unit. A range ending
    // exactly at the text's size passes, so an empty range there succeeds without looking at
    // anything.
    if (e.location + e.length > text.size())
        return ::testing::AssertionFailure()
               << "range [" << e.location << "," << e.location + e.length << ") beyond "
               << text.size();
    for (std::size_t i = e.location; i < e.location + e.length; ++i) {
        const TextAttributes a = *text.attributesAt(i);
        // A field passes when it is unset or equal, so {.location = 2, .length = 2, .underline =
        // true} looks only at the underline of units 2 and 3.
        const bool ok = (!e.foreground || a.foreground == *e.foreground) &&
                        (!e.background || a.background == *e.background) &&
                        (!e.weight || a.font.weight == *e.weight) &&
                        (!e.italic || a.font.italic == *e.italic) &&
                        (!e.size || a.font.size == *e.size) &&
                        (!e.family || a.font.family == *e.family) &&
                        (!e.underline || a.underline == *e.underline) &&
                        (!e.paragraph || a.paragraph == *e.paragraph);
        // The first unit that differs ends the check, and its full attributes go into the message.
        if (!ok)
            return ::testing::AssertionFailure()
                   << "at " << i << " in [" << e.location << "," << e.location + e.length
                   << "): " << describe(a);
    }
    return ::testing::AssertionSuccess();
}

inline StyledColor color(ColorRole role, double alpha = 1.0) { return {role, alpha}; }

// The text of each semibold stretch, in text order, and whether the rest is regular system
// text of `size` points in the label colour.
struct WeightedStretches {
    std::vector<std::string> semibold;
    bool restIsBody = true;
};

inline WeightedStretches weightedStretches(const StyledText& styled, double size) {
    WeightedStretches out;
    for (const auto& run : styled.runs()) {
        const auto& a = styled.attributes(run);
        // Weight is left out here because it is judged below: a semibold run in body style keeps
        // restIsBody true, but a semibold run in another colour or size clears it.
        const bool body = a.font.family == FontFamily::system && a.font.size == size &&
                          a.foreground == StyledColor{} && !a.background && !a.underline;
        if (!body) out.restIsBody = false;
        // Run positions count UTF-16 units, so the slice is cut from the UTF-16 text first and
        // only then converted to UTF-8.
        if (a.font.weight == FontWeight::semibold)
            out.semibold.push_back(utf8(std::u16string_view(styled.text()).substr(run.location, run.length)));
        else if (a.font.weight != FontWeight::regular)
            out.restIsBody = false;
    }
    return out;
}

} // namespace vaveviv::core::testing
