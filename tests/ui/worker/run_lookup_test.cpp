// ctest-labels: s10
// The model selection payload, run lookup by id and digest id, text pages and artifact pages.
#include <gtest/gtest.h>

#include "plumbing/sha256.hpp"
#include "ui/checked_reads/read_params.hpp"
#include "ui/checked_reads/run_lookup.hpp"

namespace {

using namespace dz::ui::checked_reads;
using nlohmann::json;

// Checks the helpers behind the worker's read answers: effort names folded to a fixed set, a run
// found by id or digest, and text cut into pages. The run and artifact tests use plain JSON
// records in a vector, oldest first. `build_artifact_run_response` joins the parts: it picks a
// run's text and returns it as a page with the same fields as `paginate_text_response`. Offsets
// and sizes are counted in bytes.
TEST(ModelSelection, NormalisesTheStoredEffort) {
    // Blanks and letter case are dropped before the whole word is looked up, so "medium-high" does
    // not pass as "medium" and ends at "default".
    const std::pair<const char*, const char*> rows[] = {
        {"  High ", "high"},    {"MAX", "xhigh"},           {"Minimal", "low"},
        {"Off", "none"},        {"med", "medium"},          {"disabled", "none"},
        {"extreme", "default"}, {"medium-high", "default"}, {"", "default"},
        {"default", "default"},
    };
    for (const auto& [stored, shown] : rows)
        EXPECT_EQ(normalize_reasoning_effort(stored), shown) << stored;
    // An unknown effort shows as "default", which is not among the offered options, and a negative
    // revision passes through unchanged.
    const json selection = build_model_selection("openai", "m", "x", -3);
    EXPECT_EQ(selection, (json{{"provider", "openai"},
                               {"model", "m"},
                               {"revision", -3},
                               {"reasoningEffort", "default"},
                               {"reasoningOptions", {"none", "low", "medium", "high", "xhigh"}},
                               {"busy", false},
                               {"blocked", nullptr}}));
    EXPECT_EQ(build_model_selection("p", "m", "", 0)["revision"], 0);
}

// The digest covers "id:position", with position 0 for the newest run. Of 25 runs, run_24 is at 0
// and run_5 at 19, the last one inside the window; run_4 at 20 is outside. A plain id has no such
// limit, so run_3 is still found.
TEST(RunLookup, FindsByIdThenByDigestOfTheNewestTwenty) {
    std::vector<json> runs;
    for (int i = 0; i < 25; ++i)
        runs.push_back(json{{"id", "run_" + std::to_string(i)}, {"text", i}});
    EXPECT_EQ(resolve_worker_run(runs, "run_3")->at("text"), 3);
    const std::string newest = dz::plumbing::sha256_hex("run_24:0");
    EXPECT_EQ(resolve_worker_run(runs, newest)->at("text"), 24);
    EXPECT_EQ(resolve_worker_run(runs, dz::plumbing::sha256_hex("run_5:19"))->at("text"), 5);
    EXPECT_FALSE(resolve_worker_run(runs, dz::plumbing::sha256_hex("run_4:20")))
        << "beyond the window";
    std::string upper = newest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(resolve_worker_run(runs, upper)) << "only lower-case digests match";
    EXPECT_FALSE(resolve_worker_run(runs, "run_99"));
    // A run without an id is hashed with an empty one. Being appended last, it takes position 0
    // and moves the earlier runs one further.
    runs.push_back(json{{"text", "no id"}});
    EXPECT_EQ(resolve_worker_run(runs, dz::plumbing::sha256_hex(":0"))->at("text"), "no id");
}

TEST(TextPages, BoundsFallOnCharactersAndAlwaysAdvance) {
    // An offset of 20 in a text of 10 bytes is pulled back to 10, giving an empty last page
    // instead of an error.
    const json past = paginate_text_response("0123456789", "x", 20, 5);
    EXPECT_EQ(past["offset"], 10);
    EXPECT_EQ(past["nextOffset"], 10);
    EXPECT_EQ(past["size"], 10);
    EXPECT_EQ(past["more"], false);
    EXPECT_EQ(past["text"], "");
    EXPECT_EQ(past["binary"], false);
    EXPECT_EQ(past["revision"], "x-" + dz::plumbing::sha256_hex("0123456789").substr(0, 12));

    const std::string text = "ab\xE2\x82\xAC"
                             "cd"; // the euro sign takes bytes 2..4
    // Offset 3 lies inside the sign, so the page starts at byte 2. One byte would not hold the
    // sign, so the page grows to byte 5; an empty page would leave the reader asking for the same
    // offset forever.
    const json inside = paginate_text_response(text, "x", 3, 1);
    EXPECT_EQ(inside["offset"], 2);
    EXPECT_EQ(inside["text"], "\xE2\x82\xAC");
    EXPECT_EQ(inside["nextOffset"], 5);
    EXPECT_EQ(inside["more"], true);
    // Byte 4 is inside the sign too, but "ab" already fits, so here the end moves back to 2.
    const json cut = paginate_text_response(text, "x", 0, 4);
    EXPECT_EQ(cut["text"], "ab");
    // Offset plus limit would wrap around in 64 bits; the page must still run to the end of the
    // text.
    const json huge = paginate_text_response(text, "x", 1, UINT64_MAX);
    EXPECT_EQ(huge["text"], "b\xE2\x82\xAC"
                            "cd");
    EXPECT_EQ(huge["more"], false);
}

TEST(ArtifactPages, ReadTheRunsTextWithItsLimits) {
    // The first key present decides, in the order response, error, text. Run "b" has a null
    // response, so its page is empty although an error is stored.
    const std::vector<json> runs = {
        json{{"id", "a"}, {"response", "Done."}, {"error", "e"}, {"text", "t"}},
        json{{"id", "b"}, {"response", nullptr}, {"error", "failed"}},
        json{{"id", "c"}, {"error", "failed"}, {"text", "t"}},
        json{{"id", "d"}, {"text", std::string(600000, 'x')}},
    };
    // No value comes back when the params name no run or are no object. An unknown run, as "zz"
    // below, still gives a page, with size 0.
    EXPECT_FALSE(build_artifact_run_response(runs, json{{"path", "README.md"}}));
    EXPECT_FALSE(build_artifact_run_response(runs, json::array()));
    const json first = *build_artifact_run_response(runs, json{{"run", "a"}, {"limit", 2}});
    EXPECT_EQ(first["text"], "Do");
    EXPECT_EQ(first["more"], true);
    EXPECT_EQ(first["revision"].get<std::string>().size(), std::string("artifact-").size() + 12);
    // A limit of 0 is raised to 1, so a page with text left moves forward.
    EXPECT_EQ((*build_artifact_run_response(runs, json{{"run", "a"}, {"limit", 0}}))["text"], "D");
    EXPECT_EQ((*build_artifact_run_response(runs, json{{"run", "a"}, {"offset", 2}}))["text"],
              "ne.");
    EXPECT_EQ((*build_artifact_run_response(runs, json{{"run", "b"}}))["text"], "")
        << "a null response decides";
    EXPECT_EQ((*build_artifact_run_response(runs, json{{"run", "c"}}))["text"], "failed");
    EXPECT_EQ((*build_artifact_run_response(runs, json{{"run", "zz"}}))["size"], 0);
    // Too large a limit is cut to `kReadPageMax`, while one of the wrong type falls back to
    // `kReadPageDefault`. The text is plain ASCII, so no page end is shifted.
    const json capped = *build_artifact_run_response(runs, json{{"run", "d"}, {"limit", 10000000}});
    EXPECT_EQ(capped["nextOffset"], kReadPageMax);
    EXPECT_EQ(
        (*build_artifact_run_response(runs, json{{"run", "d"}, {"limit", "9"}}))["nextOffset"],
        kReadPageDefault);
}

} // namespace
