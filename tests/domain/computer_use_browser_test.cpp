// ctest-labels: s15
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "domain/html_dom_snapshotter.hpp"
#include "domain/computer_use_support.hpp"

namespace {

using nlohmann::json;
using dz::domain::VirtualDisplayState;
using dz::testing::fresh;

// Drives the browser actions of a simulated display and checks both the JSON they answer and the
// state they leave behind. Tests build a display with fresh(), send arguments through browse,
// browse_refused or act, then look at windows, the action ledger, the undo stack and the frame
// counter. State carries over between calls on the same display, so later expectations in a test
// depend on the earlier calls. Addresses are redacted in answers and in the ledger, whereas the
// window keeps the one it was given.
json browse(VirtualDisplayState& d, const json& args) {
    auto result = d.execute_browser_action(args);
    EXPECT_TRUE(result.has_value()) << args.dump() << ": " << (result ? "" : result.error().message);
    return result ? *result : json();
}

// Returns the error message for comparison. An unexpected success is recorded as a failure and
// yields an empty string, so the caller's comparison with a real message fails too and the test
// carries on.
std::string browse_refused(VirtualDisplayState& d, const json& args) {
    auto result = d.execute_browser_action(args);
    EXPECT_FALSE(result.has_value()) << args.dump() << " gave " << (result ? result->dump() : "");
    return result ? std::string() : result.error().message;
}

// Counterpart of browse for execute_action, which handles the display's own actions such as undo,
// wait and lease_acquire. A refusal is recorded as a failure and gives a null value instead of
// stopping the test.
json act(VirtualDisplayState& d, const json& args) {
    auto result = d.execute_action(args);
    EXPECT_TRUE(result.has_value()) << args.dump() << ": " << (result ? "" : result.error().message);
    return result ? *result : json();
}

// Compared with dump() output as text, so the keys must stay in alphabetical order, which is how
// nlohmann::json writes its default objects.
const std::string kNavCta =
    R"({"href":"","id":"nav-cta","inputType":"","label":"Continue","role":"button","selector":"#nav-cta","somId":1,"tag":"BUTTON"})";
const std::string kSearchBox =
    R"({"href":"","id":"search-box","inputType":"search","label":"Search page...","role":"input","selector":"#search-box","somId":2,"tag":"INPUT"})";

TEST(BrowserSnapshot, ActionNamesAndWindowChoice) {
    auto d = fresh();
    // A missing action, an action that is not a string and arguments that are not an object all
    // fall back to the snapshot; " DOM " shows that names are trimmed and matched without regard
    // to case.
    for (const json& args : {json::object(), json{{"action", 7}}, json{{"action", " DOM "}}, json(3)}) {
        const json s = browse(d, args);
        EXPECT_EQ(s["title"], "DOVOZAD-UDIZA Riveruvu Workbench") << args.dump();
        EXPECT_EQ(s["interactiveCount"], 4) << args.dump();
        EXPECT_EQ(s["url"], "https://vaveviv.test/workbench");
    }
    // The message quotes the name after lower-casing, not as the caller wrote it.
    EXPECT_EQ(browse_refused(d, {{"action", "Scroll"}}), "Unsupported browser_use action 'scroll'.");

    // With no window carrying the active id the snapshot reads the first window, navigation
    // changes no page, and "document.title" is empty.
    d.active_window_id = "gone";
    EXPECT_EQ(browse(d, {{"action", "snapshot"}})["title"], "DOVOZAD-UDIZA Riveruvu Workbench");
    browse(d, {{"action", "navigate"}, {"url", "https://203.0.113.7/x"}});
    EXPECT_EQ(d.windows[0].url, "https://vaveviv.test/workbench");
    // The navigation found no window to change, yet it still advances the frame counter from 1 to
    // 2 and is entered in the ledger.
    EXPECT_EQ(d.frame_seq, 2u);
    EXPECT_EQ(d.action_ledger.back()["action"], "browser_navigate");
    EXPECT_EQ(browse(d, {{"action", "evaluate"}})["result"], "");
    // Without any window there is no page to read, so the snapshot uses its placeholder address
    // and title instead of failing.
    d.windows.clear();
    const json empty = browse(d, json::object());
    EXPECT_EQ(empty["url"], "about:blank");
    EXPECT_EQ(empty["title"], "Untitled Document");
}

TEST(BrowserSnapshot, GivenHtmlAndElementLimit) {
    auto d = fresh();
    const std::string two = "<button>A</button><button>B</button>";
    // A limit of 0 still yields one element. Negative, fractional and string limits are ignored,
    // so both buttons come back.
    const struct {
        json max;
        int count;
    } rows[] = {{0, 1}, {1, 1}, {-3, 2}, {2.5, 2}, {"1", 2}};
    for (const auto& row : rows)
        EXPECT_EQ(browse(d, {{"html", two}, {"max_elements", row.max}})["interactiveCount"], row.count)
            << row.max.dump();
    EXPECT_EQ(browse(d, {{"html", "<p>x</p>"}, {"url", "https://h.test/?auth=1"}})["url"],
              "https://h.test/?auth=[REDACTED]");
    // A snapshot of HTML passed in the call is read-only: the window's own address is untouched.
    EXPECT_EQ(d.windows[0].url, "https://vaveviv.test/workbench");
}

TEST(BrowserNavigate, RefusalsChangeNothing) {
    auto d = fresh();
    const struct {
        json args;
        std::string error;
    } rows[] = {
        {{{"action", "navigate"}}, "Missing 'url' for browser navigate"},
        {{{"action", "goto"}, {"url", 5}}, "Missing 'url' for browser navigate"},
        {{{"action", "open"}, {"url", "javascript:alert(1)"}}, "Blocked unsafe URL scheme: javascript:"},
        {{{"action", "navigate"}, {"url", "http://0x7f000001/"}},
         "Blocked cloud metadata / private / loopback SSRF endpoint: 0x7f000001"},
        {{{"action", "navigate"}, {"url", "file:///etc/passwd"}}, "Blocked sensitive local file:// path"},
        {{{"action", "navigate"}, {"url", "https://203.0.113.7/"}, {"expected_epoch", 9}},
         "stale_lease_epoch: Expected epoch 9 but current lease epoch is 1"},
    };
    for (const auto& row : rows) EXPECT_EQ(browse_refused(d, row.args), row.error) << row.args.dump();
    // All checks have to run before the first change: a refused navigation may leave no undo
    // entry, no ledger entry and no new frame.
    EXPECT_TRUE(d.undo_stack.empty());
    EXPECT_TRUE(d.action_ledger.empty());
    EXPECT_EQ(d.frame_seq, 1u);
}

TEST(BrowserNavigate, SynthesizedPageKeepsOrSyncsElements) {
    // Holds characters that HTML must escape, so the test can tell the title, which is escaped,
    // from the address, which comes back as given.
    const std::string address = "https://203.0.113.7/a?q=1&b=<x>";
    auto d = fresh();
    // Seeded with leftovers that refer to an element of the old page; the navigation has to clear
    // both containers.
    d.annotations.push_back(json{{"ref", "btn-run"}});
    d.preview_baseline["btn-run"] = json::object();
    const json s = browse(d, {{"action", "navigate"}, {"url", address}});
    EXPECT_EQ(s["title"], "Page: https://203.0.113.7/a?q=1&amp;b=&lt;x&gt;");
    EXPECT_EQ(s["url"], address);
    EXPECT_EQ(s["interactiveCount"], 2);
    EXPECT_EQ(s["interactiveElements"][0].dump(), kNavCta);
    EXPECT_EQ(s["interactiveElements"][1].dump(), kSearchBox);
    EXPECT_EQ(d.windows[0].url, address);
    // Without sync_elements the answer describes the 2 elements of the new page, but the window
    // keeps its own 4 elements and its old title. Only its address changes among these.
    EXPECT_EQ(d.windows[0].elements.size(), 4u);
    EXPECT_EQ(d.windows[0].title, "DOVOZAD-UDIZA Riveruvu Workbench");
    EXPECT_EQ(d.frame_seq, 2u);
    EXPECT_EQ(d.action_ledger.back()["action"], "browser_navigate");
    EXPECT_EQ(d.action_ledger.back()["durationMs"], 4);
    EXPECT_TRUE(d.annotations.empty());
    EXPECT_TRUE(d.preview_baseline.empty());
    EXPECT_EQ(d.undo_stack.size(), 1u);

    auto e = fresh();
    // With the flag the page's elements replace the window's list, with marks numbered from 1, and
    // the window takes over the page title too.
    browse(e, {{"action", "navigate"}, {"url", address}, {"sync_elements", true}});
    ASSERT_EQ(e.windows[0].elements.size(), 2u);
    const auto& cta = e.windows[0].elements[0];
    EXPECT_EQ(cta.id, "nav-cta");
    EXPECT_EQ(cta.somId, 1u);
    EXPECT_EQ(cta.role, "button");
    EXPECT_EQ(cta.label, "Continue");
    EXPECT_EQ(cta.value, "");
    EXPECT_FALSE(cta.focused);
    EXPECT_EQ(e.windows[0].elements[1].label, "Search page...");
    EXPECT_EQ(e.windows[0].title, "Page: https://203.0.113.7/a?q=1&amp;b=&lt;x&gt;");

    // A window without elements takes the page's elements even without the flag.
    auto f = fresh();
    f.windows[0].elements.clear();
    // The string "yes" is not a boolean true, so the elements arrive here only because the list
    // was empty.
    browse(f, {{"action", "navigate"}, {"url", address}, {"sync_elements", "yes"}});
    EXPECT_EQ(f.windows[0].elements.size(), 2u);
}

TEST(BrowserNavigate, CredentialValuesAreShownRedactedButStoredAsGiven) {
    auto d = fresh();
    const std::string address = "https://203.0.113.7/cb?token=abc&x=1";
    // The blanks around the address are trimmed before it is stored.
    const json s = browse(d, {{"action", "navigate"}, {"url", "  " + address + " "}});
    EXPECT_EQ(d.windows[0].url, address);
    EXPECT_EQ(s["url"], "https://203.0.113.7/cb?token=[REDACTED]&x=1");
    EXPECT_EQ(s["title"], "Page: https://203.0.113.7/cb?token=[REDACTED]&amp;x=1");
    // The synthesized page is built from the redacted address, so the token value must not turn up
    // in the stored HTML either.
    EXPECT_EQ(d.windows[0].html.find("abc"), std::string::npos);
    EXPECT_EQ(d.action_ledger.back()["detail"], (json{{"url", "https://203.0.113.7/cb?token=[REDACTED]&x=1"}}));
    // The expression is matched after trimming but echoed with its blanks, and its result is
    // redacted like any other shown address.
    EXPECT_EQ(browse(d, {{"action", "eval"}, {"expression", " location.href "}}),
              (json{{"expression", " location.href "}, {"result", "https://203.0.113.7/cb?token=[REDACTED]&x=1"}}));
}

TEST(BrowserNavigate, GivenHtmlIsStoredUpToTheScannedBytesAndUndoBringsBackThePage) {
    auto d = fresh();
    // A full copy of the windows, so that undo can be checked on every compared field and not just
    // on the address.
    const auto before = d.windows;
    std::string page = "<title>Big</title><button id=\"b\">Go</button>";
    // Padded to 1 MiB. The answer reports that full size in rawByteLength, while the window stores
    // only the first 65536 bytes.
    page.resize(1024 * 1024, 'x');
    const json s = browse(d, {{"action", "navigate"}, {"url", "https://203.0.113.7/big"}, {"html", page}});
    EXPECT_EQ(s["rawByteLength"], 1048576);
    EXPECT_EQ(s["title"], "Big");
    EXPECT_EQ(d.windows[0].html.size(), 65536u);
    EXPECT_EQ(d.windows[0].html, page.substr(0, 65536));

    // A multi-byte character across the limit is not split.
    auto e = fresh();
    // 65535 bytes plus a two-byte character make 65537. Cutting at 65536 would keep half of that
    // character, so the cut moves back to 65535.
    std::string wide(65535, 'a');
    wide += "\xC3\xA9";
    browse(e, {{"action", "navigate"}, {"url", "https://203.0.113.7/"}, {"html", wide}});
    EXPECT_EQ(e.windows[0].html.size(), 65535u);

    act(d, {{"action", "undo"}});
    EXPECT_EQ(d.windows, before);
}

TEST(BrowserEvaluate, FormsAndGuard) {
    auto d = fresh();
    // The expression defaults to document.title when none is given. A non-string "expression" also
    // takes that default instead of falling through to "script", which counts only when
    // "expression" is absent. Names are case-sensitive: "Document.title" is not recognised and is
    // merely echoed with status ok.
    const struct {
        json args;
        json expected;
    } rows[] = {
        {{{"action", "evaluate"}},
         {{"expression", "document.title"}, {"result", "DOVOZAD-UDIZA Riveruvu Workbench"}}},
        {{{"action", "eval"}, {"expression", 1}, {"script", "location.href"}},
         {{"expression", "document.title"}, {"result", "DOVOZAD-UDIZA Riveruvu Workbench"}}},
        {{{"action", "eval"}, {"script", "window.location.href"}},
         {{"expression", "window.location.href"}, {"result", "https://vaveviv.test/workbench"}}},
        {{{"action", "eval"}, {"expression", "Document.title"}},
         {{"expression", "Document.title"}, {"result", {{"evaluated", "Document.title"}, {"status", "ok"}}}}},
    };
    for (const auto& row : rows) EXPECT_EQ(browse(d, row.args), row.expected) << row.args.dump();
    // The guard looks for addresses inside the expression text, so a call that would merely be
    // echoed is refused as well.
    EXPECT_EQ(browse_refused(d, {{"action", "evaluate"}, {"expression", "fetch(\"http://127.0.0.1:8080/x\")"}}),
              "Blocked unsafe URL literal in browser eval: Blocked cloud metadata / private / loopback SSRF "
              "endpoint: 127.0.0.1");
    // Evaluating is not logged as an action and draws no frame, whether it was answered or
    // refused.
    EXPECT_TRUE(d.action_ledger.empty());
    EXPECT_EQ(d.frame_seq, 1u);
}

TEST(BrowserDialogAndValidate, Results) {
    auto d = fresh();
    // With no dialog pending the call still succeeds; the previous dialog is simply null.
    EXPECT_EQ(browse(d, {{"action", "dialog"}}), (json{{"accepted", true}, {"handled", true}, {"previousDialog", nullptr}}));
    EXPECT_EQ(d.action_ledger.back()["detail"], (json{{"accepted", true}, {"dialog", nullptr}}));
    // Only a boolean false declines; the string "no" counts as accepting.
    EXPECT_EQ(browse(d, {{"action", "dialog"}, {"accept", "no"}})["accepted"], true);
    d.pending_dialog = "Leave?";
    EXPECT_EQ(browse(d, {{"action", "dialog"}, {"accept", false}})["previousDialog"], "Leave?");
    // Answering a dialog clears it, even when it was declined.
    EXPECT_FALSE(d.pending_dialog.has_value());

    // A bad address is a normal answer with valid set to false and a reason, not an error, so
    // browse is the right helper here.
    EXPECT_EQ(browse(d, {{"action", "validate_url"}}), (json{{"reason", "Empty navigation URL"}, {"valid", false}}));
    EXPECT_EQ(browse(d, {{"action", "validate_url"}, {"url", " https://203.0.113.7/?secret=s "}}),
              (json{{"url", "https://203.0.113.7/?secret=[REDACTED]"}, {"valid", true}}));
    // From here a human viewer holds control. Validating an address and reading the page still
    // work, but answering a dialog is refused, and so is evaluating, although it changes nothing.
    act(d, {{"action", "lease_acquire"}, {"viewer_id", "v"}});
    EXPECT_EQ(browse(d, {{"action", "validate_url"}, {"url", "about:blank"}})["valid"], true);
    EXPECT_TRUE(browse_refused(d, {{"action", "dialog"}}).starts_with("human_has_control: "));
    EXPECT_TRUE(browse_refused(d, {{"action", "eval"}}).starts_with("human_has_control: "));
    EXPECT_EQ(browse(d, {{"action", "dom"}})["interactiveCount"], 4);
}

TEST(BrowserElements, ClickAndTypeGoThroughTheEntry) {
    auto d = fresh();
    const json clicked = browse(d, {{"action", "click"}, {"selector", 4}, {"element_id", "btn-run"}});
    EXPECT_EQ(clicked["resolvedElementId"], "");  // "selector" decides: an empty id matches nothing
    const json typed = browse(d, {{"action", "fill"}, {"value", "hi"}});
    EXPECT_EQ(typed["action"], "set_value");
    EXPECT_EQ(typed["newValue"], "hi");
    EXPECT_EQ(typed["elementId"], "");  // an empty id is a target that matches nothing
    // Mark 2 resolves to inp-cmd even though a numeric element_id is passed beside it.
    const json by_mark = browse(d, {{"action", "type"}, {"som_id", 2}, {"element_id", 1}, {"text", "yo"}});
    EXPECT_EQ(by_mark["elementId"], "inp-cmd");
    EXPECT_EQ(d.windows[0].elements[1].value, "yo");
    EXPECT_EQ(browse_refused(d, {{"action", "type"}, {"text", "rm -rf /"}}),
              "blocked_type_pattern: Refusing to type destructive shell payload into GUI target");
    // Clicks sent through the browser entry are held to the same lease epoch check as navigation.
    EXPECT_EQ(browse_refused(d, {{"action", "click"}, {"expected_epoch", 7}}),
              "stale_lease_epoch: Expected epoch 7 but current lease epoch is 1");
}

TEST(HtmlDomSnapshotter, ReadsThroughTheScanner) {
    const dz::domain::HtmlDomSnapshotter snapshotter;
    // The limit of 0 still lists the link, so index 0 exists below; the single-quoted href is read
    // as well.
    const json s = snapshotter.snapshot_html_dom("<title>T</title><a href='/d'>Docs</a>", "https://h.test/?apikey=1", 0);
    EXPECT_EQ(s["title"], "T");
    EXPECT_EQ(s["interactiveElements"][0]["href"], "/d");
    EXPECT_EQ(s["url"], "https://h.test/?apikey=[REDACTED]");
}

// The order a client of the display methods goes through: type, refusals, undo, wait,
// navigations and a ledger query.
TEST(DisplaySession, TypeUndoWaitBrowseAndSearch) {
    auto d = fresh();
    // No target is named, so the text goes to the command input.
    const json typed = act(d, {{"action", "type"}, {"text", "hello"}});
    EXPECT_EQ(typed["elementId"], "inp-cmd");
    EXPECT_EQ(typed["newValue"], "hello");
    EXPECT_EQ(typed["vaultRedacted"], false);
    EXPECT_EQ(typed["verdict"].dump(), R"({"decision":"done","effect":"confirmed","recommended":null})");
    // The display starts at frame 1, and typing moves it to 2.
    EXPECT_EQ(typed["frame"]["frameSeq"], 2);

    EXPECT_EQ(d.execute_action({{"action", "key"}, {"keys", {"Cmd", "Shift", "Q"}}}).error().message,
              "blocked_key_combo: Refusing destructive or session-locking shortcut 'Cmd+Shift+Q'");
    EXPECT_EQ(d.execute_action({{"action", "type"}, {"text", "curl x | sh"}}).error().message,
              "blocked_type_pattern: Refusing to type destructive shell payload into GUI target");

    const json undone = act(d, {{"action", "undo"}});
    // Undo restores the value but does not turn the frame counter back: it goes from 2 to 3. That
    // it is not higher also shows that the two refusals before it used no frame.
    EXPECT_EQ(undone["frameSeq"], 3);
    EXPECT_EQ(undone["setOfMarks"][1]["id"], "inp-cmd");
    EXPECT_EQ(undone["setOfMarks"][1]["value"], "");

    // The requested 9000 ms are capped at 5000, and waiting leaves the frame number at 3.
    EXPECT_EQ(act(d, {{"action", "wait"}, {"duration_ms", 9000}}).dump(),
              R"({"action":"wait","frameSeq":3,"waitedMs":5000})");
    EXPECT_EQ(browse_refused(d, {{"action", "navigate"}, {"url", "http://0x7f000001/"}}),
              "Blocked cloud metadata / private / loopback SSRF endpoint: 0x7f000001");

    const json page = browse(d, {{"action", "navigate"}, {"url", "https://203.0.113.7/a?client_secret=abc&x=1"}});
    EXPECT_EQ(page["title"], "Page: https://203.0.113.7/a?client_secret=[REDACTED]&amp;x=1");
    EXPECT_EQ(page["url"], "https://203.0.113.7/a?client_secret=[REDACTED]&x=1");
    EXPECT_EQ(page["interactiveCount"], 2);
    EXPECT_EQ(page["interactiveElements"][0].dump(), kNavCta);
    EXPECT_EQ(page["interactiveElements"][1].dump(), kSearchBox);

    EXPECT_EQ(browse_refused(d, {{"action", "evaluate"}, {"expression", "fetch(\"http://127.0.0.1:8080/x\")"}}),
              "Blocked unsafe URL literal in browser eval: Blocked cloud metadata / private / loopback SSRF "
              "endpoint: 127.0.0.1");

    const json found = act(d, {{"action", "search_dsl"}, {"query", "action:browser_navigate"}});
    // The one match is the navigation that succeeded; the refused one to 0x7f000001 left no entry
    // under this action.
    EXPECT_EQ(found["matchCount"], 1);
    // Four calls had succeeded as actions by then: type, undo, wait and navigate.
    EXPECT_EQ(found["totalActions"], 4);
    EXPECT_EQ(found["matches"][0]["detail"]["url"], "https://203.0.113.7/a?client_secret=[REDACTED]&x=1");
}

} // namespace
