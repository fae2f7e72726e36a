// ctest-labels: s10
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "ui/worker/numeric_request_id.hpp"
#include "ui/worker/worker_request.hpp"

namespace {

using dz::ui::worker::build_worker_request;
using nlohmann::json;

// One table row: `line` is parsed and turned into a request with "ws-own" and "sess-own" as the
// fallbacks, and the other fields are what that request must hold.
struct RequestCase {
    std::string line;
    std::string id, workspace, session, method;
    // A frame without a `params` member passes itself whole as the params, and compact text sorts
    // its keys: `{"workspace":"w2","method":5}` is expected as `{"method":5,"workspace":"w2"}`.
    std::string params;  // compact JSON
    bool current;
};

// `type` stands in for the method only when `method` is absent. A `method` that is present but
// null or a number gives "tick", even beside `"type":"ping"`. An empty workspace falls back just
// as a missing one does.
TEST(WorkerRequest, MissingAndOddMembersAreDefaulted) {
    const std::vector<RequestCase> cases = {
        {R"({"v":1,"kind":"request","id":"a","method":"hello","params":{}})", "a", "ws-own", "sess-own", "hello", "{}", true},
        {R"({"method":"hello"})", "req_0", "ws-own", "sess-own", "hello", R"({"method":"hello"})", false},
        // A numeric id travels as its marked text, so that the answer carries the number.
        {R"({"id":7,"workspace":"","session":"s9","method":"x","params":[1]})", "\xEF\xBF\xBF" "7", "ws-own", "s9", "x", "[1]", false},
        {R"({"workspace":"w2","method":5})", "req_0", "w2", "sess-own", "tick", R"({"method":5,"workspace":"w2"})", false},
        {R"({"type":"ping"})", "req_0", "ws-own", "sess-own", "ping", R"({"type":"ping"})", false},
        {R"({"method":null,"type":"ping"})", "req_0", "ws-own", "sess-own", "tick", R"({"method":null,"type":"ping"})", false},
        {R"("hi")", "req_0", "ws-own", "sess-own", "tick", R"("hi")", false},
        {R"([1,2])", "req_0", "ws-own", "sess-own", "tick", "[1,2]", false},
        {R"({"kind":"request","params":"p"})", "req_0", "ws-own", "sess-own", "tick", R"("p")", true},
    };
    for (const auto& c : cases) {
        auto frame = dz::plumbing::json::parse_value(c.line);
        // Fatal on failure, because the frame is dereferenced on the next line.
        ASSERT_TRUE(frame) << c.line;
        const auto request = build_worker_request(*frame, "ws-own", "sess-own");
        EXPECT_EQ(request.id, c.id) << c.line;
        EXPECT_EQ(request.workspace, c.workspace) << c.line;
        EXPECT_EQ(request.session, c.session) << c.line;
        EXPECT_EQ(request.method, c.method) << c.line;
        EXPECT_EQ(dz::plumbing::json::to_compact(request.params), c.params) << c.line;
        EXPECT_EQ(request.current_shape, c.current) << c.line;
        EXPECT_EQ(request.frame, *frame) << c.line;
    }
}

TEST(WorkerRequest, NumericIdsComeBackAsTheSameNumber) {
    using dz::ui::worker::numeric_request_id_text;
    using dz::ui::worker::numeric_request_id_value;
    // Covers zero, a negative, a fraction and the largest unsigned 64-bit integer, which a double
    // cannot hold exactly.
    for (const json& number : {json(0), json(7), json(-3), json(2.5), json(18446744073709551615ull)}) {
        const auto text = numeric_request_id_text(number);
        EXPECT_EQ(numeric_request_id_value(text), number) << text;
    }
    // Only the marker followed by a JSON number reads back as a number. A plain "7" stays a text
    // id, and the marker before `x` or before a quoted "7" gives no value.
    for (const std::string text : {"7", "req_0", "\xEF\xBF\xBF" "x", "\xEF\xBF\xBF" "\"7\""}) {
        EXPECT_FALSE(numeric_request_id_value(text)) << text;
    }
}

} // namespace
