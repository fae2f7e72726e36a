// ctest-labels: s17
// The one search fold, canonical composition and the white-space split that the project search
// (and other searches of the application) are built on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace {

using namespace vaveviv::core;

// Each row runs text through the search fold and compares the exact result; the later tests cover
// composition, splitting, and terms matched against folded text. Punctuation and digits come
// through unchanged, so paths stay searchable.
TEST(SearchFold, FoldsCaseMarksAndCompatibilityForms) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Café", "cafe"},
        {"Cafe\xCC\x81", "cafe"},          // combining acute
        {"ＤＥＭＯ", "demo"},              // full-width
        {"Straße", "strasse"},
        {"ﬁle", "file"},                   // ligature
        {"Ångström 2024", "angstrom 2024"},
        {"/work/ü", "/work/u"},
    };
    for (const auto& [text, folded] : rows) EXPECT_EQ(foldedForSearch(text), folded) << text;
}

TEST(SearchFold, CanonicalCompositionMakesEquivalentTextsEqual) {
    EXPECT_EQ(canonicallyComposed("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ(canonicallyComposed("plain"), "plain");
    // Composition keeps the ligature apart from "fi", whereas the search fold above merges them.
    EXPECT_NE(canonicallyComposed("ﬁ"), canonicallyComposed("fi")) << "compatibility is not canonical";
}

TEST(SearchFold, SplitsAtEveryUnicodeWhiteSpace) {
    // Runs of white space, also at either end, leave no empty pieces; the no-break space and the
    // line separator split too.
    EXPECT_EQ(splitAtWhiteSpace("  2024\tdemo\u00A0app\u2028x \n"),
              (std::vector<std::string>{"2024", "demo", "app", "x"}));
    EXPECT_TRUE(splitAtWhiteSpace(" \n\t ").empty());
    EXPECT_TRUE(splitAtWhiteSpace("").empty());
}

TEST(SearchFold, EveryFoldedTermMustOccur) {
    const auto terms = searchTerms("  Café\tDEMO ");
    EXPECT_EQ(terms, (std::vector<std::string>{"cafe", "demo"}));
    // The caller folds the text first, since the terms are already folded. Their order doesn't
    // matter: "demo" comes first here.
    EXPECT_TRUE(containsEveryTerm(foldedForSearch("/work/Demo Café"), terms));
    EXPECT_FALSE(containsEveryTerm(foldedForSearch("/work/Café"), terms));
    // A blank query has no terms, so it matches any text.
    EXPECT_TRUE(containsEveryTerm("anything", searchTerms(" ")));
}

} // namespace
