#pragma once
// The modelled desktop the computer-use tools act on: two seeded windows with elements
// numbered as Set-of-Marks, a cursor, a clipboard, a desktop lease a human viewer can take,
// undo and redo of the window state, and a ledger of every action. Nothing here touches a
// real screen.
//
// The display takes no lock of its own: its owner keeps it behind one mutex and holds it for
// a whole `execute_action` call. Nested calls (focusing an application, the preview driver)
// run inside that hold and never lock again.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/computer_use_model.hpp"
#include "domain/types/computer_use_types.hpp"
#include "plumbing/display_telemetry.hpp"
#include "plumbing/dom_and_cua.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"

namespace dz::domain {

inline constexpr std::string_view kMainWindowId = "win-main-1";
inline constexpr std::string_view kTerminalWindowId = "win-term-2";
// The synthetic host of the seeded pages: a reserved test name, never a real or private one.
inline constexpr std::string_view kWorkbenchUrl = "https://vaveviv.test/workbench";
inline constexpr std::string_view kDocsUrl = "https://vaveviv.test/docs";
inline constexpr std::size_t kMaxLedgerEntries = 512;
inline constexpr std::size_t kMaxUndoTexts = 32;
inline constexpr std::uint8_t kMaxUnchangedCaptures = 2;

class VirtualDisplayState final : public interfaces::IVirtualDisplayState {
public:
    // The seeded display. The clock stamps ledger entries.
    static VirtualDisplayState create(plumbing::EpochClock clock = plumbing::now_epoch_ms);

    // ------------------------------------------------------------ entries
    // The `computer_use` tool: capture, listings, focus, lease, annotation, the click family
    // and the preview driver, then the action families; any other action answers
    // "Unsupported computer_use action '<name>'.".
    Result<nlohmann::json> execute_action(const nlohmann::json& args) override;
    // The `browser_use` tool: the active window read, navigated and driven as a web page.
    Result<nlohmann::json> execute_browser_action(const nlohmann::json& args) override;
    // The pointer, input, window, query, wait and undo families; the name is already
    // trimmed, folded and mapped by the entry, and compared here byte for byte.
    Result<nlohmann::json> execute_action_family(std::string_view name, const nlohmann::json& args,
                                                 plumbing::dom_and_cua::CoordinateSpace space);
    // "foreground"/"background" (any text, lower-cased) after the raise and target checks;
    // a foreground mode raises the active window.
    Result<std::string> check_delivery_mode(const nlohmann::json& args);
    // "click" and "fill" re-enter `execute_action`; "elements" answers a full or delta preview
    // of the active window; anything else a snapshot.
    Result<nlohmann::json> drive_preview(const nlohmann::json& args);

    // ------------------------------------------------------------ marks, lease, ledger, undo
    // The mark an action names through "element_token" (else "som_id", else "mark"), none, or
    // a token refusal.
    Result<std::optional<std::uint32_t>> resolve_element_token(const nlohmann::json& args) const;
    // A refusal text while a human holds the lease or the expected epoch is stale.
    std::optional<std::string> check_lease_fence(const nlohmann::json& args) const;
    void record_action(std::string_view action, std::uint64_t duration_ms, nlohmann::json detail);
    nlohmann::json snapshot_json(std::string_view mode, std::uint32_t requested_scale, bool screen_unchanged,
                                 std::optional<std::string> frame_hash) const;
    // The compact text [windows, cursor, active window, target app, scroll] that undo restores.
    std::string undo_text() const;
    void push_undo_snapshot();
    Result<nlohmann::json> undo();
    Result<nlohmann::json> redo();

    // ------------------------------------------------------------ windows
    types::VirtualWindow* find_main_window();
    // The first window whose app equals the text ASCII case-insensitively.
    types::VirtualWindow* find_window_by_app(std::string_view app);
    // Position of the first modal window other than the workbench.
    std::optional<std::size_t> find_blocking_modal() const;
    void remove_window(std::string_view id);
    // Keeps the focused windows and those with the id.
    void prune_windows(std::string_view id);
    // The window with `active_window_id`, else the first window, else none.
    const types::VirtualWindow* active_window() const;
    // The ledger's health with the display's figures (undo and redo depth, windows,
    // clipboard, button, lease). Changes nothing.
    nlohmann::json audit_health() const;

    std::vector<types::VirtualWindow> windows;
    std::string active_window_id;
    std::string target_app;
    std::array<std::uint32_t, 2> resolution{};
    types::Point cursor{};
    bool mouse_pressed = false;
    types::Point scroll_offset{};
    std::string clipboard;
    std::uint64_t frame_seq = 1;
    std::string lease_holder;
    std::optional<std::string> lease_viewer;
    std::uint64_t lease_epoch = 1;
    plumbing::display_telemetry::ActionLedger action_ledger;
    std::deque<std::string> undo_stack;
    std::vector<std::string> redo_stack;
    std::vector<nlohmann::json> annotations;
    plumbing::display_telemetry::PreviewMap preview_baseline;
    std::string last_capture_hash;
    std::uint8_t unchanged_captures = 0;
    std::optional<std::string> pending_dialog;

private:
    explicit VirtualDisplayState(plumbing::EpochClock clock) : clock_(std::move(clock)) {}
    // Reads an undo or redo text back into the five restorable fields.
    Result<void> restore(std::string_view text, std::string_view error_prefix);
    nlohmann::json restored_snapshot(std::string_view action);

    plumbing::EpochClock clock_;
};

// The new arguments with "actor", "expected_epoch" and "delivery_mode" of the call copied
// over, so that a nested call acts for the same party under the same lease.
nlohmann::json carry_lease_arguments(nlohmann::json new_args, const nlohmann::json& call_args);

} // namespace dz::domain
