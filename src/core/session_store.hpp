#pragma once
// One conversation of the engine: the active messages sent to the model (after
// compaction), the transcript of everything ever added, the accounting arena of the
// active text, and two counters that tell other parts the conversation moved on. It also
// makes and restores session snapshots, the conversation half of a checkpoint.
//
// The store has no lock of its own: the engine's session mutex serialises every call, and
// snapshots are made and restored with the session, VFS and memory locks all held.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_compactor.hpp"
#include "core/session_vfs.hpp"
#include "core/snapshot_messages.hpp"
#include "domain/arena.hpp"
#include "domain/memory.hpp"
#include "domain/types/memory_types.hpp"
#include "domain/types/messages.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::core {

inline constexpr std::string_view kDefaultSessionName = "default";

// The conversation half of a checkpoint. Its messages are shared with the store's other
// snapshots (see `SnapshotMessages`).
struct SessionSnapshot {
    std::string id;  // "snapshot-frame-<frame>-<ms>"
    SnapshotMessages active_messages;
    SnapshotMessages transcript;
    std::vector<domain::types::VfsEntry> staged_files;
    std::vector<domain::types::MemoryFact> memories;  // sorted by key
    std::uint64_t frame = 0;
    std::uint64_t created_at_ms = 0;
    std::uint64_t arena_capacity_bytes = 0;
    std::uint64_t arena_used_words = 0;
    std::uint64_t arena_used_bytes = 0;
    std::uint64_t arena_resets = 0;

    bool operator==(const SessionSnapshot&) const = default;
};

class SessionStore {
public:
    // An empty store: no messages, frame and epoch 0, an untouched arena.
    explicit SessionStore(std::string workspace_root, plumbing::EpochClock clock = plumbing::now_epoch_ms);
    // The store an engine starts with: one system message holding the configured prompt.
    static SessionStore with_system_prompt(std::string workspace_root, std::string system_prompt,
                                           plumbing::EpochClock clock = plumbing::now_epoch_ms);

    SessionStore(SessionStore&&) noexcept = default;
    SessionStore& operator=(SessionStore&&) noexcept = default;

    // Appends to the transcript and the active messages; the text is copied into the
    // arena when it fits (the message is kept either way).
    domain::types::ChatMessage& add_message(domain::types::ChatMessage message);
    // Empties both lists and raises the context epoch; the system message is not put back.
    void clear();
    // Drops the newest `n` messages of both lists (all of them when there are no more than
    // `n` active ones). The context epoch stays.
    void truncate_active_messages(std::uint64_t n);
    // Compacts the active messages from the transcript; on a change raises the context
    // epoch. The report's message list is left empty.
    CompactionReport compact_session(const SessionCompactor& compactor, const CompactionPolicy& policy);

    // The snapshot shares every message the store's previous snapshot (or the one rewound to
    // last) holds unchanged.
    SessionSnapshot create_snapshot(const ISessionVfs& vfs, const domain::MemoryStore& memory) const;
    // Puts back the snapshot's messages, frame, staged files and memories; raises the
    // context epoch.
    void rewind_to_snapshot(const SessionSnapshot& snapshot, ISessionVfs& vfs, domain::MemoryStore& memory);

    // The turn entry's count: adds 1 and returns the new frame.
    std::uint64_t advance_frame() { return ++frame_; }

    const std::string& name() const { return name_; }
    const std::string& workspace_root() const { return workspace_root_; }
    std::span<const domain::types::ChatMessage> active_messages() const { return active_messages_; }
    std::span<const domain::types::ChatMessage> transcript() const { return transcript_; }
    const domain::ArenaAllocator& arena() const { return arena_; }
    std::uint64_t frame() const { return frame_; }
    std::uint64_t context_epoch() const { return context_epoch_; }
    // Moves on every change of the transcript or the active messages (an added message
    // included), to a value no other store in the process has had: views of the text can be
    // cached under it.
    std::uint64_t change_revision() const { return change_revision_; }

private:
    void reset_arena_and_recopy();
    void copy_into_arena(const domain::types::ChatMessage& message);
    void note_change();

    std::string name_{kDefaultSessionName};
    std::string workspace_root_;
    std::vector<domain::types::ChatMessage> active_messages_;
    std::vector<domain::types::ChatMessage> transcript_;
    domain::ArenaAllocator arena_;
    std::uint64_t frame_ = 0;
    std::uint64_t context_epoch_ = 0;
    std::uint64_t change_revision_ = 0;
    plumbing::EpochClock clock_;
    // References of transcript messages, kept for repeated compactions.
    MessageReferenceCache references_;
    // The messages of the last snapshot made or rewound to, which the next one shares.
    mutable SnapshotMessages shared_active_;
    mutable SnapshotMessages shared_transcript_;
};

} // namespace dz::core
