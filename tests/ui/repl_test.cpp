// ctest-labels: s06
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/repl.hpp"

namespace {

using dz::ui::repl_cd_target;
using std::filesystem::path;

TEST(ReplCd, TheArgumentIsReadAsTheShellReadsWords) {
    const path current = "/work/here";
    struct Row {
        std::string argument;
        path target;
    };
    // Quotes and backslashes are removed before the text is joined to current, so r'm' and \rm
    // both give /work/here/rm. An unquoted blank does not end the argument: my dir stays one name.
    // An absolute path replaces current altogether.
    const Row rows[] = {
        {"r'm'", "/work/here/rm"},
        {"\"rm\"", "/work/here/rm"},
        {"\\rm", "/work/here/rm"},
        {"r\"\"m", "/work/here/rm"},
        {"'my dir'", "/work/here/my dir"},
        {"my dir", "/work/here/my dir"},
        {"\"it's\"", "/work/here/it's"},
        {"'/abs/x'", "/abs/x"},
        {"sub/'dir'", "/work/here/sub/dir"},
    };
    for (const auto& row : rows) EXPECT_EQ(repl_cd_target(row.argument, current), row.target) << row.argument;
}

} // namespace
