// ctest-labels: s01
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/messages.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/codec.hpp"

namespace {

using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::extract_text_tool_calls;
using dz::domain::types::ToolCall;
namespace dz_json = dz::plumbing::json;

// Takes a fixed timestamp so that the JSON can be compared byte for byte. The optional tool fields
// stay unset, and tests that need them fill them in afterwards.
ChatMessage message_at(ChatRole role, std::string content, std::uint64_t timestamp) {
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    m.timestamp = timestamp;
    return m;
}

// Optional fields that are unset leave no key at all, rather than a null.
TEST(ChatMessageJson, BareMessageWritesOnlyRoleContentAndTimestamp) {
    EXPECT_EQ(dz_json::to_compact(message_at(ChatRole::User, "hi", 1700000000123)),
              R"({"role":"user","content":"hi","timestamp":1700000000123})");
}

TEST(ChatMessageJson, RolesWriteTheirLowerCaseTexts) {
    EXPECT_EQ(dz_json::enum_text(ChatRole::System), "system");
    EXPECT_EQ(dz_json::enum_text(ChatRole::User), "user");
    EXPECT_EQ(dz_json::enum_text(ChatRole::Assistant), "assistant");
    EXPECT_EQ(dz_json::enum_text(ChatRole::Tool), "tool");
}

TEST(ChatMessageJson, ToolFieldsComeInDeclarationOrderWithArgumentsAsAString) {
    // The expected text fixes details that a change of serializer could easily disturb. The
    // spelling is mixed, with "toolCallId" beside "tool_calls", and the timestamp comes last. The
    // arguments are a JSON text inside a string, so their quotes are escaped. The signature sits
    // beside "function", not inside it, and the first call, which has none, omits the key.
    ChatMessage m = message_at(ChatRole::Assistant, "", 5);
    m.tool_call_id = "call_9";
    m.name = "view_file";
    m.tool_calls = std::vector<ToolCall>{
        ToolCall{"call_1", "function", "view_file", R"({"path":"a.rs"})", std::nullopt},
        ToolCall{"call_2", "function", "grep_search", "{}", std::string("sig==")},
    };
    EXPECT_EQ(dz_json::to_compact(m),
              R"({"role":"assistant","content":"","toolCallId":"call_9","name":"view_file","tool_calls":[)"
              R"({"id":"call_1","type":"function","function":{"name":"view_file","arguments":"{\"path\":\"a.rs\"}"}},)"
              R"({"id":"call_2","type":"function","function":{"name":"grep_search","arguments":"{}"},)"
              R"("thoughtSignature":"sig=="}],"timestamp":5})");
}

TEST(ChatMessageJson, EmptyToolCallListIsWrittenAsEmptyArray) {
    ChatMessage m = message_at(ChatRole::Assistant, "done", 7);
    // A list that is present but empty must stay distinct from an unset one: this writes
    // "tool_calls":[], while the bare message above has no such key.
    m.tool_calls = std::vector<ToolCall>{};
    EXPECT_EQ(dz_json::to_compact(m), R"({"role":"assistant","content":"done","tool_calls":[],"timestamp":7})");
}

TEST(ChatMessageJson, ReadsBackWhatItWrites) {
    // The quotes and the line break make the round trip depend on escaping and unescaping as well
    // as on the field names.
    ChatMessage m = message_at(ChatRole::Tool, "result \"quoted\"\n", 42);
    m.tool_call_id = "call_1";
    m.tool_calls = std::vector<ToolCall>{ToolCall{"call_1", "function", "run", "[1]", std::string("s")}};
    auto back = dz_json::read_record<ChatMessage>(dz_json::to_compact(m));
    // Stops the test on a failed read, because the dereference below needs a value.
    ASSERT_TRUE(back.has_value()) << back.error().what();
    EXPECT_EQ(*back, m);
}

TEST(ChatMessageJson, ToolCallReaderRefusesARepeatedKeyInsideFunction) {
    // The repeated key is inside the nested "function" object, so the duplicate check has to cover
    // that level as well as the outer one. Neither "a" nor "b" is silently chosen.
    auto read = dz_json::read_record<ToolCall>(
        R"({"id":"c","type":"function","function":{"name":"a","name":"b","arguments":"{}"}})");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "duplicate field `name`");
}

TEST(ChatMessageConstruction, StampsTheCurrentTimeAndLeavesToolFieldsAbsent) {
    // The two clock readings enclose both constructions, so the stamps can be checked as a range
    // without replacing the clock.
    const auto before = dz::plumbing::now_epoch_ms();
    const auto user = ChatMessage::make(ChatRole::User, "hello");
    const auto system = ChatMessage::system("You are helpful.");
    const auto after = dz::plumbing::now_epoch_ms();

    EXPECT_EQ(user.role, ChatRole::User);
    EXPECT_EQ(user.content, "hello");
    EXPECT_EQ(system.role, ChatRole::System);
    EXPECT_EQ(system.content, "You are helpful.");
    for (const auto* m : {&user, &system}) {
        EXPECT_GE(m->timestamp, before);
        EXPECT_LE(m->timestamp, after);
        EXPECT_FALSE(m->tool_call_id.has_value());
        EXPECT_FALSE(m->name.has_value());
        EXPECT_FALSE(m->tool_calls.has_value());
    }
}

// ---------------------------------------------------------------- tagged tool calls

struct Expected {
    std::string id;
    std::string name;
    std::string arguments;
};

// Reduces each call to the three fields that differ between cases. The fields that must be the
// same for every recovered call are checked here, so each table row covers them without repeating
// them.
std::vector<Expected> summarise(const std::vector<ToolCall>& calls) {
    std::vector<Expected> out;
    for (const auto& c : calls) {
        // A non-fatal check is needed here: the fatal ASSERT forms return without a value and do
        // not compile in a function that returns one.
        EXPECT_EQ(c.type, "function");
        EXPECT_FALSE(c.thought_signature.has_value());
        out.push_back({c.id, c.name, c.arguments});
    }
    return out;
}

// Comparing two vectors of Expected needs this operator. Argument-dependent lookup finds it
// because it shares the unnamed namespace with the type.
bool operator==(const Expected& a, const Expected& b) {
    return a.id == b.id && a.name == b.name && a.arguments == b.arguments;
}

// GoogleTest finds this through the argument's namespace and uses it in failure messages. Without
// it, a mismatch would be shown as raw bytes.
void PrintTo(const Expected& e, std::ostream* os) { *os << "{" << e.id << ", " << e.name << ", " << e.arguments << "}"; }

struct TaggedCase {
    // Becomes the last part of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* label;
    std::string text;
    // Empty when nothing in the text qualifies. Malformed tags are skipped without an error.
    std::vector<Expected> calls;
};

// Carries no state of its own. It binds the table row type, so that each row runs and is reported
// as a separate test.
class TaggedToolCalls : public ::testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedToolCalls, RecoversOnlyWellFormedCalls) {
    EXPECT_EQ(summarise(extract_text_tool_calls(GetParam().text)), GetParam().calls);
}

// A key that is present wins over its alternative even if its value is useless: "name":7 drops the
// call although "tool" is usable, and "arguments":null yields the text null although "args" holds
// an object. Without either arguments key the result is {}. Text arguments pass through unchanged,
// while other values are written as compact JSON. A body ends at the first closing tag, so a
// nested opening tag becomes part of the body and spoils its JSON. Ids number the calls produced,
// so a skipped tag leaves no gap.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaggedToolCalls,
    ::testing::Values(
        TaggedCase{"no_tags", "plain answer with {\"name\":\"x\"}", {}},
        TaggedCase{"two_calls",
                   "First <tool_call>{\"name\":\"view_file\",\"arguments\":{\"path\":\"a\"}}</tool_call> then "
                   "<tool_call> {\"name\":\"list_dir\",\"arguments\":\"{\\\"path\\\":\\\".\\\"}\"} </tool_call>",
                   {{"txt_call_1", "view_file", R"({"path":"a"})"}, {"txt_call_2", "list_dir", R"({"path":"."})"}}},
        TaggedCase{"ids_count_only_produced_calls",
                   "<tool_call>{\"arguments\":{}}</tool_call><tool_call>{\"name\":\"a\"}</tool_call>"
                   "<tool_call>{\"name\":\"b\"}</tool_call>",
                   {{"txt_call_1", "a", "{}"}, {"txt_call_2", "b", "{}"}}},
        TaggedCase{"tool_and_args_keys", "<tool_call>{\"tool\":\"run\",\"args\":{\"cmd\":\"ls\"}}</tool_call>",
                   {{"txt_call_1", "run", R"({"cmd":"ls"})"}}},
        TaggedCase{"name_key_wins_even_when_unusable", "<tool_call>{\"name\":7,\"tool\":\"run\"}</tool_call>", {}},
        TaggedCase{"empty_name", "<tool_call>{\"name\":\"\",\"tool\":\"run\"}</tool_call>", {}},
        TaggedCase{"arguments_key_wins_over_args",
                   "<tool_call>{\"name\":\"a\",\"arguments\":null,\"args\":{\"x\":1}}</tool_call>",
                   {{"txt_call_1", "a", "null"}}},
        TaggedCase{"object_arguments_written_compactly_with_sorted_keys",
                   "<tool_call>{\"name\":\"a\",\"arguments\":{ \"z\": [1, 2.5], \"b\": true }}</tool_call>",
                   {{"txt_call_1", "a", R"({"b":true,"z":[1,2.5]})"}}},
        TaggedCase{"non_object_arguments",
                   "<tool_call>{\"name\":\"a\",\"args\":[1,\"x\"]}</tool_call>"
                   "<tool_call>{\"name\":\"b\",\"args\":3}</tool_call>"
                   "<tool_call>{\"name\":\"c\",\"args\":false}</tool_call>",
                   {{"txt_call_1", "a", R"([1,"x"])"}, {"txt_call_2", "b", "3"}, {"txt_call_3", "c", "false"}}},
        TaggedCase{"text_arguments_kept_unchanged", "<tool_call>{\"name\":\"a\",\"arguments\":\"not json {\"}</tool_call>",
                   {{"txt_call_1", "a", "not json {"}}},
        TaggedCase{"invalid_json_body", "<tool_call>{name: a}</tool_call><tool_call>{\"name\":\"b\"}</tool_call>",
                   {{"txt_call_1", "b", "{}"}}},
        TaggedCase{"trailing_characters_after_body", "<tool_call>{\"name\":\"a\"} extra</tool_call>", {}},
        TaggedCase{"non_object_and_empty_object",
                   "<tool_call>[\"a\"]</tool_call><tool_call>{}</tool_call><tool_call>\"a\"</tool_call>", {}},
        TaggedCase{"unterminated_last_tag",
                   "<tool_call>{\"name\":\"a\"}</tool_call><tool_call>{\"name\":\"b\"}", {{"txt_call_1", "a", "{}"}}},
        TaggedCase{"nested_open_tag_ends_at_first_close",
                   "<tool_call><tool_call>{\"name\":\"a\"}</tool_call>{\"name\":\"b\"}</tool_call>", {}},
        TaggedCase{"unicode_white_space_around_body",
                   "<tool_call>\xC2\xA0\n{\"name\":\"a\"}\xE3\x80\x80</tool_call>", {{"txt_call_1", "a", "{}"}}},
        TaggedCase{"other_keys_ignored",
                   "<tool_call>{\"id\":\"mine\",\"type\":\"x\",\"name\":\"a\",\"extra\":1}</tool_call>",
                   {{"txt_call_1", "a", "{}"}}}),
    [](const auto& row) { return std::string(row.param.label); });

} // namespace
