// ctest-labels: s22
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tasks/ProjectTaskFilter.hpp"
#include <gmock/gmock.h>

namespace {

using vaveviv::core::Json;
using vaveviv::core::ProjectTask;
using vaveviv::core::ProjectTaskFilter;
using Field = ProjectTaskFilter::Field;
using Operator = ProjectTaskFilter::Operator;

// Everything but status, owner and tags is fixed, so a match or a miss can come only from the
// three parts a filter looks at.
ProjectTask filterTask(std::string status, std::string owner, std::vector<std::string> tags) {
    return ProjectTask{"main", "", "T-1", "", std::move(status), std::move(owner), std::move(tags)};
}

// For values that must be accepted. `EXPECT_TRUE` notes a failure but does not return, and
// `ASSERT_TRUE` cannot be used in a function that returns a value, so `value_or` supplies a
// default filter instead of reading an empty optional.
ProjectTaskFilter filter(Field field, Operator operation, std::string_view value) {
    auto made = ProjectTaskFilter::make(field, operation, value);
    EXPECT_TRUE(made) << value;
    return made.value_or(ProjectTaskFilter{});
}

TEST(ProjectTaskFilter, CasesRawValuesAndConstructionFromRawText) {
    EXPECT_THAT(ProjectTaskFilter::allFields,
                ::testing::IsSupersetOf({Field::status, Field::owner, Field::tag}));
    EXPECT_EQ(ProjectTaskFilter::rawValue(Field::status), "Status");
    EXPECT_EQ(ProjectTaskFilter::rawValue(Field::owner), "Owner");
    EXPECT_EQ(ProjectTaskFilter::rawValue(Field::tag), "Tag");
    EXPECT_EQ(ProjectTaskFilter::rawValue(Operator::isValue), "is");
    EXPECT_EQ(ProjectTaskFilter::rawValue(Operator::isNot), "is not");
    // Each raw text must lead back to the value it came from, so a field or operator added to
    // these lists is covered without a new line.
    for (auto field : ProjectTaskFilter::allFields)
        EXPECT_EQ(ProjectTaskFilter::fieldFromRawValue(ProjectTaskFilter::rawValue(field)), field);
    for (auto operation : ProjectTaskFilter::allOperators)
        EXPECT_EQ(ProjectTaskFilter::operatorFromRawValue(ProjectTaskFilter::rawValue(operation)),
                  operation);
    // Raw texts match exactly, case included, and the C++ name "isNot" is not one of them; the
    // text has a space.
    EXPECT_FALSE(ProjectTaskFilter::fieldFromRawValue("status"));
    EXPECT_FALSE(ProjectTaskFilter::operatorFromRawValue("Is"));
    EXPECT_FALSE(ProjectTaskFilter::operatorFromRawValue("isNot"));
}

TEST(ProjectTaskFilter, ValueIsTrimmedAndNeverEmpty) {
    // Trimming goes beyond ASCII: the no-break space and the line separator are removed as well.
    EXPECT_EQ(filter(Field::owner, Operator::isValue, " \t ana\n\u00A0\u2028").value, "ana");
    EXPECT_FALSE(ProjectTaskFilter::make(Field::owner, Operator::isValue, ""));
    // A value made up only of white space, the ideographic space included, is empty after
    // trimming, so no filter is made.
    EXPECT_FALSE(ProjectTaskFilter::make(Field::owner, Operator::isValue, " \r\n\u3000"));
}

TEST(ProjectTaskFilter, WireFormForEveryFieldAndOperator) {
    // On the wire the field is in lower case, "status", though its raw value is "Status". The
    // operator keeps its raw text, so "is not" has its space there too. Comparing the dumped text
    // also pins the order of the keys.
    const struct {
        Field field;
        Operator operation;
        const char* wire;
    } cases[] = {
        {Field::status, Operator::isValue, R"({"field":"status","operator":"is","value":"v"})"},
        {Field::status, Operator::isNot, R"({"field":"status","operator":"is not","value":"v"})"},
        {Field::owner, Operator::isValue, R"({"field":"owner","operator":"is","value":"v"})"},
        {Field::owner, Operator::isNot, R"({"field":"owner","operator":"is not","value":"v"})"},
        {Field::tag, Operator::isValue, R"({"field":"tag","operator":"is","value":"v"})"},
        {Field::tag, Operator::isNot, R"({"field":"tag","operator":"is not","value":"v"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(filter(c.field, c.operation, "v").wireValue().dump(), c.wire);
    }
}

TEST(ProjectTaskFilter, MatchingRules) {
    // A status matches by label or by raw value. Owners are compared whole but without regard to
    // case, so "ana" does not match "anab". The sharp s and Greek rows need Unicode case folding:
    // lowering the capitals letter by letter would end the Greek word in U+03C3, not the final
    // sigma U+03C2. For tags, "is" needs one match, while "is not" needs no match at all and so
    // passes a task without tags.
    const struct {
        const char* name;
        ProjectTaskFilter filter;
        ProjectTask task;
        bool passes;
    } cases[] = {
        {"status label", filter(Field::status, Operator::isValue, "In Progress"),
         filterTask("in_progress", "", {}), true},
        {"status label other status", filter(Field::status, Operator::isValue, "In Progress"),
         filterTask("review", "", {}), false},
        {"status raw value", filter(Field::status, Operator::isValue, "done"), filterTask("done", "", {}),
         true},
        {"status is not", filter(Field::status, Operator::isNot, "Done"), filterTask("done", "", {}),
         false},
        {"owner in capitals", filter(Field::owner, Operator::isValue, "ANA"),
         filterTask("todo", "ana", {}), true},
        {"owner other", filter(Field::owner, Operator::isValue, "ana"), filterTask("todo", "anab", {}),
         false},
        {"capital sharp s owner", filter(Field::owner, Operator::isValue, "\u1E9E"),
         filterTask("todo", "\u00DF", {}), true},
        {"greek owner",
         filter(Field::owner, Operator::isValue,
                "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3"),
         filterTask("todo", "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2", {}), true},
        {"tag any", filter(Field::tag, Operator::isValue, "UI"), filterTask("todo", "", {"api", "ui"}),
         true},
        {"tag none", filter(Field::tag, Operator::isValue, "ui"), filterTask("todo", "", {"api"}), false},
        {"tag is not, lacking", filter(Field::tag, Operator::isNot, "ui"),
         filterTask("todo", "", {"api"}), true},
        {"tag is not, no tags", filter(Field::tag, Operator::isNot, "ui"), filterTask("todo", "", {}),
         true},
        {"tag is not, has it", filter(Field::tag, Operator::isNot, "ui"), filterTask("todo", "", {"Ui"}),
         false},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, which would otherwise show only two booleans.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.filter.includes(c.task), c.passes);
    }
}

TEST(ProjectTaskFilter, FiltersCombineWithAnd) {
    const std::vector<ProjectTaskFilter> filters = {
        filter(Field::owner, Operator::isValue, "ana"),
        filter(Field::tag, Operator::isNot, "wip"),
    };
    // Passes both filters: the owner differs only in case, and having no tags satisfies "is not
    // wip". The next two lines fail one filter each, first the tag and then the owner.
    EXPECT_TRUE(ProjectTaskFilter::includes(filters, filterTask("todo", "Ana", {})));
    EXPECT_FALSE(ProjectTaskFilter::includes(filters, filterTask("todo", "Ana", {"wip"})));
    EXPECT_FALSE(ProjectTaskFilter::includes(filters, filterTask("todo", "bo", {})));
    // An empty filter list lets every task through, even the one that fails both filters above.
    EXPECT_TRUE(ProjectTaskFilter::includes({}, filterTask("todo", "bo", {"wip"})));
    EXPECT_EQ(filters,
              (std::vector<ProjectTaskFilter>{filter(Field::owner, Operator::isValue, "ana"),
                                              filter(Field::tag, Operator::isNot, "wip")}));
    // Field and value are the same, so the operator alone makes two filters unequal.
    EXPECT_NE(filters[0], filter(Field::owner, Operator::isNot, "ana"));
}

} // namespace
