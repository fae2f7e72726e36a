#pragma once
// The JSON-lines worker started as the desktop application starts it: a home folder and a
// workspace of the test's own, an OpenAI key in the environment, offline pricing.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

class WorkerProgram : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;

    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"HOME", home.path().string()},
                {"VAVEVIV_OFFLINE_PRICING", "1"},
                {"NO_COLOR", "1"},
                {"OPENAI_API_KEY", "sk-test"}};
    }

    std::unique_ptr<ProgramSession> start(const std::string& word = "--stdio") {
        ProgramOptions options;
        options.arguments = {word, "--cwd", workspace.path().string()};
        options.env = environment();
        options.working_folder = workspace.path();
        return ProgramSession::start(options);
    }

    // A finished run of the program with other words (`config set ...`).
    ProgramRun run(std::vector<std::string> arguments) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.env = environment();
        options.working_folder = workspace.path();
        return run_program(options);
    }

    std::string own_id_digits() const { return plumbing::fnv1a_32_hex(workspace.path().string()); }

    // The next line parsed; a null value when there is none or it is not JSON.
    static nlohmann::json next(ProgramSession& session) {
        const auto line = session.read_line();
        if (!line) {
            ADD_FAILURE() << "no line; stderr: " << session.error_output();
            return nullptr;
        }
        auto value = plumbing::json::parse_value(*line);
        if (!value) {
            ADD_FAILURE() << "not JSON: " << *line;
            return nullptr;
        }
        return *value;
    }

    // Starts the worker and takes its ready line.
    std::unique_ptr<ProgramSession> start_ready(const std::string& word = "--stdio") {
        auto session = start(word);
        if (!session) return session;
        const auto ready = next(*session);
        EXPECT_EQ(ready.value("type", ""), "ready");
        return session;
    }
};

} // namespace dz::testing
