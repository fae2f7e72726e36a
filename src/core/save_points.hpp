#pragma once
// The conversation's save points, oldest first, each linked (when one could be taken) to the
// workspace snapshot captured with it; and which receipts a rewind to one of them forgets.
//
// The list and the links sit behind a lock each, taken one at a time. The engine decides
// what else a save point or a rewind holds: it appends under its session, vfs and memory
// locks so that a save point and its index describe one moment (see `AgentEngine`).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session_store.hpp"
#include "domain/turn_receipt.hpp"
#include "plumbing/guarded.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// What a save point can put back of the workspace: its workspace snapshot, or why it has
// none (the capture failed or was skipped), so that nobody is offered a restore of files it
// does not hold.
struct SavePointWorkspace {
    std::optional<std::string> cas_id;
    std::optional<std::string> missing_reason;
    bool operator==(const SavePointWorkspace&) const = default;
};

class SavePoints {
public:
    // A save point to rewind to, with its workspace snapshot when it has one.
    struct Target {
        SessionSnapshot snapshot;
        std::optional<std::string> cas_id;
    };

    // Appends the save point and gives its index.
    std::size_t append(SessionSnapshot snapshot);
    // Links the save point at `index` to a workspace snapshot, replacing an earlier link.
    void link_workspace_snapshot(std::size_t index, std::string cas_id);
    // Records why the save point at `index` holds no workspace snapshot.
    void note_missing_workspace(std::size_t index, std::string reason);

    std::vector<SessionSnapshot> list() const { return list_.copy(); }
    std::size_t count() const;
    // "No snapshots recorded.", or one "#<i>: id=... frame=... msgs=... arena=...B" line per
    // save point, oldest first.
    std::string render_list() const;
    // The index of the oldest save point with this id.
    std::optional<std::size_t> index_of(std::string_view snapshot_id) const;
    // The workspace snapshot of the newest save point with this id.
    std::optional<std::string> cas_id_of_newest(std::string_view snapshot_id) const;
    // The workspace snapshot of the oldest save point with this id.
    std::optional<std::string> cas_id_of_oldest(std::string_view snapshot_id) const;

    // The workspace side of the save point at `index` (nothing known past the list's end).
    SavePointWorkspace workspace_of(std::size_t index) const;
    // The workspace side of every save point, oldest first, in step with `list()`.
    std::vector<SavePointWorkspace> workspaces() const;

    // The save point at `index`, or "Snapshot #<i> not found (total: <n>)".
    Result<Target> target(std::size_t index) const;
    // Drops the save points after `index` and their links; gives the workspace snapshots
    // the dropped ones were linked to.
    std::set<std::string> drop_after(std::size_t index);

    template <class F> decltype(auto) with_list(F&& f) { return list_.with(std::forward<F>(f)); }
    template <class F> decltype(auto) with_cas_ids(F&& f) { return cas_ids_.with(std::forward<F>(f)); }

private:
    plumbing::Guarded<std::vector<SessionSnapshot>> list_;
    // Save point index to workspace snapshot id.
    plumbing::Guarded<std::map<std::uint64_t, std::string>> cas_ids_;
    // Save point index to why it has no workspace snapshot.
    plumbing::Guarded<std::map<std::uint64_t, std::string>> missing_reasons_;
};

// Whether a receipt describes a turn taken after the save point, so that a rewind to it
// forgets the receipt. The engine's turn counter (`frameIndex`) also counts slash commands
// and refusals, and both it and the session's frame restart with every engine process while
// the log keeps older turns; so a receipt counts as later only when its session turn
// ("turn-<n>") is past the save point's frame and it was written after the save point was
// taken. A receipt whose end state was a dropped later save point goes too.
// `number_base` is what this process's turn numbers start after (see
// `EngineWorkspaceStore::receipt_number_base`): a receipt's session turn is its number less it.
bool receipt_comes_after(const domain::TurnReceipt& receipt, const SessionSnapshot& snapshot,
                         const std::set<std::string>& dropped_cas_ids, std::uint64_t number_base);

// The number of a receipt's "turn-<n>" id; none for any other form.
std::optional<std::uint64_t> receipt_turn_number(std::string_view turn_id);

} // namespace dz::core
