#include "core/session_store.hpp"

#include <atomic>
#include <utility>

namespace dz::core {

using domain::types::ChatMessage;
using domain::types::ChatRole;

namespace {

// Shared by every store, so that a revision never repeats, not even across stores.
std::atomic<std::uint64_t> next_change_revision{0};

} // namespace

SessionStore::SessionStore(std::string workspace_root, plumbing::EpochClock clock)
    : workspace_root_(std::move(workspace_root)), clock_(std::move(clock)) {
    note_change();
}

void SessionStore::note_change() { change_revision_ = next_change_revision.fetch_add(1) + 1; }

SessionStore SessionStore::with_system_prompt(std::string workspace_root, std::string system_prompt,
                                              plumbing::EpochClock clock) {
    SessionStore store(std::move(workspace_root), std::move(clock));
    ChatMessage message;
    message.role = ChatRole::System;
    message.content = std::move(system_prompt);
    message.timestamp = store.clock_();
    store.add_message(std::move(message));
    return store;
}

void SessionStore::copy_into_arena(const ChatMessage& message) {
    // A full slab only stops the accounting; the message itself is always kept.
    if (!message.content.empty()) (void)arena_.allocate_str(message.content);
}

void SessionStore::reset_arena_and_recopy() {
    arena_.reset();
    for (const ChatMessage& message : active_messages_) copy_into_arena(message);
}

ChatMessage& SessionStore::add_message(ChatMessage message) {
    copy_into_arena(message);
    transcript_.push_back(message);
    active_messages_.push_back(std::move(message));
    note_change();
    return active_messages_.back();
}

void SessionStore::clear() {
    active_messages_.clear();
    transcript_.clear();
    references_.clear();
    ++context_epoch_;
    arena_.reset();
    note_change();
}

void SessionStore::truncate_active_messages(std::uint64_t n) {
    note_change();
    if (n < active_messages_.size()) {
        active_messages_.resize(active_messages_.size() - static_cast<std::size_t>(n));
        transcript_.resize(n < transcript_.size() ? transcript_.size() - static_cast<std::size_t>(n) : 0);
        references_.truncate(transcript_.size());
        reset_arena_and_recopy();
        return;
    }
    active_messages_.clear();
    transcript_.clear();
    references_.clear();
    arena_.reset();
}

CompactionReport SessionStore::compact_session(const SessionCompactor& compactor, const CompactionPolicy& policy) {
    CompactionReport report = compactor.compact(active_messages_, policy, transcript_, &references_);
    if (report.compacted) {
        active_messages_ = std::move(report.messages);
        ++context_epoch_;
        note_change();
        reset_arena_and_recopy();
    }
    report.messages.clear();
    return report;
}

SessionSnapshot SessionStore::create_snapshot(const ISessionVfs& vfs, const domain::MemoryStore& memory) const {
    const std::uint64_t id_ms = clock_();
    SessionSnapshot snapshot;
    snapshot.id = "snapshot-frame-" + std::to_string(frame_) + "-" + std::to_string(id_ms);
    snapshot.active_messages = SnapshotMessages::share(active_messages_, shared_active_);
    snapshot.transcript = SnapshotMessages::share(transcript_, shared_transcript_);
    shared_active_ = snapshot.active_messages;
    shared_transcript_ = snapshot.transcript;
    snapshot.staged_files = vfs.export_staged();
    snapshot.memories = memory.search_memories("");
    snapshot.frame = frame_;
    snapshot.created_at_ms = clock_();
    snapshot.arena_capacity_bytes = arena_.capacity_bytes();
    snapshot.arena_used_words = arena_.used_words();
    snapshot.arena_used_bytes = arena_.used_bytes();
    snapshot.arena_resets = arena_.reset_count();
    return snapshot;
}

void SessionStore::rewind_to_snapshot(const SessionSnapshot& snapshot, ISessionVfs& vfs, domain::MemoryStore& memory) {
    frame_ = snapshot.frame;
    active_messages_ = snapshot.active_messages.to_vector();
    transcript_ = snapshot.transcript.to_vector();
    shared_active_ = snapshot.active_messages;
    shared_transcript_ = snapshot.transcript;
    references_.clear();
    ++context_epoch_;
    note_change();
    reset_arena_and_recopy();

    vfs.clear();
    for (const domain::types::VfsEntry& entry : snapshot.staged_files) {
        if (entry.isDeleted) {
            vfs.stage_delete(entry.path, entry.diskBaseline);
        } else {
            vfs.stage_content(vfs.normalize_key(entry.path), entry.content, entry.diskBaseline, clock_());
        }
    }

    memory.restore_memories(snapshot.memories);
}

} // namespace dz::core
