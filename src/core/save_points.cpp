/*
 * Holds session snapshots in a list and, keyed by list index, the id of a linked workspace
 * snapshot or the reason there is none. The index is the only tie between the three containers,
 * and each has its own guard, so methods that need more than one take the guards one after the
 * other. The index returned by append() is what a link or a reason is attached to. For a rewind,
 * target() reads the save point, drop_after() cuts everything behind it, and the ids it returns
 * have the form receipt_comes_after() takes.
 */
#include "core/save_points.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace dz::core {

namespace {

constexpr std::string_view kNoSnapshots = "No snapshots recorded.";
constexpr std::string_view kTurnIdPrefix = "turn-";

} // namespace

// Everything after the prefix must be decimal digits that fit 64 bits: "turn-12" gives 12, while
// "turn-", "turn-12a", "turn--1" and an overflowing number give none.
std::optional<std::uint64_t> receipt_turn_number(std::string_view turn_id) {
    if (!turn_id.starts_with(kTurnIdPrefix)) return std::nullopt;
    const auto digits = turn_id.substr(kTurnIdPrefix.size());
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool whole = ec == std::errc() && end == digits.data() + digits.size();
    if (digits.empty() || !whole) return std::nullopt;
    return value;
}

std::size_t SavePoints::append(SessionSnapshot snapshot) {
    return list_.with([&](std::vector<SessionSnapshot>& list) {
        list.push_back(std::move(snapshot));
        // Read under the same lock as the push, so two concurrent appends cannot be given the same
        // index.
        return list.size() - 1;
    });
}

void SavePoints::link_workspace_snapshot(std::size_t index, std::string cas_id) {
    cas_ids_.with([&](std::map<std::uint64_t, std::string>& ids) {
        // The index is not checked against the list, and a reason noted earlier stays in its map;
        // workspace_of() lets the link win over it.
        ids.insert_or_assign(index, std::move(cas_id));
    });
}

void SavePoints::note_missing_workspace(std::size_t index, std::string reason) {
    missing_reasons_.with([&](std::map<std::uint64_t, std::string>& reasons) {
        reasons.insert_or_assign(index, std::move(reason));
    });
}

SavePointWorkspace SavePoints::workspace_of(std::size_t index) const {
    SavePointWorkspace out;
    cas_ids_.with([&](const std::map<std::uint64_t, std::string>& ids) {
        if (const auto it = ids.find(index); it != ids.end()) out.cas_id = it->second;
    });
    // A link hides any noted reason, so at most one of the two fields is set.
    if (out.cas_id) return out;
    missing_reasons_.with([&](const std::map<std::uint64_t, std::string>& reasons) {
        if (const auto it = reasons.find(index); it != reasons.end()) out.missing_reason = it->second;
    });
    return out;
}

std::vector<SavePointWorkspace> SavePoints::workspaces() const {
    // Read once, so a save point appended during the loop is left out.
    const std::size_t total = count();
    std::vector<SavePointWorkspace> out;
    out.reserve(total);
    for (std::size_t i = 0; i < total; ++i) out.push_back(workspace_of(i));
    return out;
}

std::size_t SavePoints::count() const {
    return list_.with([](const std::vector<SessionSnapshot>& list) { return list.size(); });
}

std::string SavePoints::render_list() const {
    return list_.with([](const std::vector<SessionSnapshot>& list) {
        if (list.empty()) return std::string(kNoSnapshots);
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& s = list[i];
            if (i != 0) out.push_back('\n');
            out += fmt::format("#{}: id={} frame={} msgs={} arena={}B", i, s.id, s.frame,
                               s.active_messages.size(), s.arena_used_bytes);
        }
        return out;
    });
}

std::optional<std::size_t> SavePoints::index_of(std::string_view snapshot_id) const {
    return list_.with(
        [&](const std::vector<SessionSnapshot>& list) -> std::optional<std::size_t> {
            const auto found = std::ranges::find(list, snapshot_id, &SessionSnapshot::id);
            if (found == list.end()) return std::nullopt;
            return static_cast<std::size_t>(found - list.begin());
        });
}

std::optional<std::string> SavePoints::cas_id_of_newest(std::string_view snapshot_id) const {
    const auto index = list_.with(
        [&](const std::vector<SessionSnapshot>& list) -> std::optional<std::size_t> {
            // Testing before decrementing visits 2, 1, 0 for three entries and skips an empty list
            // without wrapping the unsigned index. If the newest match has no link the result is
            // none, even when an older save point with the same id has one.
            for (std::size_t i = list.size(); i-- > 0;) {
                if (list[i].id == snapshot_id) return i;
            }
            return std::nullopt;
        });
    if (!index) return std::nullopt;
    return cas_ids_.with(
        [&](const std::map<std::uint64_t, std::string>& ids) -> std::optional<std::string> {
            if (const auto it = ids.find(*index); it != ids.end()) return it->second;
            return std::nullopt;
        });
}

std::optional<std::string> SavePoints::cas_id_of_oldest(std::string_view snapshot_id) const {
    const auto index = index_of(snapshot_id);
    if (!index) return std::nullopt;
    const auto ids = cas_ids_.copy();
    const auto it = ids.find(static_cast<std::uint64_t>(*index));
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

Result<SavePoints::Target> SavePoints::target(std::size_t index) const {
    auto snapshot =
        list_.with([&](const std::vector<SessionSnapshot>& list) -> Result<SessionSnapshot> {
            // The bound check and the copy share one lock, so the list cannot shrink between them.
            if (index >= list.size()) {
                return std::unexpected(Error::text(
                    fmt::format("Snapshot #{} not found (total: {})", index, list.size())));
            }
            return list[index];
        });
    if (!snapshot) return std::unexpected(std::move(snapshot).error());
    auto cas_id = cas_ids_.with([&](const std::map<std::uint64_t, std::string>& ids) {
        const auto it = ids.find(index);
        return it == ids.end() ? std::optional<std::string>()
                               : std::optional<std::string>(it->second);
    });
    return Target{std::move(*snapshot), std::move(cas_id)};
}

std::set<std::string> SavePoints::drop_after(std::size_t index) {
    // Collected before the erase below destroys the ids. upper_bound gives the first key greater
    // than `index`: with index 1 and links at 0, 1 and 3, only the link at 3 is returned.
    auto dropped = cas_ids_.with([&](std::map<std::uint64_t, std::string>& ids) {
        std::set<std::string> later;
        for (auto it = ids.upper_bound(index); it != ids.end(); ++it) later.insert(it->second);
        return later;
    });
    list_.with([&](std::vector<SessionSnapshot>& list) {
        if (list.size() > index + 1) list.resize(index + 1);
    });
    // Later appends reuse the freed indexes, so a link left here would attach itself to an
    // unrelated new save point. The same holds for the reasons.
    cas_ids_.with([&](std::map<std::uint64_t, std::string>& ids) {
        ids.erase(ids.upper_bound(index), ids.end());
    });
    missing_reasons_.with([&](std::map<std::uint64_t, std::string>& reasons) {
        reasons.erase(reasons.upper_bound(index), reasons.end());
    });
    return dropped;
}

// With frame 5 and base 10, "turn-15" is not later but "turn-16" is, provided its timestamp is
// also greater than the snapshot's. A receipt without a readable turn number can count only
// through the dropped set.
bool receipt_comes_after(const domain::TurnReceipt& receipt, const SessionSnapshot& snapshot,
                         const std::set<std::string>& dropped_cas_ids, std::uint64_t number_base) {
    if (receipt.snapshotAfter && dropped_cas_ids.contains(*receipt.snapshotAfter)) return true;
    const auto turn = receipt_turn_number(receipt.turnId);
    return turn && *turn > snapshot.frame + number_base && receipt.timestampMs > snapshot.created_at_ms;
}

} // namespace dz::core
