#pragma once
// The JSON-lines worker started as the desktop application starts it: a home folder and a
// workspace of the test's own, an OpenAI key in the environment, offline pricing.

#include <chrono>
#include <functional>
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

// A worker the test talks to line by line, started in SetUp by the fixture.
class WorkerSession : public WorkerProgram {
protected:
    // The worker and every line it wrote so far, in order.
    std::unique_ptr<ProgramSession> session;
    std::vector<nlohmann::json> seen;

    // Starts `--stdio` with `words` after the workspace and `extra` over the environment, and
    // takes its ready line.
    void launch(const std::vector<std::string>& words = {},
                const std::map<std::string, std::optional<std::string>>& extra = {}) {
        ProgramOptions options;
        options.arguments = {"--stdio", "--cwd", workspace.path().string()};
        options.arguments.insert(options.arguments.end(), words.begin(), words.end());
        options.env = environment();
        for (const auto& [name, value] : extra) options.env[name] = value;
        options.working_folder = workspace.path();
        session = ProgramSession::start(options);
        ASSERT_TRUE(session);
        ASSERT_EQ(next(*session).value("type", ""), "ready");
    }

    // Reads lines until one satisfies `wanted`; null when the output ends first, and then the
    // failure shows the last lines read and the worker's standard error.
    nlohmann::json read_until(const std::function<bool(const nlohmann::json&)>& wanted,
                              std::chrono::milliseconds limit = std::chrono::seconds(30),
                              const std::string& what = "") {
        for (;;) {
            const auto line = session->read_line(limit);
            if (!line) {
                std::string tail;
                for (std::size_t i = seen.size() > 6 ? seen.size() - 6 : 0; i < seen.size(); ++i) {
                    tail += seen[i].dump().substr(0, 300) + "\n";
                }
                ADD_FAILURE() << "no line " << what << "; last lines:\n"
                              << tail << "stderr: " << session->error_output();
                return nullptr;
            }
            auto value = nlohmann::json::parse(*line);
            seen.push_back(value);
            if (wanted(value)) return value;
        }
    }

    // Sends one request and returns its response line.
    nlohmann::json send(const std::string& id, const std::string& method,
                        const nlohmann::json& params = nlohmann::json::object()) {
        const nlohmann::json line{
            {"v", 1}, {"kind", "request"}, {"id", id}, {"method", method}, {"params", params}};
        EXPECT_TRUE(session->write_line(line.dump()));
        return read_until([&](const nlohmann::json& out) {
            return out.value("kind", "") == "response" && out.value("id", "") == id;
        });
    }
};

} // namespace dz::testing
