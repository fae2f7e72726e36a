#pragma once
// The composer draft of one workspace folder, kept in one JSON file so that it outlives the
// window: the composer text, the attached files, the drafts of the conversations, the current
// conversation, the one instruction sent whose acceptance is not yet confirmed and the runs the
// window last showed. The store holds nothing in memory; every load and save goes to the file,
// and an empty draft is no file.
// A window sends an instruction only after a save naming it succeeded, so a window restarted
// after a crash can ask the engine whether that instruction was recorded. The engine keeps its
// conversations in memory, so the shown runs let a window opened after a relaunch tell the user
// that the earlier conversation is gone instead of showing an empty window silently.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/drafts/WorkspaceDraftSubmission.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

struct WorkspaceDraft {
    std::int64_t version = 2;
    std::string workspace;
    std::string text;
    std::optional<WorkspaceDraftSubmission> submission;
    std::optional<std::string> conversation;
    std::optional<std::map<std::string, std::string>> conversations;
    std::optional<std::vector<std::string>> attachments;
    // The ids of the runs the window last showed; they alone keep the file.
    std::optional<std::vector<std::string>> shownRuns;

    friend bool operator==(const WorkspaceDraft&, const WorkspaceDraft&) = default;
};

struct WorkspaceDraftError {
    enum class Kind {
        invalid, // refused: not a regular file, another workspace, a bad record
        tooLarge, // over the 1 MiB recovery limit
        system, // the file system's or the decoder's own failure
    };
    Kind kind = Kind::system;
    std::string message; // shown to the user as it is

    static WorkspaceDraftError invalid();
    static WorkspaceDraftError tooLarge();
};

template <typename T> using DraftResult = std::expected<T, WorkspaceDraftError>;

class WorkspaceDraftStore {
public:
    static constexpr std::size_t kLimitBytes = 1048576;
    static constexpr std::size_t kMaxSubmissionIdBytes = 128;
    static constexpr std::size_t kMaxSubmissionTextUnits = 65536;

    // The drafts folder under the application's data folder.
    static std::string defaultRoot(const Environment& environment);

    // The draft file of `folder` under `root`. Touches no file.
    WorkspaceDraftStore(const std::string& folder, std::string root);
    virtual ~WorkspaceDraftStore() = default;

    const std::string& workspace() const { return workspace_; }
    const std::string& root() const { return root_; }
    // The path of the draft file: root + SHA-256 of the workspace path + ".json".
    virtual std::string file() const { return file_; }

    // The stored draft; nothing when there is no file.
    virtual DraftResult<std::optional<WorkspaceDraft>> load() const;
    // Writes the draft, or removes the file when the draft is empty.
    virtual DraftResult<void> save(const std::string& text,
                                   const std::optional<WorkspaceDraftSubmission>& submission,
                                   const std::optional<std::string>& conversation,
                                   const std::map<std::string, std::string>& conversations,
                                   const std::vector<std::string>& attachments,
                                   const std::vector<std::string>& shownRuns = {});

    // Whether a submission record may be stored: an id of 1 to 128 UTF-8 bytes and a text of
    // 1 to 65,536 UTF-16 units.
    static bool validSubmission(const WorkspaceDraftSubmission& submission);

    // Test hook standing in for rename(2) when the draft replaces the file.
    std::function<int(const char*, const char*)> renameForTesting;

private:
    std::string workspace_;
    std::string root_;
    std::string file_;
};

} // namespace vaveviv::core
