// ctest-labels: s05
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/posture_types.hpp"

namespace {

using dz::domain::types::ConstitutionVerdict;
using dz::domain::types::normalize_rule_path;
using dz::domain::types::RepoConstitution;
using Action = ConstitutionVerdict::Action;

// Full text expected in the three table rows below whose input does not parse: the empty string, a
// lone brace, and an object with characters after its end. The comparison is exact, so a change of
// wording has to be made here as well.
constexpr const char* kMalformed = "Malformed constitution JSON (fail-closed: all writes require human approval)";

// Pattern is pasted in as raw JSON, so the caller supplies the quotes: R"("src")" yields
// "paths":["src"]. Action is pasted between quotes already present and must therefore be bare text
// that needs no JSON escaping.
RepoConstitution one_rule(const std::string& pattern, const std::string& action = "deny") {
    return RepoConstitution::parse_strict(R"({"version":1,"rules":[{"id":"r1","description":"Guarded","action":")" +
                                          action + R"(","paths":[)" + pattern + "]}]}");
}

// Drops the message and keeps the action, so that a path no rule covers can be compared with
// std::nullopt in a single expectation.
std::optional<Action> action_for(const RepoConstitution& c, const std::string& path) {
    auto verdict = c.evaluate_path(path);
    return verdict ? std::optional(verdict->action) : std::nullopt;
}

TEST(NormalizeRulePath, FollowsSegmentsWithoutTheDisk) {
    // In "a/../../x" the first ".." removes "a", the second finds nothing left to remove and is
    // kept, giving "../x". Kept ".." segments are not cancelled by later ones: "../../x/.." loses
    // only "x" and ends as "../..". A leading slash vanishes, a backslash separates segments, and
    // letter case stays as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"src\\a.rs", "src/a.rs"},
        {"a/./b/../c", "a/c"},
        {"/src/a.rs", "src/a.rs"},
        {"./src//lib/b.rs/", "src/lib/b.rs"},
        {"../x", "../x"},
        {"a/../../x", "../x"},
        {"../../x/..", "../.."},
        {"a/b/../..", ""},
        {"", ""},
        {"/", ""},
        {"My Dir/File.TXT", "My Dir/File.TXT"},
        {"a/.../b", "a/.../b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_rule_path(in), out) << in;
}

TEST(ConstitutionMatching, FolderPatternsCoverTheFolderAndItsContents) {
    // Five spellings of one folder that must behave alike: each covers the folder itself as well
    // as what lies beneath it. The paths get normalized too, which is why "x/../src/a.rs" is
    // denied.
    for (const char* pattern : {R"("src/**")", R"("src/*")", R"("src/")", R"("src")", R"("./src/**")"}) {
        const auto c = one_rule(pattern);
        for (const char* path : {"src", "src/a.rs", "./src/lib/b.rs", "src\\a.rs", "/src/a.rs", "x/../src/a.rs"}) {
            EXPECT_EQ(action_for(c, path), Action::Deny) << pattern << " " << path;
        }
        // Near misses: "srcx" shares letters but not a whole segment, "lib/src" does not start at
        // the root, "Src" differs in case, and "sr" stops short of the pattern.
        for (const char* path : {"srcx/a.rs", "lib/src/a.rs", "Src/a.rs", "sr"}) {
            EXPECT_EQ(action_for(c, path), std::nullopt) << pattern << " " << path;
        }
    }
}

TEST(ConstitutionMatching, AsterisksAreNotGlobsExceptAtTheEnd) {
    // The asterisk here is an ordinary character, so the rule guards a file literally called
    // "*.lock" and leaves "yarn.lock" alone.
    const auto lock = one_rule(R"("*.lock")");
    EXPECT_EQ(action_for(lock, "*.lock"), Action::Deny);
    EXPECT_EQ(action_for(lock, "yarn.lock"), std::nullopt);

    // A bare "**" covers neither path, whereas the bare "*" in the loop below covers them all. The
    // two spellings are not interchangeable.
    const auto two = one_rule(R"("**")");
    EXPECT_EQ(action_for(two, "src/a.rs"), std::nullopt);
    EXPECT_EQ(action_for(two, "a"), std::nullopt);

    // Even the empty path and one that climbs above the root are covered.
    for (const char* every : {R"("*")", R"("/*")"}) {
        const auto c = one_rule(every);
        for (const char* path : {"a", "src/a.rs", "", "../x"}) EXPECT_EQ(action_for(c, path), Action::Deny) << path;
    }

    EXPECT_EQ(action_for(one_rule(R"("Src")"), "src/a.rs"), std::nullopt);
    EXPECT_EQ(action_for(one_rule(R"("docs/*/x")"), "docs/a/x"), std::nullopt);
    EXPECT_EQ(action_for(one_rule(R"("docs/*/x")"), "docs/*/x"), Action::Deny);
}

TEST(ConstitutionMatching, DenyAnywhereWinsAndTheFirstAskGivesTheMessage) {
    // Rule a2 names no action and so asks; b1 shows that "BLOCK" denies in capitals too. All three
    // rules cover src/a.rs, and the last one still decides, so evaluation cannot stop at the first
    // match.
    const auto c = RepoConstitution::parse_strict(R"({"rules":[
        {"id":"a1","description":"first ask","action":"ask","paths":["src"]},
        {"id":"a2","description":"second ask","paths":["src/a.rs"]},
        {"id":"b1","description":"blocked","action":"BLOCK","paths":["src/a.rs"]}]})");
    auto denied = c.evaluate_path("src/a.rs");
    ASSERT_TRUE(denied);
    EXPECT_EQ(*denied, (ConstitutionVerdict{Action::Deny, "RepoLaw [b1]: blocked"}));

    // Just a1 reaches this path, through its folder pattern, and supplies both the id and the text
    // of the message.
    auto asked = c.evaluate_path("src/b.rs");
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (ConstitutionVerdict{Action::Ask, "RepoLaw [a1]: first ask"}));

    EXPECT_FALSE(c.evaluate_path("lib/a.rs"));
}

TEST(ConstitutionMatching, ActionsOtherThanDenyOrBlockAsk) {
    for (const char* action : {"Deny", "block", "DENY"}) {
        EXPECT_EQ(action_for(one_rule(R"("a")", action), "a"), Action::Deny) << action;
    }
    // An unknown or empty action still yields a verdict, so a misspelt word leads to a question
    // instead of letting the write through unnoticed.
    for (const char* action : {"ask", "refuse", "", "warn"}) {
        EXPECT_EQ(action_for(one_rule(R"("a")", action), "a"), Action::Ask) << action;
    }
}

TEST(ConstitutionParse, RuleDefaultsAndWrongTypes) {
    // Wrongly typed members fall back to their defaults one at a time, and 3 and null are skipped
    // inside a path list. An entry that is no object still takes a place as a default rule, which
    // is why four rules are counted and the third equals the second.
    const auto c = RepoConstitution::parse_strict(R"({"rules":[
        {"paths":["a", 3, null, "b"]},
        {"id":7,"description":false,"action":1,"paths":"a"},
        "not an object",
        {"id":"x","paths":["c"],"extra":{"deep":[1]}}]})");
    ASSERT_EQ(c.rules.size(), 4u);
    EXPECT_FALSE(c.fail_closed_reason);
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.rules[0].id, "rule");
    EXPECT_EQ(c.rules[0].description, "Protected path");
    EXPECT_EQ(c.rules[0].action, "ask");
    EXPECT_EQ(c.rules[0].paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(c.rules[1].paths.empty());
    EXPECT_EQ(c.rules[1].id, "rule");
    EXPECT_EQ(c.rules[2], c.rules[1]);

    auto verdict = c.evaluate_path("b");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->message, "RepoLaw [rule]: Protected path");
}

TEST(ConstitutionParse, VersionsAndRuleLists) {
    struct Case {
        const char* text;
        std::uint32_t version;
        std::optional<std::string> reason;
        std::size_t rules;
    };
    // Only a non-negative JSON integer counts as a version: "2", -3, 2.0 and 2.5 all leave 1 in
    // force. The 64-bit maximum is stored as 4294967295, the 32-bit limit, but is quoted in full
    // in the reason. "invariants" is read when "rules" is absent; a "rules" of the wrong type
    // gives no rules and no fallback.
    const Case cases[] = {
        {R"({"version":2,"rules":[{"paths":["a"]}]})", 2,
         "Unsupported constitution schema version 2 (expected 1; fail-closed)", 0},
        {R"({"version":0,"rules":[]})", 0, "Unsupported constitution schema version 0 (expected 1; fail-closed)", 0},
        {R"({"version":18446744073709551615})", 4294967295u,
         "Unsupported constitution schema version 18446744073709551615 (expected 1; fail-closed)", 0},
        {R"({"version":"2","rules":[{"paths":["a"]}]})", 1, std::nullopt, 1},
        {R"({"version":-3,"rules":[{"paths":["a"]}]})", 1, std::nullopt, 1},
        {R"({"version":2.0,"rules":[{"paths":["a"]}]})", 1, std::nullopt, 1},
        {R"({"version":2.5,"rules":[{"paths":["a"]}]})", 1, std::nullopt, 1},
        {R"({"invariants":[{"paths":["a"]},{}]})", 1, std::nullopt, 2},
        {R"({"rules":[{"paths":["a"]}],"invariants":[{},{},{}]})", 1, std::nullopt, 1},
        {R"({"rules":{"paths":["a"]},"invariants":[{}]})", 1, std::nullopt, 0},
        {R"({})", 1, std::nullopt, 0},
        {R"([{"paths":["a"]}])", 1, std::nullopt, 0},
        {R"("text")", 1, std::nullopt, 0},
        {"", 0, kMalformed, 0},
        {"{", 0, kMalformed, 0},
        {R"({"rules":[]} x)", 0, kMalformed, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = RepoConstitution::parse_strict(c.text);
        EXPECT_EQ(parsed.version, c.version) << c.text;
        EXPECT_EQ(parsed.fail_closed_reason, c.reason) << c.text;
        EXPECT_EQ(parsed.rules.size(), c.rules) << c.text;
    }
}

TEST(ConstitutionFailClosed, EveryPathAsksWithTheReason) {
    // The three ways to fail closed: text that does not parse, an unsupported version and a file
    // that could not be read.
    for (const auto& c : {RepoConstitution::parse_strict(""), RepoConstitution::parse_strict(R"({"version":2})"),
                          RepoConstitution::unreadable("Permission denied")}) {
        for (const char* path : {"a", "", "src/deep/x.rs"}) {
            auto verdict = c.evaluate_path(path);
            ASSERT_TRUE(verdict);
            EXPECT_EQ(verdict->action, Action::Ask);
            // The message is the stored reason word for word, without the "RepoLaw [id]" prefix
            // that rule verdicts carry.
            EXPECT_EQ(verdict->message, *c.fail_closed_reason);
        }
    }
    const auto unreadable = RepoConstitution::unreadable("Permission denied");
    EXPECT_EQ(unreadable.version, 0u);
    EXPECT_EQ(unreadable.fail_closed_reason, "Failed reading constitution (Permission denied); fail-closed");
}

} // namespace
