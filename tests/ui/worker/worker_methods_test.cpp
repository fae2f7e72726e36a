// ctest-labels: s12
// The worker's method table: one row per name, and every method the desktop application
// sends has a row. The application shares no code with the engine, so its names are read
// from its source text: the method sets and deadlines of its runtime client, and the names
// its sources pass to `send(` and `request(`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/capability_adapter/lane_table.hpp"
#include "ui/worker/worker_methods.hpp"

namespace {

using namespace dz::ui::worker;

const std::filesystem::path kAppSources = std::filesystem::path(DZ_TEST_FIXTURES_DIR) / ".." / ".." / "native" / "Sources";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The quoted names in the body of the function whose definition starts with `signature`
// (up to the first line that is only "}"); empty when the source has no such function.
std::set<std::string> quoted_names_in(const std::string& source, std::string_view signature) {
    std::set<std::string> names;
    const auto start = source.find(signature);
    if (start == std::string::npos) return names;
    const auto end = source.find("\n}\n", start);
    const std::string body = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    static const std::regex kQuoted(R"re("([A-Za-z_][A-Za-z_.]*)")re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kQuoted); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// Method name -> where the application names it.
std::map<std::string, std::string> application_methods() {
    std::map<std::string, std::string> found;
    const auto client = kAppSources / "VavevivCodeCore" / "engine" / "RuntimeClient.cpp";
    const std::string source = read_text(client);
    for (const std::string_view function :
         {"RuntimeClient::methods()"}) {
        const auto names = quoted_names_in(source, function);
        EXPECT_FALSE(names.empty()) << function << " not found in " << client;
        for (const auto& name : names) found.emplace(name, std::string(function));
    }
    static const std::regex kCall(R"re(\b(?:send|request|sendNavigatorList)\s*\(\s*"([A-Za-z_][A-Za-z_.]*)")re");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kAppSources)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string text = read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall); it != std::sregex_iterator(); ++it) {
            found.emplace((*it)[1].str(), entry.path().filename().string());
        }
    }
    return found;
}

TEST(WorkerMethodTable, EachNameHasExactlyOneRowAndEveryRowAHandler) {
    std::map<std::string_view, int> rows;
    for (const auto& row : worker_methods()) {
        ++rows[row.name];
        EXPECT_NE(row.handler, nullptr) << row.name;
        EXPECT_FALSE(row.name.empty());
        // A row that answers on the loop never holds the gate for a later task.
        if (!row.lane) {
            EXPECT_NE(row.gate, TurnGateUse::Holds) << row.name;
        }
    }
    for (const auto& [name, count] : rows) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(rows.size(), worker_methods().size());
}

TEST(WorkerMethodTable, TheLanesOfTheRowsAreTheLanesTheWorkerClassifiesThemIn) {
    // Formations choose their lane by their parameters; every other row agrees with the
    // engine's lane table for the name.
    for (const auto& row : worker_methods()) {
        if (is_pattern_row(row)) continue;
        const CapabilityLane classified = dz::core::capability_adapter::classify_rpc_lane(row.name);
        if (classified == CapabilityLane::Control) continue;
        EXPECT_EQ(row.lane, classified) << row.name;
    }
}

TEST(WorkerMethodTable, EveryMethodTheApplicationSendsHasARow) {
    const auto sent = application_methods();
    ASSERT_GT(sent.size(), 40u) << "the application's method names were not found under " << kAppSources;
    for (const auto& [name, where] : sent) {
        const WorkerMethod* row = find_worker_method(name);
        EXPECT_TRUE(row != nullptr && !is_pattern_row(*row)) << name << " (" << where << ") has no row";
    }
}

} // namespace
