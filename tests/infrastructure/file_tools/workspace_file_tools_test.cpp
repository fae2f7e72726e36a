// ctest-labels: s07
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::JournalHandle;
using dz::core::SharedTransactionJournal;
using dz::infrastructure::WorkspaceFileTools;
using dz::testing::TempDir;

// A journal of some other kind, which the file tools cannot record into.
class ForeignJournal final : public dz::core::ITransactionJournal {
public:
    // The overrides keep no state and return empty values. The refusal test depends only on this
    // being a different type from the journal the tools make.
    void set_current_turn_id(std::string) override {}
    std::string current_turn_id() const override { return "turn_0"; }
    nlohmann::json generate_session_diff(const fs::path&, const std::optional<std::string>&) const override {
        return {};
    }
    dz::domain::types::RollbackSummary rollback_last() override { return {}; }
    dz::domain::types::RollbackSummary rollback_turn(const std::optional<std::string>&) override { return {}; }
    dz::domain::types::RollbackSummary rollback_turn_git_folders(const std::string&) override { return {}; }
    void discard_turn(const std::string&) override {}
    void clear() override {}
    std::size_t transaction_count() const override { return 0; }
};

TEST(WorkspaceFileToolsAdapter, ChangesMadeThroughTheToolsAreUndoneThroughTheJournal) {
    TempDir tmp;
    tmp.write("a.txt", "before\n");
    const WorkspaceFileTools tools;
    // The same handle goes to the tool call and is used for the rollback below, so what the write
    // records is what gets undone.
    const JournalHandle journal = std::make_shared<SharedTransactionJournal>(tools.make_journal());
    journal->journal->set_current_turn_id("turn_3");

    // The path argument is relative and is resolved against the workspace root passed next to it.
    auto written = tools.dispatch_fs_tool_cancellable("write_file", {{"path", "a.txt"}, {"content", "after\n"}},
                                                      tmp.path(), journal, std::nullopt);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(tmp.read("a.txt"), "after\n");
    // The write was recorded under turn_3, the id set on the journal beforehand, since the call
    // itself names no turn.
    EXPECT_EQ(journal->journal->generate_session_diff(tmp.path(), "turn_3")["totalFilesChanged"], 1);

    const auto summary = journal->journal->rollback_turn("turn_3");
    EXPECT_EQ(summary.rolledBackCount, 1u);
    EXPECT_TRUE(summary.errors.empty());
    EXPECT_EQ(tmp.read("a.txt"), "before\n");
}

TEST(WorkspaceFileToolsAdapter, AJournalItCannotRecordIntoRefusesTheCallAndChangesNothing) {
    TempDir tmp;
    const WorkspaceFileTools tools;
    // Two cases must end the same way: no journal at all, and a journal of a foreign type inside a
    // valid handle.
    for (const JournalHandle& journal :
         {JournalHandle{}, std::make_shared<SharedTransactionJournal>(std::make_unique<ForeignJournal>())}) {
        auto written = tools.dispatch_fs_tool_cancellable("write_file", {{"path", "a.txt"}, {"content", "x"}},
                                                          tmp.path(), journal, std::nullopt);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "The file tools have no undo journal to record into");
        // The refusal has to come before the write; a file made without a record could not be
        // rolled back.
        EXPECT_FALSE(fs::exists(tmp.path() / "a.txt"));
    }
}

TEST(WorkspaceFileToolsAdapter, PathGateIsTheWorkspaceOne) {
    TempDir tmp;
    const WorkspaceFileTools tools;
    // Surrounding spaces are trimmed before joining, and the target need not exist: b/c was never
    // created.
    EXPECT_EQ(tools.resolve_workspace_path(tmp.path(), " b/c "), tmp.path() / "b/c");
    // One step up from the root already leaves the workspace, so the verifying variant returns an
    // error instead of a path.
    auto escaped = tools.resolve_and_verify_workspace_path(tmp.path(), "../x");
    ASSERT_FALSE(escaped);
    // Only the fixed part of the message is matched, so the rest of its wording may change.
    EXPECT_NE(escaped.error().message.find("escapes workspace root"), std::string::npos);
}

} // namespace
