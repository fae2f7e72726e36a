// ctest-labels: s20
// File locations as tools print them, split into a path, a line and a column.
#include <gtest/gtest.h>

#include "VavevivCodeCore/navigation/FileLocation.hpp"

namespace {

using vaveviv::core::FileLocation;
using vaveviv::core::parseFileLineCol;

TEST(FileLocation, EveryFormInOrder) {
    constexpr auto none = std::nullopt;
    const struct {
        const char* text;
        FileLocation expected;
    } rows[] = {
        {"src/app.rs", {"src/app.rs", none, none}},
        {"src/app.rs:42", {"src/app.rs", 42, none}},
        {"src/app.rs:42:10", {"src/app.rs", 42, 10}},
        {"src/app.rs:42:10:7", {"src/app.rs", 42, 10}},
        {"src/app.rs:42:", {"src/app.rs", 42, none}},
        {"src/app.rs::5", {"src/app.rs::5", none, none}},
        {"src/app.rs:0", {"src/app.rs:0", none, none}},
        {"src/app.rs: 42", {"src/app.rs: 42", none, none}},
        {"src/app.rs#L42", {"src/app.rs", 42, none}},
        {"src/app.rs#l42c7", {"src/app.rs", 42, 7}},
        {"src/app.rs#L42-L50", {"src/app.rs", 42, none}},
        {"src/app.rs#L42C3-L50C1", {"src/app.rs", 42, 3}},
        {"src/app.rs#Lx", {"src/app.rs#Lx", none, none}},
        {"x#L5:10", {"x#L5", 10, none}},
        {"#L12", {"", 12, none}},
        {"module.rs(42,7)", {"module.rs", 42, 7}},
        {"module.rs(42, 7)", {"module.rs", 42, 7}},
        {"module.rs(42)", {"module.rs", 42, none}},
        {"module.rs(,5)", {"module.rs", 5, none}},
        {"(42)", {"(42)", none, none}},
        {"a.rs:+3", {"a.rs", 3, none}},
        {"a.rs:-3", {"a.rs:-3", none, none}},
        {"a.rs:3:0", {"a.rs", 3, none}},
        {"a.rs:3:-2", {"a.rs", 3, none}},
        {"a.rs(3,0)", {"a.rs", 3, none}},
        {"a.rs#L3C-1", {"a.rs", 3, none}},
        // Beyond 64 bits a number does not parse, so the text stays whole.
        {"a.rs:99999999999999999999", {"a.rs:99999999999999999999", none, none}},
        {"a.rs:+", {"a.rs:+", none, none}},
    };
    // The whole location is compared, so a suffix wrongly left on the path fails the row even when
    // its numbers are right.
    for (const auto& row : rows) EXPECT_EQ(parseFileLineCol(row.text), row.expected) << row.text;
}

} // namespace
