// The virtual browser: the active window read as a web page. Navigating builds the page
// from the address alone (or takes the HTML the caller gives); nothing is fetched, no script
// runs and no file is read. The address guards are textual and rely on exactly that: keep
// any network fetch, script engine or file read away from this entry.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "domain/computer_use_families.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/dom_and_cua/html_dom.hpp"
#include "plumbing/html_escape.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/vision_and_dom/navigation_guard.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using families::failure;
namespace pj = dz::plumbing::json;
namespace cua = dz::plumbing::dom_and_cua;
namespace guard = dz::plumbing::vision_and_dom;

constexpr std::uint64_t kNavigateDurationMs = 4;
constexpr std::uint64_t kDialogDurationMs = 1;
constexpr std::uint64_t kDefaultSnapshotElements = 64;
// A window keeps at most this much of its page, the part the scanner reads; every undo text
// copies every window's page, so an unbounded page would be copied up to 32 times.
constexpr std::size_t kMaxStoredPageBytes = cua::kMaxHtmlScanBytes;

const std::string* text_arg(const json& args, std::string_view key) { return pj::string_of(pj::member(args, key)); }

bool flag_or(const json& args, std::string_view key, bool fallback) {
    const json* value = pj::member(args, key);
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// The key's text when the key is present, else the fallback key's; empty when the key used
// holds no string.
std::string text_of_first(const json& args, std::string_view key, std::string_view fallback_key) {
    const auto* text = pj::string_of(plumbing::dom_and_cua::first_member(args, {key, fallback_key}));
    return text ? *text : std::string();
}

// The page shown for an address when the caller gives none: the address as title and
// heading, a "Continue" button and a search box.
std::string synthesized_page(std::string_view escaped) {
    return fmt::format("<html><head><title>Page: {0}</title></head><body><main><h1>Navigated to {0}</h1>"
                       "<button id=\"nav-cta\" role=\"button\" aria-label=\"Continue\">Continue</button>"
                       "<input id=\"search-box\" type=\"search\" placeholder=\"Search page...\"/>"
                       "</main></body></html>",
                       escaped);
}

Result<json> snapshot(VirtualDisplayState& d, const json& args) {
    const types::VirtualWindow* window = d.active_window();
    const auto* url = text_arg(args, "url");
    const auto* html = text_arg(args, "html");
    const std::string_view address = url ? *url : window ? std::string_view(window->url) : "about:blank";
    const std::string_view page = html ? *html : window ? std::string_view(window->html) : "<html></html>";
    const auto limit = pj::non_negative_integer(pj::member(args, "max_elements")).value_or(kDefaultSnapshotElements);
    return cua::snapshot_html_dom(page, address, limit);
}

Result<json> navigate(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const auto* url = text_arg(args, "url");
    if (!url) return failure("Missing 'url' for browser navigate");
    auto accepted = guard::validate_navigation_url(*url);
    if (!accepted) return std::unexpected(std::move(accepted).error());

    d.push_undo_snapshot();
    d.annotations.clear();
    d.preview_baseline.clear();
    const std::string shown = cua::redact_cdp_url(*accepted);
    const auto* given_html = text_arg(args, "html");
    const std::string page = given_html ? *given_html : synthesized_page(plumbing::escape_html(shown));
    json dom = cua::snapshot_html_dom(page, *accepted, kDefaultSnapshotElements);

    if (auto* window = families::strict_active_window(d)) {
        window->url = *accepted;
        window->html = std::string(plumbing::utf8::truncate_to_bytes(page, kMaxStoredPageBytes));
        if (flag_or(args, "sync_elements", false) || window->elements.empty()) {
            window->title = dom["title"].get<std::string>();
            window->elements.clear();
            for (auto& t : plumbing::display_telemetry::extract_dom_ui_tuples(dom))
                window->elements.push_back(types::UiElement::make(std::move(t.id), t.som_id, std::move(t.role),
                                                                  std::move(t.label), std::move(t.href), t.bounds,
                                                                  false));
        }
    }
    ++d.frame_seq;
    d.record_action("browser_navigate", kNavigateDurationMs, json{{"url", shown}});
    return dom;
}

// Click and type go through the computer-use entry, within the same hold of the display.
Result<json> element_action(VirtualDisplayState& d, std::string_view name, const json& args) {
    const bool typing = name != "click";
    json call{{"action", typing ? "set_value" : "click"},
              {"element_id", text_of_first(args, "selector", "element_id")},
              {"som_id", pj::member(args, "som_id") ? *pj::member(args, "som_id") : json(nullptr)}};
    if (typing) call["text"] = text_of_first(args, "text", "value");
    return d.execute_action(carry_lease_arguments(std::move(call), args));
}

Result<json> evaluate(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const json* given = plumbing::dom_and_cua::first_member(args, {"expression", "script"});
    const std::string expression = given && given->is_string() ? given->get<std::string>() : "document.title";
    if (auto reason = guard::expression_targets_blocked_url(expression))
        return failure(fmt::format("Blocked unsafe URL literal in browser eval: {}", *reason));

    // Nothing is evaluated: three reads of the page are answered, anything else is echoed.
    const types::VirtualWindow* window = families::strict_active_window(d);
    const std::string_view form = plumbing::utf8::trim(expression);
    json value;
    if (form == "document.title") value = window ? window->title : std::string();
    else if (form == "window.location.href" || form == "location.href")
        value = window ? cua::redact_cdp_url(window->url) : std::string();
    else value = json{{"evaluated", expression}, {"status", "ok"}};
    return json{{"expression", expression}, {"result", std::move(value)}};
}

Result<json> dialog(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const bool accepted = flag_or(args, "accept", true);
    const json previous = d.pending_dialog ? json(*d.pending_dialog) : json(nullptr);
    d.pending_dialog.reset();
    d.record_action("browser_dialog", kDialogDurationMs, json{{"accepted", accepted}, {"dialog", previous}});
    return json{{"accepted", accepted}, {"handled", true}, {"previousDialog", previous}};
}

json validate(const json& args) {
    const auto* url = text_arg(args, "url");
    auto accepted = guard::validate_navigation_url(url ? *url : "");
    if (!accepted) return json{{"reason", accepted.error().message}, {"valid", false}};
    return json{{"url", cua::redact_cdp_url(*accepted)}, {"valid", true}};
}

} // namespace

Result<json> VirtualDisplayState::execute_browser_action(const json& args) {
    const auto* action = pj::string_of(pj::member(args, "action"));
    const std::string name = action ? plumbing::ascii_lower(plumbing::utf8::trim(*action)) : std::string("snapshot");
    if (name == "snapshot" || name == "dom") return snapshot(*this, args);
    if (name == "navigate" || name == "goto" || name == "open") return navigate(*this, args);
    if (name == "click" || name == "type" || name == "fill") return element_action(*this, name, args);
    if (name == "evaluate" || name == "eval") return evaluate(*this, args);
    if (name == "dialog") return dialog(*this, args);
    if (name == "validate_url") return validate(args);
    return failure(fmt::format("Unsupported browser_use action '{}'.", name));
}

json VirtualDisplayState::audit_health() const {
    return plumbing::display_telemetry::compute_action_ledger_health(
        action_ledger, plumbing::display_telemetry::LedgerHealthInputs{
                           .undo_depth = undo_stack.size(),
                           .redo_depth = redo_stack.size(),
                           .active_window_id = active_window_id,
                           .window_count = windows.size(),
                           .clipboard_length = clipboard.size(),
                           .mouse_pressed = mouse_pressed,
                           .lease_holder = lease_holder,
                           .lease_epoch = lease_epoch,
                       });
}

} // namespace dz::domain
