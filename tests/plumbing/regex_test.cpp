// ctest-labels: s07 s08
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/regex.hpp"

using dz::plumbing::Regex;
using dz::plumbing::RegexOptions;
using dz::plumbing::RegexTemplate;

namespace {

TEST(RegexWrapper, ReportsCompileErrorsWithOffset) {
    auto r = Regex::compile("(abc");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "INVALID_REGEX");
    EXPECT_NE(r.error().message.find("at offset 4"), std::string::npos) << r.error().message;
}

TEST(RegexWrapper, WordBoundaryAndCaseAreUnicodeAware) {
    // é is a letter, so there is no boundary between it and "x".
    EXPECT_FALSE(Regex::fixed(R"(\bx)").matches("\u00e9x"));
    EXPECT_TRUE(Regex::fixed(R"(\bx)").matches("-x"));
    EXPECT_TRUE(Regex::fixed("(?i)\u00c9t\u00e9").matches("\u00e9T\u00c9"));
    EXPECT_TRUE(Regex::fixed(R"(a\sb)").matches("a\u00a0b"));
}

TEST(RegexWrapper, InvalidUtf8InSubjectActsAsBarrier) {
    const std::string subject = "key=abc\xff\xfe tail";
    Regex word = Regex::fixed(R"(\w+)");
    EXPECT_EQ(word.try_count(subject).value(), 3u);
    EXPECT_FALSE(Regex::fixed("c.t").matches("c\xfft"));
    auto m = Regex::fixed("tail").find(subject);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->begin(), 10u);
}

TEST(RegexWrapper, FindReportsGroupsAndUnsetGroups) {
    Regex re = Regex::fixed("(a)(x)?(b)");
    auto m = re.find("zzab", 0);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->text(), "ab");
    EXPECT_EQ(m->group(1), std::optional<std::string_view>("a"));
    EXPECT_EQ(m->group(2), std::nullopt);
    EXPECT_EQ(m->group(3), std::optional<std::string_view>("b"));
    EXPECT_EQ(m->group(4), std::nullopt);
    EXPECT_FALSE(re.find("zzab", 3).has_value());
    EXPECT_FALSE(re.find("ab", 9).has_value());
}

TEST(RegexWrapper, ReplaceAllExpandsTemplates) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"(\\w+)=(\\w+)", "a=1 b=2", "${2}=${1}", "1=a 2=b"},
        {"(\\w+)=(\\w+)", "a=1", "$2$1", "1a"},
        {"(?<key>\\w+)=(\\w+)", "a=1", "${key}:$key", "a:a"},
        {"x", "axb", "$$", "a$b"},
        {"x", "axb", "$", "a$b"},
        {"x", "axb", "${", "a${b"},
        {"(x)", "axb", "[$1a]", "a[]b"},
        {"(x)", "axb", "[${9}]", "a[]b"},
        {"(x)|(y)", "xy", "<$1|$2>", "<x|><|y>"},
    };
    for (const auto& c : cases) {
        auto out = Regex::fixed(c.pattern).replace_all(c.subject, RegexTemplate(c.replacement));
        ASSERT_TRUE(out.has_value()) << c.pattern;
        EXPECT_EQ(*out, c.expected) << c.pattern << " / " << c.replacement;
    }
}

TEST(RegexWrapper, ReplaceAllGivesNothingOnMiss) {
    EXPECT_FALSE(Regex::fixed("q").replace_all("abc", RegexTemplate("z")).has_value());
}

TEST(RegexWrapper, EmptyMatchesCountEveryPositionAndAdvanceByCharacter) {
    Regex empty = Regex::fixed("x*");
    EXPECT_EQ(empty.try_count("ab").value(), 3u);
    EXPECT_EQ(empty.try_count("").value(), 1u);
    // Two characters of two bytes each: three positions, never inside a character.
    EXPECT_EQ(empty.try_count("\u00e9\u00e9").value(), 3u);
    EXPECT_EQ(*empty.replace_all("\u00e9a", RegexTemplate("-")), "-\u00e9-a-");
    EXPECT_EQ(*Regex::fixed("a*").replace_all("baaac", RegexTemplate("-")), "-b--c-");
}

TEST(RegexWrapper, EscapedLiteralMatchesItselfOnly) {
    const std::string literals[] = {"a.b*c", "(x)[y]{z}", "$^|?+\\", "tab\there", "#  -", "\u00e9.\u00e9"};
    for (const auto& literal : literals) {
        auto re = Regex::compile(Regex::escape(literal));
        ASSERT_TRUE(re.has_value()) << literal;
        const std::string subject = "<<" + literal + ">>";
        auto m = re->find(subject);
        ASSERT_TRUE(m.has_value()) << literal;
        EXPECT_EQ(m->text(), literal);
    }
    EXPECT_FALSE(Regex::fixed(Regex::escape("a.c")).matches("abc"));
}

TEST(RegexWrapper, UntrustedPatternsHitLimitsInsteadOfRunningAway) {
    auto re = Regex::compile("(a+)+$", RegexOptions{.untrusted = true});
    ASSERT_TRUE(re.has_value());
    std::string subject(40, 'a');
    subject.push_back('!');
    auto result = re->try_matches(subject);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "REGEX_MATCH_FAILED");
    EXPECT_FALSE(re->matches(subject));
}

TEST(RegexWrapper, UntrustedPatternsRefuseSingleByteEscapeAndOverlongText) {
    EXPECT_FALSE(Regex::compile(R"(a\Cb)", RegexOptions{.untrusted = true}).has_value());
    EXPECT_TRUE(Regex::compile(R"(a\Cb)").has_value());
    EXPECT_FALSE(Regex::compile(std::string(70 * 1024, 'a'), RegexOptions{.untrusted = true}).has_value());
}

TEST(RegexWrapper, OptionsSwitchCaseLinesAndDot) {
    EXPECT_TRUE(Regex::compile("ABC", {.case_insensitive = true})->matches("xabcx"));
    EXPECT_TRUE(Regex::compile("^b$", {.multiline = true})->matches("a\nb\nc"));
    EXPECT_FALSE(Regex::compile("^b$")->matches("a\nb\nc"));
    EXPECT_TRUE(Regex::compile("a.b", {.dot_all = true})->matches("a\nb"));
}

TEST(RegexWrapper, SharedPatternMatchesFromManyThreads) {
    const Regex re = Regex::fixed(R"((\d+)-(\d+))");
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string subject = "n" + std::to_string(t) + "-" + std::to_string(i);
                auto out = re.replace_all(subject, RegexTemplate("$2-$1"));
                if (out && *out == "n" + std::to_string(i) + "-" + std::to_string(t)) ++ok[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 500);
}

TEST(RegexWrapper, CountsEveryCompilation) {
    auto before = Regex::compile_count();
    (void)Regex::compile("a");
    (void)Regex::compile("(");
    EXPECT_EQ(Regex::compile_count(), before + 2);
}

} // namespace
