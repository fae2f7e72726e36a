// ctest-labels: s10
// The `activity` line written straight from an activity's values against the value-tree form.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/worker/activity_line.hpp"
#include "ui/worker/run_records.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::ActivityMetadata;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using nlohmann::json;

struct LineCase {
    std::string name;
    ProgressEvent event;
};

ProgressEvent base_event(std::string id, std::string message) {
    ProgressEvent e;
    e.activity_id = std::move(id);
    e.message = std::move(message);
    e.sequence = 7;
    e.timestamp = 1'800'000'000'123;
    e.phase = ProgressPhase::Tool;
    e.status = ProgressStatus::Started;
    return e;
}

std::vector<LineCase> line_cases() {
    std::vector<LineCase> cases;
    cases.push_back({"bare", base_event("a", "working")});
    {
        auto e = base_event("tool-1", "Caf\u00e9 \u65e5\u672c \U0001F600 done");
        e.detail = "d\u00e9tail";
        e.elapsed_ms = 1234;
        cases.push_back({"unicode", e});
    }
    {
        auto e = base_event("q\"uote\\back", "line\nnext\ttab \x01\x1f end \"q\" \\ /");
        e.detail = std::string("nul\0byte", 8);
        cases.push_back({"escapes", e});
    }
    {
        auto e = base_event("bad\xff", "cut \xe6\x97 and \xc3\x28 lone \x80");
        e.detail = "\xed\xa0\x80 surrogate";
        ActivityMetadata m;
        m.files = std::vector<std::string>{"ok.txt", "bad\xfe.txt"};
        m.preview_kind = "diff\xc0";
        m.preview_text = "+\xf5x";
        e.metadata = m;
        cases.push_back({"invalid_utf8", e});
    }
    {
        auto e = base_event("all", "Running write_file");
        e.sequence = 0;
        e.status = ProgressStatus::Deferred;
        e.phase = ProgressPhase::Deferred;
        e.elapsed_ms = 0;
        ActivityMetadata m;
        m.scope = "turn";
        m.source = "tool_runner";
        m.item_type = "file_change";
        m.files = std::vector<std::string>{"src/a.cpp", "docs/\u00fcber.md"};
        m.lines_added = 12;
        m.lines_removed = 3;
        m.attempt = 2;
        m.completed_steps = 1;
        m.total_steps = 4;
        m.preview_kind = "diff";
        m.preview_text = "@@ -1 +1 @@\n-old\n+new \"x\"\n";
        m.preview_limited = true;
        e.metadata = m;
        cases.push_back({"all_members", e});
    }
    {
        auto e = base_event("partial", "half");
        ActivityMetadata m;
        m.scope = "Turn";
        m.lines_removed = 9;
        m.files = std::vector<std::string>{};
        m.preview_kind = "text"; // no text: no preview
        e.metadata = m;
        cases.push_back({"absent_optionals", e});
    }
    {
        auto e = base_event("capture", "Snapshotting 12,000 of 20,000 files\u2026");
        e.phase = ProgressPhase::Planning;
        ActivityMetadata m;
        m.scope = "snapshot";
        m.source = "engine";
        m.completed_steps = 12'000;
        m.total_steps = 20'000;
        e.metadata = m;
        cases.push_back({"capture_counts", e});
    }
    {
        auto e = base_event("p", "preview only");
        ActivityMetadata m;
        m.preview_kind = "text";
        m.preview_text = "";
        e.metadata = m;
        cases.push_back({"empty_preview", e});
    }
    {
        auto e =
            base_event("secret", "export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz0123456789");
        e.detail = "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789";
        e.phase = ProgressPhase::Verifying;
        e.status = ProgressStatus::Failed;
        e.timestamp = 0;
        e.elapsed_ms = 99'999'999'999'999'999;
        cases.push_back({"redacted_and_large", e});
    }
    return cases;
}

// What the worker wrote before the direct writer: the frame as a value tree, then rendered.
std::string tree_line(const WalkthroughActivity& activity, std::string_view workspace,
                      std::string_view session, std::string_view run, std::uint64_t seq) {
    json payload = walkthrough_activity_json(activity);
    payload["run"] = run;
    json event = run_event("activity", workspace, session, std::move(payload), run);
    event["seq"] = seq;
    return render_jsonl_line(event) + "\n";
}

class ActivityLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ActivityLine, TheDirectLineHasTheTreesBytes) {
    const ProgressEvent& e = GetParam().event;
    for (const auto started : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{3}}) {
        const WalkthroughActivity activity = walkthrough_activity(e, started);
        struct Frame {
            std::string workspace, session, run;
        };
        for (const Frame& f :
             {Frame{"ws-1", "sess-1", "run_1_1"}, Frame{"/w/\u00e9 \"x\"", "s\xff", "run\n\xc3"}}) {
            const ActivityLineParts parts(f.workspace, f.session, f.run);
            for (const std::uint64_t seq :
                 {std::uint64_t{1}, std::uint64_t{18'446'744'073'709'551'615u}}) {
                const std::string direct =
                    parts.head(activity) + std::to_string(seq) + parts.tail();
                EXPECT_EQ(direct, tree_line(activity, f.workspace, f.session, f.run, seq));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ActivityLine, ::testing::ValuesIn(line_cases()),
                         [](const ::testing::TestParamInfo<LineCase>& p) { return p.param.name; });

TEST(ActivityLineListener, WritesTheTreeFormsLinesInSeqOrder) {
    std::vector<std::string> written;
    auto out = WorkerStdout::with_sink([&written](std::string_view line) {
        written.emplace_back(line);
        return true;
    });
    auto counter = make_event_seq_counter();
    counter->store(40);
    auto listener = make_run_progress_listener(
        RunListenerTarget{out, counter, "ws", "sess", "run_9_1", "s1", true},
        std::make_shared<RunActivities>());
    const auto cases = line_cases();
    for (const auto& c : cases) (*listener)(c.event);
    // The second report of an id keeps the first one's start.
    auto again = cases[1].event;
    again.sequence = 50;
    again.status = ProgressStatus::Completed;
    (*listener)(again);

    ASSERT_EQ(written.size(), cases.size() + 1);
    RunActivities reference;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& e = i < cases.size() ? cases[i].event : again;
        json payload = reference.record(e);
        payload["run"] = "run_9_1";
        json event = run_event("activity", "ws", "sess", std::move(payload), "run_9_1");
        event["seq"] = 41 + i;
        EXPECT_EQ(written[i], render_jsonl_line(event) + "\n") << i;
    }
    EXPECT_EQ(json::parse(written.back())["payload"]["startedSequence"], 7);
}

} // namespace
