// ctest-labels: s13
// The slash command dispatcher over an engine of fakes: recognition, the fixed texts, the
// argument rules of each command, the post-restore reset, and the empty family slots.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/slash_commands.hpp"
#include "core/turn_support.hpp"
#include "domain/skill_tree.hpp"
#include "domain/types/skill_types.hpp"
#include "plumbing/json/value.hpp"
#include "support/fakes/fake_tool_families.hpp"
#include "support/fakes/fake_workspace_file_tools.hpp"
#include "support/test_text.hpp"

namespace {

using dz::core::AgentEngine;
using dz::core::SessionStore;
using dz::core::SlashCommands;
using dz::domain::TurnReceipt;
using dz::domain::types::ExecutionPosture;
using dz::testing::FakeLlmProvider;
using dz::testing::FakeWorkspaceFileTools;
using dz::testing::TurnHarness;
using json = nlohmann::json;
using dz::testing::split_at_newlines;

// The timestamp is fixed, so two calls with the same arguments build equal receipts. The tests
// rely on that: they put one receipt in the store and compare a reply with the rendering of a
// second one. Snapshots that are not given stay empty.
TurnReceipt receipt(std::string turn_id, std::optional<std::string> before = std::nullopt,
                    std::optional<std::string> after = std::nullopt) {
    TurnReceipt r;
    r.turnId = std::move(turn_id);
    r.timestampMs = 1'700'000'000'000;
    r.snapshotBefore = std::move(before);
    r.snapshotAfter = std::move(after);
    return r;
}

// Each test gets a fresh fixture, so nothing carries over between tests. Within one test the
// fields are live: a test replaces or fills `h.store`, `files` and `families` first and then calls
// `make_engine`, which hands them to the engine. Tests that loop over cases swap in a new store
// for each case for that reason.
class Slash : public ::testing::Test {
protected:
    // Collects the services at the moment of the call, so a store, file tool or family pointer
    // that is swapped later does not belong to the engine returned here. Changes inside an object
    // that is already shared can still be seen from both sides.
    std::shared_ptr<AgentEngine> make_engine(
        dz::domain::types::AgentConfig config = TurnHarness::config()) {
        // The dispatcher is set on the harness before `turn_services()` gathers what the engine
        // gets; set afterwards, it would come too late for this engine.
        h.slash = std::make_shared<SlashCommands>(
            dz::core::SlashCommandServices{.workspace_revision = [](const std::filesystem::path&) {
                // A constant revision lets the `/health` test compare the field with a literal.
                return std::string("rev-of-ws");
            }});
        auto services = h.turn_services();
        services.tool_services.file_tools = files;
        // The callback captures `this` and returns a copy of `families`. The fixture therefore has
        // to outlive the engine, which holds because engines are locals of the test bodies.
        services.tool_services.tool_families = [this](dz::domain::interfaces::MemorySaver) {
            return families;
        };
        // Each engine gets a new provider, so `calls()` starts at zero and `provider` refers to
        // the newest engine. One scripted answer is enough, since a single instruction in these
        // tests goes on to the model.
        provider = std::make_shared<FakeLlmProvider>("openai",
                                                     std::vector{FakeLlmProvider::answer("model")});
        return AgentEngine::create(TurnHarness::kRoot, std::move(config), provider,
                                   std::move(services));
    }

    // The reply to an instruction through the turn entry; fails the test when the model was
    // asked.
    std::string say(AgentEngine& engine, std::string input) {
        // `input` is copied into the request instead of moved, because the failure messages below
        // still print it. Both checks are non-fatal, so the reply is returned even when one fails.
        dz::core::TurnRequest request;
        request.input = input;
        const auto out = engine.run_turn(std::move(request));
        EXPECT_TRUE(out.is_slash_command) << input;
        // The count covers the whole life of the engine's provider, not just this instruction.
        // Once an instruction has reached the model, later calls of `say` on that engine would
        // fail here.
        EXPECT_EQ(provider->calls(), 0u) << input;
        return out.response;
    }

    static std::size_t active_messages(AgentEngine& engine) {
        return dz::core::EngineLocks::with_session(
            engine, [](SessionStore& s) { return s.active_messages().size(); });
    }

    // Source of the default services. Tests reach through it to the fakes, above all `h.store`, to
    // plant data and errors and to read back what was called.
    TurnHarness h;
    // Kept here as well as in the engine, so a test can set or read `journal_calls` while the
    // engine is running.
    std::shared_ptr<FakeWorkspaceFileTools> files = std::make_shared<FakeWorkspaceFileTools>();
    // Empty by default, which is the state the tests of the unavailable families need. A test that
    // wants a family fills its slot before `make_engine`.
    dz::core::ToolFamilyServices families;
    // Null until `make_engine` has run, so `say` needs an engine made by this fixture.
    std::shared_ptr<FakeLlmProvider> provider;
};

// ---------------------------------------------------------------- recognition and texts

TEST(SlashRecognition, TrimsSplitsAtTheFirstWhiteSpaceAndLowersTheWordInAsciiOnly) {
    struct Case {
        std::string input;
        // No value means the input is not a slash command; `arguments` is then not compared.
        std::optional<std::string> word;
        std::string arguments;
    };
    // Worked through for the second row: the outer white space goes, the text splits after
    // `/HeLp`, the word is lowered to `/help`, and the rest is trimmed to `extra  words` with its
    // inner double space kept. Arguments keep their case, as `Plan` shows. The third row starts
    // with an ideographic space, so trimming is not limited to ASCII, although lowering is.
    const std::vector<Case> cases = {
        {"/help", "/help", ""},
        {"  /HeLp   extra  words \n", "/help", "extra  words"},
        {"\u3000/mode\tplan", "/mode", "plan"},
        {"/mode\u00A0Plan", "/mode", "Plan"}, // no-break space splits too
        {"/preview-request --json", "/preview-request", "--json"},
        {"/helpx", std::nullopt, ""},
        {"help", std::nullopt, ""},
        {"x /help", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"/", std::nullopt, ""},
        {"/\u00C9FFORT", std::nullopt, ""}, // non-ASCII letters are not lowered
    };
    for (const auto& c : cases) {
        const auto parsed = dz::core::parse_slash_command(c.input);
        // Fatal on purpose: once both sides agree and the parse gave a result, `*c.word` below is
        // known to hold a value.
        ASSERT_EQ(parsed.has_value(), c.word.has_value()) << c.input;
        if (!parsed) continue;
        EXPECT_EQ(parsed->word, *c.word) << c.input;
        EXPECT_EQ(parsed->arguments, c.arguments) << c.input;
    }
}

TEST(SlashRecognition, TheTableHas47DistinctLowerCaseWords) {
    // The set drops repeated words, so its size counts distinct ones. Adding a command to the
    // table means raising the number 47 here and in the test's name.
    const std::set<std::string_view> distinct(dz::core::kSlashCommandWords.begin(),
                                              dz::core::kSlashCommandWords.end());
    EXPECT_EQ(distinct.size(), 47u);
    for (const auto word : dz::core::kSlashCommandWords) {
        EXPECT_TRUE(word.starts_with('/')) << word;
        // Ties the table to the parser. The parser accepts lower-case words after lowering its
        // input, so a table entry with a capital letter could not be matched.
        EXPECT_TRUE(dz::core::parse_slash_command(word)) << word;
    }
}

TEST(SlashTexts, HelpQuickstartAndTourAreTheFixedLinesWithoutAFinalLineFeed) {
    const auto help = split_at_newlines(dz::core::slash_help_text());
    // The size check is fatal because fixed indexes follow, up to 32, the last of the 33 lines. A
    // line inserted into the help text shifts the later indexes as well as the count.
    ASSERT_EQ(help.size(), 33u);
    EXPECT_EQ(help[0], "Available slash commands:");
    EXPECT_EQ(help[4],
              "  /turn [inspect|undo]- Inspect latest turn receipt & KV-pin or undo last turn");
    EXPECT_EQ(help[13], "  /tools              - List core, unlocked (8-LRU), and deferred "
                        "built-in tools (31 total)");
    EXPECT_EQ(help[32], "  /health             - Runtime health, workspace revision, posture, and "
                        "queue diagnostics");
    const auto quick = split_at_newlines(dz::core::slash_quickstart_text());
    ASSERT_EQ(quick.size(), 10u);
    EXPECT_EQ(quick[5], "     /mode            - Cycle 5-stop posture (Ask -> Accept Edits -> Plan "
                        "-> Auto-Review -> Full Access)");
    EXPECT_EQ(dz::core::slash_tour_text(),
              "DOVOZAD-UDIZA Zero-Key Guided Tour:\n  Run `dovozad-udiza demo` to verify Arena "
              "Slab, VFS Sandbox, "
              "CAS Receipts, and Flight Suite offline.");
}

TEST_F(Slash, EveryWordRepliesWithoutAModelCallAndAnUnknownWordReachesTheModel) {
    auto engine = make_engine();
    // All words run on one engine and without arguments, so each must cope with the state its
    // predecessors left, such as a cleared session or a changed posture. The replies are not
    // compared; `say` checks that each was handled as a command.
    for (const auto word : dz::core::kSlashCommandWords) say(*engine, std::string(word));
    dz::core::TurnRequest request;
    request.input = "/helpx";
    // Calls `run_turn` directly, since `say` expects a slash command and no model call. It comes
    // last because it raises the call count that `say` requires to be zero.
    const auto out = engine->run_turn(std::move(request));
    EXPECT_FALSE(out.is_slash_command);
    EXPECT_EQ(provider->calls(), 1u);
}

// ---------------------------------------------------------------- history

TEST_F(Slash, RewindPicksASavePointAStoreSnapshotOrDropsAtLeastTwoMessages) {
    // `save_points` is how many snapshots the engine takes before the rewind. `reply_prefix` is
    // only the start of the reply, since what follows a successful rewind depends on the snapshot.
    struct Case {
        std::size_t save_points;
        std::string argument;
        std::string reply_prefix;
    };
    // A number that is the index of a save point picks it: with three save points, `2` is the
    // last, and `#`, `snap-` and `+` in front of it are stripped, even repeated. Otherwise a plain
    // number is a message count, raised to at least 2, so `5` drops five and `1` drops two. Text
    // starting with `snap-` or `snap_` that names no save point is looked up as a store snapshot.
    // Anything else, such as `-3`, `abc` or a number too large to hold, falls back to two
    // messages.
    const std::vector<Case> cases = {
        {0, "", "Truncated last 2 message(s) from active session."},
        {0, "1", "Truncated last 2 message(s) from active session."},
        {2, "1", "Rewound session and workspace to snapshot #1 ("},
        {3, "2", "Rewound session and workspace to snapshot #2 ("},
        {3, "#2", "Rewound session and workspace to snapshot #2 ("},
        {3, "snap-2", "Rewound session and workspace to snapshot #2 ("},
        {3, "##snap-snap-+2", "Rewound session and workspace to snapshot #2 ("},
        {3, "5", "Truncated last 5 message(s) from active session."},
        {3, "snap-5", "Snapshot 'snap-5' not found: gone"},
        {0, "snap_1_abc", "Snapshot 'snap_1_abc' not found: gone"},
        {0, "snap-", "Snapshot 'snap-' not found: gone"},
        {0, "snap", "Truncated last 2 message(s) from active session."},
        {0, "-3", "Truncated last 2 message(s) from active session."},
        {0, "99999999999999999999", "Truncated last 2 message(s) from active session."},
        {0, "abc", "Truncated last 2 message(s) from active session."},
    };
    for (const auto& c : cases) {
        // A new store for each case, because a `restore_error` set for one case would otherwise
        // make the next one fail. It must be in place before `make_engine` collects the services.
        h.store = std::make_shared<dz::testing::FakeWorkspaceStore>();
        auto engine = make_engine();
        // Save points are numbered from zero, so two of them are #0 and #1, and the argument `1`
        // names the newest.
        for (std::size_t i = 0; i < c.save_points; ++i) engine->create_snapshot_with_cas();
        // Only a store snapshot that is not there fails; save points restore theirs.
        if (c.reply_prefix.starts_with("Snapshot '")) h.store->restore_error = "gone";
        const auto reply = say(*engine, "/rewind " + c.argument);
        EXPECT_TRUE(reply.starts_with(c.reply_prefix)) << c.argument << " -> " << reply;
        // A rewind that restored files lists what the restore did, refs among it.
        if (c.reply_prefix.starts_with("Rewound")) {
            // The expected shape is the snapshot's description in parentheses, a full stop, and
            // then a JSON array of strings whose first entry starts with `[Restored] `.
            EXPECT_NE(reply.find("). [\"[Restored] "), std::string::npos) << reply;
            EXPECT_TRUE(reply.ends_with("\"]")) << reply;
        }
    }
}

TEST_F(Slash, UndoForceIsACaseSensitiveSubstringAndTurnLowersFirst) {
    struct Case {
        std::string instruction;
        bool forced;
    };
    // `/undo` searches its raw argument for `force`: `enforce` contains it and forces, while
    // `FORCE` does not. `/turn` lowers its argument before looking, so `UNDO FORCE` is both an
    // undo and a forced one.
    const std::vector<Case> cases = {
        {"/undo", false},
        {"/undo --force", true},
        {"/undo FORCE", false},
        {"/undo enforce", true},
        {"/turn undo", false},
        {"/turn UNDO FORCE", true},
        {"/turn undo --force", true},
    };
    for (const auto& c : cases) {
        h.store = std::make_shared<dz::testing::FakeWorkspaceStore>();
        h.store->receipts = {receipt("turn-1", "snap_a", "snap_b")};
        // The error and the actions are both planted, so the same store can refuse an unforced
        // undo and carry out a forced one. Only the flag decides which reply comes back.
        h.store->undo_error = "WouldBlock: a.txt changed since the turn";
        h.store->undo_actions = {"[Restored] a.txt"};
        auto engine = make_engine();
        const auto reply = say(*engine, c.instruction);
        // A blocked undo is logged too, so one entry is expected in every case. The entry's flag
        // shows what the dispatcher passed on, independently of the reply's wording.
        ASSERT_EQ(h.store->undo_log().size(), 1u) << c.instruction;
        EXPECT_EQ(h.store->undo_log()[0].force, c.forced) << c.instruction;
        if (c.forced) {
            EXPECT_NE(reply.find("\"restoredCount\""), std::string::npos) << reply;
        } else if (c.instruction.starts_with("/undo")) {
            // The same refusal looks different by command: `/undo` returns the report as JSON,
            // while `/turn undo` below turns it into a sentence.
            EXPECT_EQ(reply, R"({"errors":["WouldBlock: a.txt changed since the turn"],)"
                             R"("restoredCount":0,"wouldBlock":true})");
        } else {
            EXPECT_EQ(reply, "Turn undo blocked: WouldBlock: a.txt changed since the turn");
        }
    }
}

TEST_F(Slash, TurnWithoutAnUndoWordShowsTheLatestReceiptAndTheManifest) {
    h.store->receipts = {receipt("turn-7")};
    auto engine = make_engine();
    // Rendered once before the loop and compared after each instruction, so the test also requires
    // that showing a turn leaves the manifest unchanged.
    const std::string manifest = engine->context_inspector().render_request_manifest("");
    // The last two look like undo requests but are not: a tab after `undo` does not count as the
    // separating space, and `undone` is a different word. Both fall through to the inspection.
    for (const std::string instruction :
         {"/turn", "/turn inspect", "/turn undo\t--force", "/turn undone"}) {
        EXPECT_EQ(say(*engine, instruction),
                  receipt("turn-7").render_human_readable() + "\n\n" + manifest)
            << instruction;
    }
    // An undo taken by mistake would leave an entry here, even if its reply happened to look
    // right.
    EXPECT_TRUE(h.store->undo_log().empty());
}

TEST_F(Slash, ReceiptsChooseJsonAndLastByExactWords) {
    // This engine is made while the store holds no receipts. The store is filled afterwards and a
    // second engine is made for the remaining checks.
    auto empty = make_engine();
    EXPECT_EQ(say(*empty, "/receipts json"), "[]");
    EXPECT_EQ(say(*empty, "/receipts"), "No turn receipts recorded yet in this workspace.");

    h.store->receipts = {receipt("turn-1"), receipt("turn-2")};
    auto engine = make_engine();
    const auto newest = dz::domain::receipt_to_indented(receipt("turn-2"));
    EXPECT_EQ(say(*engine, "/receipts last json"), newest);
    // The options work with or without dashes and in either order.
    EXPECT_EQ(say(*engine, "/receipts --json --last"), newest);
    // `JSON` in capitals is not the exact word, so the readable form is given, newest receipt
    // first. The JSON list below keeps the store's order instead, oldest first.
    EXPECT_EQ(say(*engine, "/receipts JSON"), receipt("turn-2").render_human_readable() + "\n\n" +
                                                  receipt("turn-1").render_human_readable());
    EXPECT_EQ(say(*engine, "/receipts json"), dz::domain::receipts_to_indented(h.store->receipts));
}

TEST_F(Slash, SnapshotListsAndRestoreListsTheStoresManifests) {
    dz::domain::types::CasSnapshotManifest manifest;
    manifest.id = "snap_1_aa";
    manifest.label = "pre-turn";
    manifest.turn_number = 1;
    // The manifest is planted in the store only. `/snapshots` still reports none, because it lists
    // the engine's save points, while `/restore` without an argument lists what the store has.
    h.store->manifests = {manifest};
    auto engine = make_engine();
    EXPECT_EQ(say(*engine, "/snapshots"), "No snapshots recorded.");
    // The argument is not used as a label: the created snapshot gets a generated name starting
    // with `snapshot-frame-`. Only the prefix is compared because the rest varies.
    const auto created = say(*engine, "/snapshot ignored");
    EXPECT_TRUE(created.starts_with("Created snapshot #0 (snapshot-frame-")) << created;
    EXPECT_EQ(say(*engine, "/snapshots"), engine->save_points().render_list());
    EXPECT_EQ(say(*engine, "/restore"),
              R"({"availableCasSnapshots":[{"files":{},"id":"snap_1_aa","label":"pre-turn",)"
              R"("timestamp_ms":0,"turn_number":1}]})");
}

// What the post-restore reset empties, each observable from outside the engine.
struct WorkspaceMemory {
    std::size_t staged = 0;
    // The engine's own list of receipts, counted apart from the store's log below; a reset has to
    // empty both, or old receipts would come back from the other.
    std::size_t receipts = 0;
    std::size_t cache_entries = 0;
    std::size_t log = 0;
    // Unlike the other fields this one counts up: 0 means the journal was left alone and 1 that it
    // was cleared exactly once.
    int journal_clears = 0;
    // Member-wise equality lets one expectation compare all five values, so a partial reset shows
    // up as a mismatch.
    bool operator==(const WorkspaceMemory&) const = default;
};

TEST_F(Slash, FullRestoreEmptiesWhatDescribedTheWorkspaceAndAFailedOneKeepsIt) {
    // Adds one staged edit and one cached tool result. The receipts need no filling, as the two
    // planted in the store supply them.
    const auto fill = [&](AgentEngine& engine) {
        dz::core::EngineLocks::with_vfs(engine, [](dz::core::ISessionVfs& vfs) {
            vfs.stage_content("a.txt", "x", std::nullopt, 1);
        });
        engine.tool_registry()->with_execution_cache([](dz::core::ToolExecutionCache& cache) {
            cache.store("k", {"/ws/project/a.txt"}, json("cached"));
        });
    };
    const auto observe = [&](AgentEngine& engine) {
        WorkspaceMemory m;
        m.staged = dz::core::EngineLocks::with_vfs(
            engine, [](dz::core::ISessionVfs& v) { return v.export_staged().size(); });
        m.receipts = engine.receipts_snapshot().size();
        m.cache_entries = engine.tool_registry()->with_execution_cache(
            [](dz::core::ToolExecutionCache& c) { return c.entry_count(); });
        m.log = h.store->receipts.size();
        m.journal_clears = files->journal_calls->clears;
        return m;
    };
    // Both commands can restore a store snapshot, so both must pass through the same reset. They
    // differ only in the wording of their replies.
    for (const std::string instruction : {"/restore snap_1_aa", "/rewind snap_1_aa"}) {
        h.store = std::make_shared<dz::testing::FakeWorkspaceStore>();
        h.store->receipts = {receipt("turn-1"), receipt("turn-2")};
        // New file tools bring a new journal counter. Without them the clear from the first pass
        // would still be counted in the second.
        files = std::make_shared<FakeWorkspaceFileTools>();
        auto engine = make_engine();
        fill(*engine);
        h.store->restore_error = "Snapshot 'snap_1_aa' not found";
        const auto refused = say(*engine, instruction);
        // In field order: one staged file, two receipts, one cache entry, two log entries and no
        // journal clear, which is exactly the state after filling. A refused restore changed no
        // files, so what the engine knows about them still holds.
        EXPECT_EQ(observe(*engine), (WorkspaceMemory{1, 2, 1, 2, 0})) << refused;

        // The second attempt uses the same engine, which also shows that a refused restore does
        // not prevent a later one.
        h.store->restore_error.reset();
        const auto reply = say(*engine, instruction);
        EXPECT_EQ(observe(*engine), (WorkspaceMemory{0, 0, 0, 0, 1})) << reply;
        if (instruction.starts_with("/restore")) {
            EXPECT_EQ(refused, "CAS snapshot restore error: Snapshot 'snap_1_aa' not found");
            EXPECT_EQ(reply, "{\n  \"restored\": [\n    \"[Restored] snap_1_aa\"\n  ]\n}");
        } else {
            // The phrase appears twice because `/rewind` puts its own `not found` message in front
            // of the store's error, and the planted error has the same wording.
            EXPECT_EQ(refused, "Snapshot 'snap_1_aa' not found: Snapshot 'snap_1_aa' not found");
            EXPECT_EQ(reply,
                      "Restored workspace CAS snapshot snap_1_aa: [\"[Restored] snap_1_aa\"]");
        }
        // Repeats the check through the commands a user would type, so the emptied state is
        // visible there and not only through the accessors.
        EXPECT_EQ(say(*engine, "/receipts"), "No turn receipts recorded yet in this workspace.");
        EXPECT_EQ(say(*engine, "/vfs"), R"({"count":0,"staged":[]})");
    }
}

TEST_F(Slash, ClearLeavesTheSystemPromptAndCompactReportsItsStatistics) {
    auto config = TurnHarness::config();
    config.system_prompt = "You are the system.";
    auto engine = make_engine(config);
    // Without a user message the session would hold just the system prompt, and clearing it could
    // not be told apart from doing nothing.
    dz::core::EngineLocks::with_session(*engine, [](SessionStore& s) {
        s.add_message(
            dz::domain::types::ChatMessage::make(dz::domain::types::ChatRole::User, "hi"));
    });
    // Taken before the clear, because the test needs the old key to show that a cleared session
    // gets a new one.
    const auto key = engine->session_cache_key();
    EXPECT_EQ(say(*engine, "/clear"), "Session cleared and arena reset to offset 0.");
    EXPECT_NE(engine->session_cache_key(), key);
    dz::core::EngineLocks::with_session(*engine, [](SessionStore& s) {
        ASSERT_EQ(s.active_messages().size(), 1u);
        EXPECT_EQ(s.active_messages()[0].content, "You are the system.");
    });
    // The clear also leaves a pending reason with the prefix tracker. An absent reason reads as an
    // empty string, which fails the comparison.
    EXPECT_EQ(dz::core::EngineLocks::with_prefix_tracker(*engine,
                                                         [](dz::domain::PrefixStabilityTracker& t) {
                                                             return t.pending_reason.value_or("");
                                                         }),
              "session_clear");
    const auto stats = say(*engine, "/compact");
    EXPECT_TRUE(stats.starts_with("{\"compacted\":")) << stats;
    EXPECT_NE(stats.find(",\"checkpoint_id\":"), std::string::npos) << stats;
}

TEST_F(Slash, DiffAndCommitOfStagedEditsThatGiveNoDiff) {
    auto engine = make_engine();
    // Nothing staged, no turn snapshots: the journal's session diff.
    EXPECT_EQ(say(*engine, "/diff"), "{\n  \"totalFilesChanged\": 0,\n  \"unifiedDiff\": \"\"\n}");
    // Staged directly through the VFS, without a disk behind it. That is why the commit below
    // fails, and why the entry gives no diff.
    dz::core::EngineLocks::with_vfs(*engine, [](dz::core::ISessionVfs& vfs) {
        vfs.stage_content("a.txt", "x", std::nullopt, 1);
    });
    // A staged entry without a diff gives the empty reply, not the session diff.
    EXPECT_EQ(say(*engine, "/diff"), "");
    EXPECT_EQ(say(*engine, "/commit"), "VFS commit failed: This VFS has no disk to commit to");
    // Discarding comes last because the two commands before it need the staged entry. The `/vfs`
    // reply then shows that the list is empty.
    EXPECT_EQ(say(*engine, "/discard"), "Discarded all staged VFS changes.");
    EXPECT_EQ(say(*engine, "/vfs"), R"({"count":0,"staged":[]})");
}

// ---------------------------------------------------------------- settings and reports

TEST_F(Slash, ModeShowsStepsSetsAndRefuses) {
    // The steps build on each other and start from the configured Accept Edits. `NEXT` moves to
    // Plan, the refused `nextx` leaves it there, `Full_Access` jumps to the last stop, and `step`
    // wraps round from there to Ask. Reordering the lines changes the expected texts.
    auto engine = make_engine();
    EXPECT_EQ(say(*engine, "/mode"), "Active posture: Accept Edits (accept_edits) \u2014 "
                                     "sandbox=WorkspaceWrite { allow_network: true } "
                                     "(cycle with `/mode next`)");
    EXPECT_EQ(say(*engine, "/posture NEXT"),
              "Stepped posture -> Plan (plan) [KV-cache tool schemas remain pinned]");
    EXPECT_EQ(say(*engine, "/mode nextx"), "Unknown posture. Valid stops: ask | accept-edits | "
                                           "plan | auto-review | full-access | next");
    EXPECT_EQ(engine->current_posture(), ExecutionPosture::Plan);
    // A stop may be written with an underscore and in any case, while the refusal above lists it
    // with a hyphen.
    EXPECT_EQ(say(*engine, "/mode Full_Access"),
              "Switched posture to: Full Access (full_access) \u2014 sandbox=Unrestricted");
    EXPECT_EQ(say(*engine, "/mode step"),
              "Stepped posture -> Ask (ask) [KV-cache tool schemas remain pinned]");
}

TEST_F(Slash, StatsCountsTokensPerMessageAndReadsTheCounters) {
    auto config = TurnHarness::config();
    // Forty bytes make the arithmetic easy to follow: 40 / 4 = 10 tokens, plus 4 for the message,
    // gives the 14 in the first reply. The same 40 bytes appear as the arena's allocation.
    config.system_prompt = std::string(40, 's');
    auto engine = make_engine(config);
    // Set after the engine was made, which works because the counter object is shared with it. It
    // comes back as `journalMutations`.
    files->journal_calls->transactions = 3;
    // One stored key looked up once gives one hit, and two lookups of an absent key give two
    // misses. The values differ so that swapped counters would be noticed.
    engine->tool_registry()->with_execution_cache([](dz::core::ToolExecutionCache& cache) {
        cache.store("k", {}, json(1));
        (void)cache.lookup("k");
        (void)cache.lookup("missing");
        (void)cache.lookup("missing");
    });
    EXPECT_EQ(
        say(*engine, "/stats"),
        R"({"arenaAllocatedBytes":40,"arenaCapacityBytes":16777216,"arenaResets":0,"cacheHits":1,)"
        R"("cacheMisses":2,"journalMutations":3,"memories":0,"messages":1,)"
        R"("posture":"accept_edits",)"
        R"("tokens":14,"transcript":1,"turnReceipts":0,"vfsStaged":0})");
    // Lengths that are not multiples of four show that each part is rounded up on its own: 5 bytes
    // of content count as 2 and 9 bytes of name as 3.
    dz::core::EngineLocks::with_session(*engine, [](SessionStore& s) {
        auto message =
            dz::domain::types::ChatMessage::make(dz::domain::types::ChatRole::Assistant, "12345");
        dz::domain::types::ToolCall call;
        call.name = "view_file"; // 9 bytes: 3
        call.arguments = R"({"path":"a"})"; // 12 bytes: 3
        message.tool_calls = std::vector{call};
        s.add_message(std::move(message));
    });
    const auto stats = dz::plumbing::json::parse_value(say(*engine, "/stats"));
    ASSERT_TRUE(stats);
    // The first message keeps its 14. The second adds 2 for its content and 4 for the message,
    // then 3 for the call's name, 3 for its arguments and 8 for the call itself, so the total is
    // 34.
    EXPECT_EQ((*stats)["tokens"], 14 + (2 + 4) + (3 + 3 + 8));
}

TEST_F(Slash, MemoryProfileHealthAndDoctor) {
    auto engine = make_engine();
    EXPECT_EQ(say(*engine, "/memory"), "Memory store is empty.");
    // With a query the reply is a JSON array even when nothing matches; only the bare command
    // answers with a sentence.
    EXPECT_EQ(say(*engine, "/memory nothing"), "[]");
    // The word `list` is matched by exact case, so `LIST` is taken for the name of a profile.
    EXPECT_EQ(say(*engine, "/profile LIST"), "Unknown agent profile 'LIST'");
    const auto listed = dz::plumbing::json::parse_value(say(*engine, "/profiles list"));
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->contains("activeProfile") && listed->contains("availableProfiles"));
    const auto health = dz::plumbing::json::parse_value(say(*engine, "/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["workspaceRevision"], "rev-of-ws");
    EXPECT_EQ((*health)["status"], "ok");
    EXPECT_EQ((*health)["posture"], "accept_edits");
    // The display and skill tree slots are empty in this engine, and their fields are reported as
    // null instead of being left out. The prefix label is asked of the engine, so the test does
    // not depend on its value.
    EXPECT_EQ(
        say(*engine, "/doctor"),
        "{\n  \"casSnapshots\": 0,\n  \"displayHealth\": null,\n  \"posture\": \"accept_edits\",\n"
        "  \"prefixStatus\": \"" +
            engine->prefix_status_label() +
            "\",\n  \"skillNodeCount\": null,\n  \"skillTreeAcyclic\": null\n}");
}

TEST_F(Slash, ModelsListsAtMost15MatchesInIdOrderOrTheProvidersNewest) {
    auto engine = make_engine();
    // Gives a null value when the reply is not JSON, so the checks that follow fail normally
    // instead of reading an empty result.
    const auto rows = [&](std::string instruction) {
        const auto reply = dz::plumbing::json::parse_value(say(*engine, std::move(instruction)));
        EXPECT_TRUE(reply);
        return reply ? (*reply)["models"] : json();
    };
    // The filter ignores case: `GPT` is typed, yet the ids found contain `gpt`. An empty result is
    // fatal, since the loop below would then pass without checking anything.
    const auto matching = rows("/models GPT");
    ASSERT_FALSE(matching.empty());
    EXPECT_LE(matching.size(), 15u);
    for (std::size_t i = 0; i < matching.size(); ++i) {
        EXPECT_NE(matching[i]["id"].get<std::string>().find("gpt"), std::string::npos);
        if (i > 0) {
            // Strictly less, so the check covers duplicates as well as order.
            EXPECT_LT(matching[i - 1]["id"].get<std::string>(),
                      matching[i]["id"].get<std::string>());
        }
    }
    // `Refresh` is a keyword in any case, not a filter; taken as a filter it would have to match
    // model ids.
    EXPECT_EQ(rows("/models Refresh"), rows("/models"));
    EXPECT_LE(rows("/models").size(), 10u);
}

TEST_F(Slash, PassThroughCommandsReturnTheEnginesTexts) {
    auto engine = make_engine();
    // The expected texts come from the engine's own renderers, so this test pins the forwarding of
    // the argument and not the wording, which may change freely.
    EXPECT_EQ(say(*engine, "/tools"), engine->context_inspector().render_tools_status());
    EXPECT_EQ(say(*engine, "/context json"), engine->context_inspector().render_hud("json"));
    EXPECT_EQ(say(*engine, "/prompt prefix"), engine->context_inspector().render_prompt("prefix"));
    EXPECT_EQ(say(*engine, "/effort high"), "Reasoning effort set to 'high' for subsequent turns.");
    // The bare command stands for the action `list`.
    EXPECT_EQ(say(*engine, "/providers"),
              engine->provider_switcher().inspect_or_switch_provider("list"));
}

// ---------------------------------------------------------------- families

TEST_F(Slash, EmptyFamilySlotsSaySoAndCiRunsTheGate) {
    auto engine = make_engine();
    // With every slot empty, the browser and vision commands give the display's message too, with
    // or without an argument.
    for (const std::string instruction : {"/computer", "/computer observe", "/spatial",
                                          "/spatial #ok", "/browser", "/vision", "/vision a.png"}) {
        EXPECT_EQ(say(*engine, instruction), "The virtual display is not available in this build.")
            << instruction;
    }
    for (const std::string instruction : {"/soul", "/forge", "/forge new skill"}) {
        EXPECT_EQ(say(*engine, instruction), "The skill tree is not available in this build.")
            << instruction;
    }
    EXPECT_EQ(say(*engine, "/diridu"), "The swarm classifier is not available in this build.");
    // The skills are the discovered ones merged with the built-in ones.
    const auto skills = dz::plumbing::json::parse_value(say(*engine, "/skills"));
    ASSERT_TRUE(skills);
    // A missing skill tree gives a null field, while the workspace skills beside it are still
    // listed.
    EXPECT_EQ((*skills)["skillTreeDag"], nullptr);
    // The expected list is rebuilt through the same skills service and root directory, so it
    // follows the built-in skills when they change.
    EXPECT_EQ((*skills)["workspaceSkills"],
              dz::domain::types::skill_manifests_to_value(
                  h.skills->merge_builtin_skills(h.skills->discover(TurnHarness::kRoot))));
    EXPECT_TRUE(say(*engine, "/daz").starts_with("{\n  \"passed\": true,\n  \"gate\": "));
    // One recorded policy shows that `/daz` really ran the gate, and that none of the commands
    // before it did.
    EXPECT_EQ(h.ci_runner->policies.size(), 1u);
}

TEST_F(Slash, FilledSlotsAnswerThroughTheirServices) {
    families.display = std::make_shared<dz::testing::FakeVirtualDisplay>();
    families.swarm_classifier = std::make_shared<dz::testing::FakeSwarmClassifier>();
    // Kept in a variable of its concrete type, because the test later reads the recorded requests,
    // which are asked of the fake itself.
    auto vision = std::make_shared<dz::testing::FakeVisionAndDom>();
    families.vision = vision;
    auto engine = make_engine();
    EXPECT_EQ(say(*engine, "/computer"),
              "{\n  \"display\": {\n    \"action\": \"capture\"\n  }\n}");
    // The argument reaches the display unchanged, capital letter and second word included; only a
    // missing argument is replaced, by `capture`.
    EXPECT_EQ(say(*engine, "/computer Capture now"),
              "{\n  \"display\": {\n    \"action\": \"Capture now\"\n  }\n}");
    // The reports need the orchestrator and its store, which this registry lacks.
    EXPECT_EQ(say(*engine, "/computer observe"),
              "The computer-use orchestrator is not available in this build.");
    EXPECT_EQ(say(*engine, "/computer patterns"),
              "The behavioural knowledge store is not available in this build.");
    EXPECT_EQ(say(*engine, "/browser"),
              "{\n  \"browser\": {\n    \"action\": \"snapshot\"\n  }\n}");
    // An argument turns the browser's default `snapshot` into `navigate`, with the argument as the
    // URL.
    EXPECT_EQ(say(*engine, "/browser http://127.0.0.1:1/"),
              "{\n  \"browser\": {\n    \"action\": \"navigate\",\n    \"url\": "
              "\"http://127.0.0.1:1/\"\n  }\n}");
    EXPECT_EQ(say(*engine, "/vision"), "{\n  \"format\": \"svg\"\n}");
    // Fatal, since the checks below read the first request. They pin the default size and title
    // used when `/vision` has no argument.
    ASSERT_EQ(vision->svg_requests().size(), 1u);
    EXPECT_EQ(vision->svg_requests()[0].width, 800u);
    EXPECT_EQ(vision->svg_requests()[0].height, 600u);
    EXPECT_EQ(vision->svg_requests()[0].title, "DOVOZAD-UDIZA Vision");
    const auto swarm = say(*engine, "/swarm");
    // The two words are aliases, so their whole replies must be equal.
    EXPECT_EQ(swarm, say(*engine, "/diridu"));
    const auto plan = dz::plumbing::json::parse_value(swarm);
    ASSERT_TRUE(plan);
    // Without an argument the command supplies a default objective. The strategy is an explicit
    // null.
    EXPECT_EQ((*plan)["objective"], "Audit, harden, and verify workspace architecture");
    EXPECT_EQ((*plan)["maxSpecialists"], 5);
    EXPECT_EQ((*plan)["strategy"], nullptr);
}

TEST_F(Slash, SoulShowsTheActiveSoulAndTheCompetenciesOfTheSkillTree) {
    // The test keeps its own pointer to the catalog the engine uses, so the reply can be compared
    // with the live scores.
    auto tree = std::make_shared<dz::domain::SkillTreeCatalog>();
    families.skill_tree = tree;
    auto engine = make_engine();
    const std::string reply = say(*engine, "/soul");
    EXPECT_TRUE(reply.starts_with("{\n  \"activeSoul\": {\n    \"alignment\": ")) << reply;
    EXPECT_EQ(say(*engine, "/soul ignored words"), reply);
    const auto soul = dz::plumbing::json::parse_value(reply);
    ASSERT_TRUE(soul);
    EXPECT_EQ((*soul)["activeSoul"], dz::domain::types::soul_document_to_value(
                                         dz::domain::SkillTreeCatalog::default_soul()));
    // The comparison above takes both sides from the same default soul and would follow any change
    // to it. This literal does not, so a change that alters the hash has to be made here too.
    EXPECT_EQ((*soul)["activeSoul"]["integrity_hash"], "8976b926");
    const json scores = (*soul)["competencies"];
    // The loop below goes over the catalog's names only; the fixed count is what catches an extra
    // name in the reply.
    ASSERT_EQ(scores.size(), 4u);
    for (const auto& [name, score] : tree->competencies()) EXPECT_EQ(scores[name], score) << name;
}

TEST_F(Slash, ForgeUpsertsANodeFromThePromptAndReportsFailuresWithoutChangingTheTree) {
    auto tree = std::make_shared<dz::domain::SkillTreeCatalog>();
    families.skill_tree = tree;
    auto engine = make_engine();
    // Taken before any forging, so the later counts are relative and do not depend on how many
    // nodes are built in.
    const std::size_t builtins = tree->skill_count();
    // Reads the score through `/soul` instead of from the catalog, so it shows what the command
    // reports after each change.
    const auto competency = [&] {
        const auto soul = dz::plumbing::json::parse_value(say(*engine, "/soul"));
        EXPECT_TRUE(soul);
        return soul ? (*soul)["competencies"]["architecturalVirelancy"] : json();
    };
    const json before = competency();

    struct Case {
        std::string instruction;
        std::string id;
        std::string name;
    };
    // The id is the trimmed prompt in lower case with a hyphen for the space, and the name keeps
    // the prompt's own spelling. An empty prompt gets a default for both.
    const std::vector<Case> cases = {
        {"/forge", "riveruvu-custom-operator", "riveruvu-custom-operator"},
        {"/FORGE   Deploy Pipeline  ", "deploy-pipeline", "Deploy Pipeline"},
        // The same prompt again replaces the node instead of adding one.
        {"/forge Deploy Pipeline", "deploy-pipeline", "Deploy Pipeline"},
    };
    for (const auto& c : cases) {
        const std::string reply = say(*engine, c.instruction);
        EXPECT_TRUE(reply.starts_with("{\n  \"markdown\": ")) << reply;
        const auto forged = dz::plumbing::json::parse_value(reply);
        ASSERT_TRUE(forged) << c.instruction;
        EXPECT_EQ((*forged)["status"], "forged") << c.instruction;
        EXPECT_EQ((*forged)["skill"]["id"], c.id) << c.instruction;
        EXPECT_EQ((*forged)["skill"]["name"], c.name) << c.instruction;
        const auto* node = tree->find_node(c.id);
        ASSERT_NE(node, nullptr) << c.instruction;
        // Compares the stored node with the one in the reply, so the command cannot report one
        // skill and store another.
        EXPECT_EQ(dz::domain::types::skill_tree_node_to_value(*node), (*forged)["skill"]);
    }
    // Three forgings but two distinct ids, since the third replaced the node of the second.
    EXPECT_EQ(tree->skill_count(), builtins + 2);
    // /soul shows the scores as the forging left them (a forged node's mastery of 90 equals the
    // built-ins' mean, so the score itself stays).
    const json after = competency();
    EXPECT_EQ(after, before);
    EXPECT_EQ(after, tree->competencies().at("architecturalVirelancy"));

    // A prompt that slugs to the default prerequisite would depend on itself.
    EXPECT_EQ(say(*engine, "/forge Ruzedozev Virelancy"),
              "Skill forge error: Skill 'ruzedozev-virelancy' cannot list itself as a "
              "prerequisite.");
    // The count and the score are checked again after the refusal, because a node inserted before
    // its prerequisites were validated would show up here.
    EXPECT_EQ(tree->skill_count(), builtins + 2);
    EXPECT_EQ(competency(), after);
}

} // namespace
