// ctest-labels: s01 s15
#include <string>

#include <gtest/gtest.h>

#include "domain/types/computer_use_types.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using namespace dz::domain::types;

DisplayStateSnapshot sample_state() {
    UiElement run{"btn-run", 3, "button", "Run", "", {-10, 20, 80, 24}, true, false};
    UiElement name{"txt-name", 4, "textbox", "Name \"quoted\"", "zivi", {0, 0, 100, 20}, true, true};
    VirtualWindow main{"win-main", "Main", "Editor", {0, 0, 1280, 800}, true, 1, "https://example.test/",
                       "<p>hi</p>", {run, name}};
    VirtualWindow other{"win-2", "Other", "Browser", {10, 10, 300, 200}, false, 0, "", "", {}};
    return DisplayStateSnapshot{{main, other}, {5, -6}, "win-main", "Editor", {0, 120}};
}

TEST(DisplayStateRecord, WriteReadWriteIsIdentical) {
    const auto text = display_state_to_compact(sample_state());
    auto back = read_display_state(text);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, sample_state());
    EXPECT_EQ(display_state_to_compact(*back), text);
    EXPECT_NE(text.find(R"("bounds":[-10,20,80,24])"), std::string::npos);
    EXPECT_EQ(text.substr(0, 2), "[[");
}

TEST(DisplayStateRecord, WindowAsNineElementArrayReadsLikeTheObject) {
    auto s = read_display_state(
        R"([[["w","T","A",[0,0,1,1],true,2,"u","h",[["e",1,"button","L","",[1,2,3,4],true,false]]]],[0,0],"w","A",[0,0]])");
    ASSERT_TRUE(s) << s.error().what();
    ASSERT_EQ(s->windows.size(), 1u);
    EXPECT_EQ(s->windows[0].z_order, 2u);
    EXPECT_EQ(s->windows[0].elements[0].bounds, (Rect{1, 2, 3, 4}));
}

TEST(DisplayStateRecord, UnknownWindowMemberIsSkipped) {
    auto s = read_display_state(
        R"([[{"id":"w","extra":{"a":[1,{}]},"title":"T","app":"A","bounds":[0,0,1,1],"focused":false,"z_order":0,"url":"","html":"","elements":[]}],[0,0],"w","A",[0,0]])");
    ASSERT_TRUE(s) << s.error().what();
    EXPECT_EQ(s->windows[0].title, "T");
}

TEST(DisplayStateRecord, ReadFailures) {
    const std::string tail = R"(,[0,0],"w","A",[0,0]])";
    const std::string win_head = R"([[{"id":"w","title":"T","app":"A","bounds":[0,0,1,1],"focused":false,"z_order":0,)";
    auto element = [&](const std::string& e) {
        return win_head + R"("url":"","html":"","elements":[)" + e + "]}]" + tail;
    };
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"([[],[0,0],"w","A"])", "invalid length 4, expected a tuple of size 5 at line 1 column 18"},
        {R"([[],[0,0],"w","A",[0,0],1])", "trailing characters at line 1 column 25"},
        {R"({"windows":[]})", "invalid type: map, expected a tuple of size 5 at line 1 column 1"},
        {R"([{},[0,0],"w","A",[0,0]])", "invalid type: map, expected a sequence at line 1 column 2"},
        {R"([[7],[0,0],"w","A",[0,0]])", "invalid type: integer `7`, expected struct VirtualWindow at line 1 column 3"},
        {win_head + R"("url":"","elements":[]}])" + tail, "missing field `html` at line 1 column 104"},
        {R"([[{"id":"w","app":"A","bounds":[0,0,1,1],"focused":false,"z_order":0,"html":"","elements":[]}])" + tail,
         "missing field `title` at line 1 column 93"},
        {R"([[["w","T","A",[0,0,1,1],true,2,"u","h"]],[0,0],"w","A",[0,0]])",
         "invalid length 8, expected struct VirtualWindow with 9 elements at line 1 column 40"},
        {element(R"({"id":"e","somId":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 132"},
        {element(R"(["e",1,"r","l","v",[1.5,0,0,0],true,true])"),
         "invalid type: floating point `1.5`, expected i32 at line 1 column 135"},
        {element(R"(["e",1,"r","l","v",[1,2,3],true,true])"),
         "invalid length 3, expected an array of length 4 at line 1 column 138"},
        {element(R"(["e",1,"r","l","v",[1,2,3,4],true])"),
         "invalid length 7, expected struct UiElement with 8 elements at line 1 column 146"},
        {element("5"), "invalid type: integer `5`, expected struct UiElement at line 1 column 113"},
        {R"([[],[0],"w","A",[0,0]])", "invalid length 1, expected an array of length 2 at line 1 column 7"},
        {R"([[],[0,0],3,"A",[0,0]])", "invalid type: integer `3`, expected a string at line 1 column 11"},
        {R"([[{"id":"a","id":"b"}],[0,0],"w","A",[0,0]])", "duplicate field `id` at line 1 column 16"},
    };
    for (const auto& c : cases) {
        auto s = read_display_state(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().what(), c.message) << c.text;
    }
}

TEST(DisplayStateRecord, NegativeBoundsAreKept) {
    auto s = read_display_state(
        R"([[["w","T","A",[-5,-6,7,8],true,0,"","",[]]],[-1,-2],"w","A",[-3,4]])");
    ASSERT_TRUE(s) << s.error().what();
    EXPECT_EQ(s->windows[0].bounds, (Rect{-5, -6, 7, 8}));
    EXPECT_EQ(display_state_to_compact(*s),
              R"([[{"id":"w","title":"T","app":"A","bounds":[-5,-6,7,8],"focused":true,"z_order":0,"url":"","html":"","elements":[]}],[-1,-2],"w","A",[-3,4]])");
}

TEST(UiElementValue, KeysInByteOrderAndMemberAdded) {
    UiElement e{"btn", 1, "button", "Go", "", {1, 2, 3, 4}, true, false};
    nlohmann::json obs = nlohmann::json::object();
    obs["ok"] = true;
    add_elements_member(obs, {e});
    EXPECT_EQ(dz_json::to_compact(obs),
              R"({"elements":[{"bounds":[1,2,3,4],"enabled":true,"focused":false,"id":"btn","label":"Go","role":"button","somId":1,"value":""}],"ok":true})");
}

TEST(ConsultationValue, SinglesWidenAndAbsentValuesAreNull) {
    SwarmConsultation c;
    c.consultation_id = "c1";
    c.recommended_action = "click";
    c.confidence = 0.6f;
    c.risk_level = RiskLevel::Critical;
    c.specialist_insights = {{"critic", "looks fine", std::numeric_limits<float>::quiet_NaN(), "dom"}};
    EXPECT_EQ(dz_json::to_compact(swarm_consultation_to_value(c)),
              R"({"confidence":0.6000000238418579,"consultation_id":"c1","recommended_action":"click",)"
              R"("recommended_payload":null,"recommended_target_id":null,"recovery_recommendation":null,)"
              R"("requires_human_confirmation":false,"risk_level":"Critical",)"
              R"("specialist_insights":[{"confidence":null,"finding":"looks fine","provenance":"dom","specialist_role":"critic"}]})");
}

TEST(BehavioralValues, PatternsAndProcedures) {
    BehavioralPattern p{"p1", "Safari", "modal", "close", "keyboard", 3, 1, 0.5f, 7, 1700000000000};
    BehavioralProcedure q{"q1", "Mail", "send", {"open", "type", "send"}, 0.75, 9};
    EXPECT_EQ(dz_json::to_compact(behavioral_patterns_to_value({p})),
              R"([{"affordance":"close","app_pattern":"Safari","confidence":0.5,"failure_count":1,)"
              R"("last_verified_ms":1700000000000,"pattern_id":"p1","provenance_epoch":7,)"
              R"("recommended_modality":"keyboard","success_count":3,"ui_trigger":"modal"}])");
    EXPECT_EQ(dz_json::to_compact(behavioral_procedures_to_value({q})),
              R"([{"app":"Mail","created_epoch":9,"goal":"send","procedure_id":"q1","steps":["open","type","send"],"success_rate":0.75}])");
    EXPECT_EQ(dz_json::to_compact(behavioral_procedures_to_value({})), "[]");
}

} // namespace
