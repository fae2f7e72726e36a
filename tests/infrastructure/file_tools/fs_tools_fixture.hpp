/*
 * Runs a file tool through the cancellable dispatcher against a temporary workspace, with one
 * journal that lasts for the whole test. Records from successive calls therefore add up, and a
 * rollback acts on what those calls changed. The write and read helpers take paths relative to the
 * workspace, while tmp() reaches the space around it.
 */
#pragma once
// A workspace folder, the engine's shared journal and a way to call one file tool with
// arguments written as JSON text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "infrastructure/file_tools/fs_tools.hpp"
#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

class FsToolsFixture : public ::testing::Test {
protected:
    FsToolsFixture() {
        // The root lies one level below the temporary folder, so paths such as "../x" still end
        // inside that folder.
        root_ = tmp_.path() / "ws";
        std::filesystem::create_directories(root_);
    }

    infrastructure::FileToolOutcome run(std::string_view tool, std::string_view arguments_json,
                                        std::optional<domain::types::CancellationToken> token = std::nullopt) {
        auto arguments = plumbing::json::parse_value(arguments_json);
        // Malformed JSON fails the test without stopping it, and the tool is then called with a
        // null value.
        EXPECT_TRUE(arguments) << arguments_json;
        return infrastructure::fs_tools::dispatch_fs_tool_cancellable(tool, arguments.value_or(nlohmann::json()), root_,
                                                                      journal_, token);
    }

    const std::filesystem::path& root() const { return root_; }
    const TempDir& tmp() const { return tmp_; }
    infrastructure::SharedJournal& journal() { return journal_; }
    std::size_t journal_count() { return journal_.lock()->transaction_count(); }

    void write(const std::string& rel, const std::string& content) const { tmp_.write("ws/" + rel, content); }
    std::string read(const std::string& rel) const { return tmp_.read("ws/" + rel); }

private:
    TempDir tmp_;
    std::filesystem::path root_;
    infrastructure::SharedJournal journal_;
};

} // namespace dz::testing
