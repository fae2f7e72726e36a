// ctest-labels: s05
// Dispatch through the real file tools and shell runner.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "core/turn_receipt_builder.hpp"
#include "core/workspace_file_tools.hpp"
#include "infrastructure/shell/sandboxed_shell_runner.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::DispatchCall;
using dz::domain::types::ExecutionPosture;
using nlohmann::json;

// Sends tool calls through a registry that has the real file tools and shell runner, and checks
// both the returned record and what is left on disk. Each test gets its own temporary workspace
// and registry, because the test framework builds a new fixture object for each one. A call goes
// from dispatch() to the registry, which runs the tool against the workspace path and returns a
// record with success, output, error text and error code. Tests that need approval set the posture
// and the gate first, then dispatch with a matching requested posture. The last test also turns
// records into the refusals a turn receipt lists.
class DispatchWithRealTools : public ::testing::Test {
protected:
    dz::testing::TempDir workspace;
    // The lambda runs while the fixture is being built, so the services are complete before the
    // registry takes them over.
    std::shared_ptr<dz::core::ToolRegistry> registry = [] {
        dz::core::ToolRegistryServices services;
        services.file_tools = std::make_shared<dz::infrastructure::WorkspaceFileTools>();
        services.shell_runner = std::make_shared<dz::infrastructure::SandboxedShellRunner>();
        return dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>(),
                                              std::move(services));
    }();

    // Each call has the same id, "call". The requested posture defaults to 0; the tests that
    // configure Ask pass 3 with each dispatch.
    dz::core::ToolCallRecord dispatch(std::string name, json arguments,
                                      std::uint8_t requested = 0) {
        return registry->dispatch_tool(DispatchCall{"call", std::move(name), std::move(arguments)},
                                       workspace.path(), std::nullopt, requested);
    }
};

TEST_F(DispatchWithRealTools, ShellAliasOutsideTheWorkspaceIsRefusedUnderItsOwnName) {
    const auto record = dispatch("sh", json(R"({"command":"pwd","cwd":".."})"));
    EXPECT_EQ(record.tool, "sh");
    EXPECT_FALSE(record.success);
    // The message shows the cwd as it was joined to the workspace, with the ".." still in it, and
    // the record keeps the alias "sh" as the tool name.
    EXPECT_EQ(record.error,
              "Command cwd '" + workspace.path().native() + "/..' escapes workspace root");
}

TEST_F(DispatchWithRealTools, ViewReplaceViewUnderAskWithApproval) {
    workspace.write("notes.txt", "alpha beta\n");
    int asked = 0;
    // The gate counts its calls and answers 0, which lets the call go ahead. It refers to a local
    // counter, so it may run only while this test body does.
    registry->configure_turn_security(
        ExecutionPosture::Ask, std::nullopt,
        dz::domain::types::make_turn_approval_gate(
            [&](const std::string&, const std::string&, const std::string&, const std::string&) {
                ++asked;
                return std::uint8_t{0};
            }));

    const auto first = dispatch("view_file", {{"path", "notes.txt"}}, 3);
    ASSERT_TRUE(first.success) << first.output.dump();
    const auto replaced =
        dispatch("replace_file_content",
                 {{"path", "notes.txt"}, {"target", "beta"}, {"replacement", "gamma"}}, 3);
    ASSERT_TRUE(replaced.success) << replaced.output.dump();
    // Two calls have been made by now, a view and a replace, and just one of them led to a
    // question.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(workspace.read("notes.txt"), "alpha gamma\n");

    // Reads the file again after the edit, so a result kept from the first view would show up as
    // "beta".
    const auto second = dispatch("view_file", {{"path", "notes.txt"}}, 3);
    ASSERT_TRUE(second.success) << second.output.dump();
    EXPECT_NE(second.output.dump().find("gamma"), std::string::npos) << second.output.dump();
    EXPECT_EQ(second.output.dump().find("beta"), std::string::npos);
}

// Arguments the tools cannot take at their word are refused before anything is touched:
// nothing is cut, coerced or quietly ignored while success is reported.
TEST_F(DispatchWithRealTools, UntrustworthyArgumentsAreRefusedAndChangeNothing) {
    workspace.write("a.txt", "x\n");
    // The gate approves whatever it is asked, so the refusals below come from the argument and
    // file checks and not from a denied approval.
    registry->configure_turn_security(
        ExecutionPosture::Ask, std::nullopt,
        dz::domain::types::make_turn_approval_gate(
            [](const std::string&, const std::string&, const std::string&, const std::string&) {
                return std::uint8_t{0};
            }));
    ASSERT_TRUE(dispatch("view_file", {{"path", "a.txt"}}, 3).success);  // the write guard wants a read
    // Opening a FIFO for writing blocks until something reads from it, so the tool has to notice
    // the file type before a plain open, or this test would hang.
    ASSERT_EQ(::mkfifo((workspace.path() / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string tool;
        json arguments;
        std::string error_part;
    };
    // The explicit length keeps the NUL and what follows it: b, NUL, and the four characters of
    // ".txt" make 6. Built from the literal alone, the string would stop at "b".
    const std::string nul_path = std::string("b\0.txt", 6);
    // Each row pairs a bad argument with a part of the error it must give. The string and array
    // rows replace the whole argument object; json("...") makes a JSON string and does not parse
    // the text.
    const std::vector<Case> cases = {
        {"NUL in a path", "write_file", {{"path", nul_path}, {"content", "y"}},
         "Path contains a NUL character"},
        {"NUL in a move target", "move_file", {{"source", "a.txt"}, {"target", nul_path}},
         "Path contains a NUL character"},
        {"arguments text that is not JSON", "write_file", json("path = a.txt, content = y"),
         "Tool arguments are not valid JSON"},
        {"arguments that are an array", "write_file", json::array({"a.txt", "y"}),
         "Tool arguments are not valid JSON"},
        {"a number as the path", "write_file", {{"path", 42}, {"content", "y"}},
         "Parameter 'path' expected string"},
        {"an object as the content", "write_file", {{"path", "a.txt"}, {"content", {{"k", 1}}}},
         "Parameter 'content' expected string"},
        {"a V4A move", "apply_unified_diff",
         {{"diff", "*** Begin Patch\n*** Update File: a.txt\n*** Move to: c.txt\n@@\n-x\n+z\n"
                   "*** End Patch\n"}},
         "\"*** Move to:\" is not supported"},
        {"a FIFO as the target", "write_file", {{"path", "pipe"}, {"content", "y"}},
         "it is not a regular file"},
    };
    for (const auto& c : cases) {
        const auto record = dispatch(c.tool, c.arguments, 3);
        EXPECT_FALSE(record.success) << c.name;
        const std::string error = record.error.value_or("");
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
        // A value of the wrong type must be reported as such. Calling it missing would hide that
        // the argument was sent.
        EXPECT_EQ(error.find("Missing required parameter"), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(workspace.read("a.txt"), "x\n");
    // This and the next two checks look for what a lenient reading would leave behind: "b" from a
    // path cut at the NUL, "c.txt" from a move line that was obeyed, and "42" from a number turned
    // into a file name.
    EXPECT_FALSE(fs::exists(workspace.path() / "b"));
    EXPECT_FALSE(fs::exists(workspace.path() / "c.txt"));
    EXPECT_FALSE(fs::exists(workspace.path() / "42"));
    EXPECT_TRUE(fs::is_fifo(workspace.path() / "pipe"));
}

// A file too large to search is named, so that "no match" is not read as "not there".
TEST_F(DispatchWithRealTools, SearchesNameTheFilesTheySkippedForSize) {
    workspace.write("small.rs", "fn needle() {}\n");
    // The match is on the first line, so searching even the start of this file would raise the
    // result count to 2. The size is 15 + 2097152 + 1 = 2097168 bytes, just over 2 MiB.
    workspace.write("big.rs", "fn needle() {}\n" + std::string(2 * 1024 * 1024, ' ') + "\n");
    // Both tools get the same query; they differ in the output key that holds the hits, which is
    // the third tuple entry.
    for (const auto& [tool, arguments, found] :
         {std::tuple{"grep_search", json{{"query", "needle"}}, "matches"},
          std::tuple{"search_symbols", json{{"query", "needle"}}, "symbols"}}) {
        const auto record = dispatch(tool, arguments);
        ASSERT_TRUE(record.success) << tool << ": " << record.output.dump();
        EXPECT_EQ(record.output[found].size(), 1u) << tool << ": " << record.output.dump();
        // This must stop the test on failure: the record is const, and reading an absent key from
        // a const JSON object is undefined.
        ASSERT_TRUE(record.output.contains("skipped")) << tool << ": " << record.output.dump();
        EXPECT_EQ(record.output["skipped"]["count"], 1) << tool;
        EXPECT_EQ(record.output["skipped"]["paths"], json::array({"big.rs"})) << tool;
    }
    fs::remove(workspace.path() / "big.rs");
    const auto without = dispatch("grep_search", {{"query", "needle\\("}});
    ASSERT_TRUE(without.success) << without.output.dump();
    // With nothing passed over, the key is absent altogether and not present with a count of 0.
    EXPECT_FALSE(without.output.contains("skipped")) << without.output.dump();
}

// A path out of the workspace is a refusal the turn's receipt names; a file that is simply
// missing is a failure, not a refusal.
TEST_F(DispatchWithRealTools, WaysOutOfTheWorkspaceAreCodedRefusalsTheReceiptNames) {
    dz::testing::TempDir outside;
    outside.write("secret.txt", "outside\n");
    // The link itself lies inside the workspace, so comparing path text is not enough to refuse
    // "out/secret.txt"; the link has to be followed.
    fs::create_directory_symlink(outside.path(), workspace.path() / "out");
    workspace.write("inside.txt", "inside\n");
    struct Case {
        const char* name;
        std::string tool;
        json arguments;
        // Whether the failure must carry the access-denied code. Every row fails, but the missing
        // file must fail with some other code.
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a parent path", "view_file", {{"path", "../secret.txt"}}, true},
        {"through a link", "view_file", {{"path", "out/secret.txt"}}, true},
        {"an absolute path outside", "view_file", {{"path", (outside.path() / "secret.txt").native()}},
         true},
        {"a write through a link", "write_file", {{"path", "out/new.txt"}, {"content", "y"}}, true},
        {"a missing file inside", "view_file", {{"path", "missing.txt"}}, false},
    };
    std::vector<dz::core::ToolCallRecord> records;
    for (const auto& c : cases) {
        auto record = dispatch(c.tool, c.arguments);
        EXPECT_FALSE(record.success) << c.name << ": " << record.output.dump();
        // Comparing the two booleans checks both directions: a refusal without the code fails, and
        // so does an ordinary failure that carries it.
        EXPECT_EQ(record.error_code == dz::core::error_codes::kWorkspaceAccessDenied, c.refused)
            << c.name << ": " << record.error.value_or("") << " [" << record.error_code << "]";
        // Moved only after the checks above have read it. The records stay in the order of the
        // table, which the receipt checks below depend on.
        records.push_back(std::move(record));
    }
    EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));

    const auto refused = dz::core::refused_call_receipts(records);
    // Five records go in and four come out. The one that is not a refusal stands last, so index 3
    // means the write through the link in both lists.
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_EQ(refused[3].tool, "write_file");
    EXPECT_EQ(refused[3].reason, *records[3].error);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(refused[3].reason.rfind("Access denied: ", 0), 0u) << refused[3].reason;
}

} // namespace
