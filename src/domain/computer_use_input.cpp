// The input family: keys and key combinations, text typed or set into an element (a vault
// placeholder included), and the clipboard. Every effect is a change to the model; the two
// input guards refuse destructive shortcuts and shell payloads before anything changes.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use_elements.hpp"
#include "domain/computer_use_families.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::families {

namespace {

using nlohmann::json;
using plumbing::dom_and_cua::first_member;
namespace pj = dz::plumbing::json;
namespace cua = dz::plumbing::dom_and_cua;

// Fixed durations handed to the ledger with each entry; nothing is timed.
constexpr std::uint64_t kKeyDurationMs = 1;
constexpr std::uint64_t kTypeDurationMs = 2;
constexpr std::uint64_t kClipboardDurationMs = 1;
constexpr std::uint64_t kPasteDurationMs = 2;

// A missing key and a value that is not a string both give empty text, which callers cannot tell
// from an empty string that was passed.
std::string string_or_empty(const json* value) {
    const auto* text = pj::string_of(value);
    return text ? *text : std::string();
}

// Escape closes the first modal window (the workbench comes back to the front), or with
// none, the modal elements of the active window.
void dismiss_modal(VirtualDisplayState& d) {
    // Dropped in either case, whether a modal window is found below or not.
    d.pending_dialog.reset();
    if (const auto modal = d.find_blocking_modal()) {
        // Copied before the erase, which destroys the window that owns the id.
        const std::string removed = d.windows[*modal].id;
        d.windows.erase(d.windows.begin() + static_cast<std::ptrdiff_t>(*modal));
        // Looked up after the erase, because erasing shifts the windows and a pointer taken
        // earlier would no longer be valid.
        if (auto* main = d.find_main_window()) {
            main->focused = true;
            d.active_window_id = main->id;
            d.target_app = main->app;
        } else if (removed == d.active_window_id) {
            // Reached only when the active window itself was closed and there is no main window.
            // The front window takes over, or the active id and app are cleared when none is left.
            // If another window was active, its id still holds and nothing needs to change.
            if (d.windows.empty()) {
                d.active_window_id.clear();
                d.target_app.clear();
            } else {
                d.windows.front().focused = true;
                d.active_window_id = d.windows.front().id;
                d.target_app = d.windows.front().app;
            }
        }
        return;
    }
    if (auto* window = strict_active_window(d)) {
        // With the focus cleared as well, a following text key has no target until an element is
        // focused again; Tab would then start at the first element.
        remove_modal_elements(*window);
        for (auto& element : window->elements) element.focused = false;
    }
}

// The checks return before the model is touched. The combination guard sees the keys as given,
// while the dispatch uses a trimmed, lower-case copy, so " Escape " acts as "escape" and is still
// reported as it was sent.
Result<json> key(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const std::string mode = DZ_TRY(d.check_delivery_mode(args));
    const std::string keys = cua::extract_key_sequence(args);
    if (cua::is_blocked_key_combo(keys))
        return failure(fmt::format("blocked_key_combo: Refusing destructive or session-locking shortcut '{}'", keys));
    const std::string k = plumbing::ascii_lower(plumbing::utf8::trim(keys));
    // Handled here and not in apply_window_key, since it may remove a window and change the active
    // one, and that function is given a single window.
    if (k == "escape") {
        dismiss_modal(d);
    } else if (auto* window = strict_active_window(d)) {
        // The result is dropped: a key outside the table still advances the frame and is recorded,
        // and the verdict asks the caller to check the state.
        apply_window_key(*window, k, d.clipboard, d.cursor);
    }
    ++d.frame_seq;
    d.record_action("key", kKeyDurationMs, json{{"deliveryMode", mode}, {"keys", keys}});
    return json{{"action", "key"},
                {"deliveryMode", mode},
                {"frame", frame_of(d)},
                {"keys", keys},
                {"verdict", verdict("verify_fresh_state", "unverifiable", "")}};
}

struct TypedText {
    std::string text;
    bool vault = false;
};

// A vault key wins over any text. "db" yields "[VAULT_SECRET:db]", and this placeholder is what
// lands in the element; no secret is looked up here. A vault key that is not a string is passed
// over in favour of the text.
TypedText typed_text(const json& args) {
    if (const auto* vault_key = pj::string_of(pj::member(args, "vault_key")))
        return {fmt::format("[VAULT_SECRET:{}]", *vault_key), true};
    return {string_or_empty(first_member(args, {"text", "value"})), false};
}

// Text entry visits an earlier modal window and then the active one, and stops at the first
// element it picks, reached or disabled, so the text lands once, as a click does.
Result<json> enter_text(VirtualDisplayState& d, std::string_view name, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const std::string mode = DZ_TRY(d.check_delivery_mode(args));
    const TypedText typed = typed_text(args);
    if (cua::is_blocked_type_pattern(typed.text))
        return failure("blocked_type_pattern: Refusing to type destructive shell payload into GUI target");
    // The last step that can refuse the call. It stays ahead of the undo snapshot, so a refused
    // call leaves no undo entry behind.
    const std::optional<std::uint32_t> mark = DZ_TRY(d.resolve_element_token(args));
    std::optional<std::string> target;
    if (const auto* t = pj::string_of(first_member(args, {"element_id", "ref", "target"}))) target = *t;

    d.push_undo_snapshot();
    // Only "type" appends: on the value "ab", typing "c" gives "abc", while "fill" and "set_value"
    // give "c". A vault placeholder replaces even under "type", so it is not mixed with earlier
    // text.
    const bool replace = name != "type" || typed.vault;
    const bool by_selector = target.has_value() || mark.has_value();
    std::string reached;
    std::string disabled;
    for (auto& window : d.windows) {
        const bool active = window.id == d.active_window_id;
        // Without a selector only the active window is searched, by focus. With one, modal windows
        // take part in list order, so one placed after the active window is tried only when the
        // active window has no match.
        if (!active && !(by_selector && is_modal_window(window))) continue;
        types::UiElement* picked = nullptr;
        for (auto& element : window.elements) {
            // The 0 standing in for a missing mark is not compared, because by_mark is false then.
            // Text entry passes no point.
            const bool match = by_selector
                                   ? matches_selector(element, target, mark.has_value(), mark.value_or(0), std::nullopt)
                                   : element.focused;
            if (match) {
                picked = &element;
                break;
            }
        }
        if (!picked) continue;
        (apply_text_mutation(*picked, typed.text, replace) ? reached : disabled) = picked->id;
        break;
    }
    ++d.frame_seq;

    // At most one of the two strings is set, as the search stops at its first pick. Both stay
    // empty when nothing matched, which gives the "suspected_noop" verdict.
    json result_verdict = !disabled.empty() ? verdict("abort", "target_disabled", "enable_prerequisite_control")
                          : !reached.empty() ? verdict("done", "confirmed", "")
                                             : verdict("escalate", "suspected_noop", "set_value");
    // The entry leaves out the typed text and keeps only the vault flag; the text goes back to the
    // caller as "newValue", which for a vault key is the placeholder.
    d.record_action(name, kTypeDurationMs,
                    json{{"deliveryMode", mode},
                         {"disabledElementId", disabled},
                         {"elementId", reached},
                         {"vaultRedacted", typed.vault},
                         {"verdict", result_verdict}});
    return json{{"action", name},
                {"deliveryMode", mode},
                {"elementId", reached},
                {"frame", frame_of(d)},
                {"newValue", typed.text},
                {"targetDisabled", !disabled.empty()},
                {"vaultRedacted", typed.vault},
                {"verdict", std::move(result_verdict)}};
}

// Reading leaves the model as it is apart from the ledger entry, so the frame does not advance.
// The length counts bytes: "é" in UTF-8 counts as 2.
Result<json> clipboard_read(VirtualDisplayState& d) {
    d.record_action("clipboard_read", kClipboardDurationMs, json{{"length", d.clipboard.size()}});
    return json{{"action", "clipboard_read"}, {"clipboard", d.clipboard}, {"length", d.clipboard.size()}};
}

Result<json> clipboard_write(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    // Replaces the old content; with neither key given, or a value that is not a string, the
    // clipboard ends up empty.
    d.clipboard = string_or_empty(first_member(args, {"text", "value"}));
    d.record_action("clipboard_write", kClipboardDurationMs, json{{"length", d.clipboard.size()}});
    return json{{"action", "clipboard_write"}, {"clipboard", d.clipboard}, {"length", d.clipboard.size()}};
}

// The clipboard goes into the focused element of the active window; a disabled one takes it
// too, and its flags stay.
Result<json> paste(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    d.push_undo_snapshot();
    std::string reached;
    // Takes the first focused element whatever its state, whereas ctrl+v through the key action
    // looks for one that is also enabled. The text is appended: "xy" pasted onto "ab" gives
    // "abxy".
    if (auto* window = strict_active_window(d))
        for (auto& element : window->elements)
            if (element.focused) {
                element.value += d.clipboard;
                reached = element.id;
                break;
            }
    ++d.frame_seq;
    json result_verdict = reached.empty() ? verdict("escalate", "no_focused_element", "focus_or_click_first")
                                          : verdict("done", "confirmed", "");
    // Records how many bytes were pasted, not the text itself.
    d.record_action("clipboard_paste", kPasteDurationMs,
                    json{{"elementId", reached}, {"pastedLength", d.clipboard.size()}, {"verdict", result_verdict}});
    return json{{"action", "clipboard_paste"},
                {"elementId", reached},
                {"frame", frame_of(d)},
                {"pastedLength", d.clipboard.size()},
                {"verdict", std::move(result_verdict)}};
}

} // namespace

// An empty optional means the name belongs to another family, which differs from a handler that
// ran and failed. Clipboard aliases are recorded under one name, "paste" as "clipboard_paste",
// while text entry records the name it was called by.
std::optional<Result<json>> input_action(VirtualDisplayState& d, std::string_view name, const json& args) {
    if (name == "key" || name == "hotkey") return key(d, args);
    if (name == "type" || name == "fill" || name == "set_value") return enter_text(d, name, args);
    if (name == "clipboard_read" || name == "get_clipboard") return clipboard_read(d);
    if (name == "clipboard_write" || name == "copy_to_clipboard") return clipboard_write(d, args);
    if (name == "clipboard_paste" || name == "paste") return paste(d, args);
    return std::nullopt;
}

} // namespace dz::domain::families
