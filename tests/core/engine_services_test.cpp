// ctest-labels: s04
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/credential_environment.hpp"
#include "core/engine_services.hpp"
#include "support/wait.hpp"

namespace {

using dz::core::CredentialEnvironment;
using dz::core::SourcedValue;
using dz::core::VariableOrigin;
using dz::domain::types::CancellationToken;

// The process value wins when it holds usable text, and it comes back untrimmed: " from-process "
// keeps its spaces. A blank value or one that is not valid UTF-8 falls through to the dotenv
// entry, and the origin in the answer follows the source used.
TEST(CredentialEnvironmentTest, ProcessValueFirstThenTheWorkspaceDotenv) {
    const std::map<std::string, std::string> process = {
        {"SET", " from-process "}, {"BLANK", "  "}, {"BROKEN", "\xff\xfe"}, {"EMPTY", ""}};
    const CredentialEnvironment environment(
        [process](const std::string& name) -> std::optional<std::string> {
            if (auto it = process.find(name); it != process.end()) return it->second;
            return std::nullopt;
        },
        {{"SET", "from-dotenv"}, {"BLANK", "dotenv-blank"}, {"BROKEN", "dotenv-broken"}, {"ONLY_FILE", "file"},
         {"EMPTY", " "}});
    struct Case {
        const char* name;
        std::optional<SourcedValue> expected;
    };
    // EMPTY is blank in both sources, so the blank rule applies to the dotenv too and the lookup
    // gives nullopt, the same answer as for a name neither source has.
    const Case cases[] = {
        {"SET", SourcedValue{" from-process ", VariableOrigin::Process}},
        {"BLANK", SourcedValue{"dotenv-blank", VariableOrigin::WorkspaceDotenv}},
        {"BROKEN", SourcedValue{"dotenv-broken", VariableOrigin::WorkspaceDotenv}},
        {"ONLY_FILE", SourcedValue{"file", VariableOrigin::WorkspaceDotenv}},
        {"EMPTY", std::nullopt},
        {"MISSING", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(environment.lookup(c.name), c.expected) << c.name;
}

TEST(BackoffSleepTest, CancelledTokenEndsTheWaitAndSaysSo) {
    // Cancelling before the call covers a token that is already set when the wait begins; no later
    // signal arrives to wake it.
    CancellationToken already;
    already.cancel();
    EXPECT_TRUE(dz::core::sleep_on_token(std::chrono::milliseconds(60000), already));

    CancellationToken later;
    // The lambda holds its own copy of the token, so cancelling the original must reach that copy.
    auto waited = std::async(std::launch::async, [later] {
        return dz::core::sleep_on_token(std::chrono::milliseconds(60000), later);
    });
    later.cancel();
    // Without the token the wait would last a minute; the cancel ends it.
    ASSERT_EQ(waited.wait_for(dz::testing::kWaitDeadline), std::future_status::ready);
    EXPECT_TRUE(waited.get());

    // A wait that runs its full time returns false, with an uncancelled token as with none.
    EXPECT_FALSE(dz::core::sleep_on_token(std::chrono::milliseconds(1), CancellationToken()));
    EXPECT_FALSE(dz::core::sleep_on_token(std::chrono::milliseconds(1), std::nullopt));
}

} // namespace
