// ctest-labels: s02
#include <string>

#include <gtest/gtest.h>

#include "domain/types/account_types.hpp"
#include "plumbing/json/codec.hpp"

namespace dz_json = dz::plumbing::json;
using dz::domain::types::ChatGptAccountCredentials;
using dz::domain::types::ChatGptAccountStoreData;

namespace {

std::string store_read_error(std::string_view text) {
    auto r = dz_json::read_record<ChatGptAccountStoreData>(text);
    return r ? std::string("ok") : r.error().what();
}

TEST(ChatGptAccountRecords, WritesKeysInOrderAndLeavesAbsentOptionalsOut) {
    ChatGptAccountStoreData data;
    data.version = 7;
    data.active_id = "a1";
    ChatGptAccountCredentials full{"a1", "Work", "w@x.io", "plus", "acct-1", "at", "rt", "it", 10, 20, true, 30};
    ChatGptAccountCredentials bare;
    bare.id = "a2";
    bare.label = "ChatGPT Account";
    bare.access_token = "at2";
    data.accounts = {full, bare};
    EXPECT_EQ(dz_json::to_indented(data),
              "{\n"
              "  \"version\": 7,\n"
              "  \"activeId\": \"a1\",\n"
              "  \"autoSwitch\": true,\n"
              "  \"accounts\": [\n"
              "    {\n"
              "      \"id\": \"a1\",\n"
              "      \"label\": \"Work\",\n"
              "      \"email\": \"w@x.io\",\n"
              "      \"planType\": \"plus\",\n"
              "      \"accountId\": \"acct-1\",\n"
              "      \"accessToken\": \"at\",\n"
              "      \"refreshToken\": \"rt\",\n"
              "      \"idToken\": \"it\",\n"
              "      \"expiresAtMs\": 10,\n"
              "      \"limitedUntilMs\": 20,\n"
              "      \"limitEstimated\": true,\n"
              "      \"updatedAtMs\": 30\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"a2\",\n"
              "      \"label\": \"ChatGPT Account\",\n"
              "      \"accessToken\": \"at2\",\n"
              "      \"limitEstimated\": false,\n"
              "      \"updatedAtMs\": 0\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(dz_json::to_indented(ChatGptAccountStoreData{}),
              "{\n  \"version\": 1,\n  \"autoSwitch\": true,\n  \"accounts\": []\n}");
    auto back = dz_json::read_record<ChatGptAccountStoreData>(dz_json::to_indented(data));
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, data);
}

TEST(ChatGptAccountRecords, ReadsDefaultsNullsAndUnknownKeys) {
    auto data = dz_json::read_record<ChatGptAccountStoreData>(
        R"({"version":3,"extra":{"x":[1]},"activeId":null,"accounts":[{"id":"a","label":"L","accessToken":"t","email":null,"more":1}]})");
    ASSERT_TRUE(data) << data.error().what();
    EXPECT_EQ(data->version, 3u);
    EXPECT_FALSE(data->active_id);
    EXPECT_TRUE(data->auto_switch);
    ASSERT_EQ(data->accounts.size(), 1u);
    EXPECT_FALSE(data->accounts[0].email);
    EXPECT_FALSE(data->accounts[0].limit_estimated);
    EXPECT_EQ(data->accounts[0].updated_at_ms, 0u);
}

TEST(ChatGptAccountRecords, ReadingErrorsNameTheField) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"accounts":[]})", "missing field `version` at line 1 column 15"},
        {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
        {R"({"version":1,"accounts":[{"id":"a","label":"L"}]})", "missing field `accessToken` at line 1 column 47"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":1,"accounts":[{"id":"a","label":null,"accessToken":"t"}]})",
         "invalid type: null, expected a string at line 1 column 47"},
        {R"({"version":1} {})", "trailing characters at line 1 column 15"},
        {R"("x")", "invalid type: string \"x\", expected struct ChatGptAccountStoreData at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(store_read_error(c.text), c.error) << c.text;
}

TEST(ChatGptAccountRecords, ArrayFormsFillLaterFieldsWithDefaults) {
    auto store = dz_json::read_record<ChatGptAccountStoreData>("[4]");
    ASSERT_TRUE(store) << store.error().what();
    EXPECT_EQ(store->version, 4u);
    EXPECT_TRUE(store->auto_switch);

    auto account = dz_json::read_record<ChatGptAccountCredentials>(R"(["a","L",null,"pro",null,"tok"])");
    ASSERT_TRUE(account) << account.error().what();
    EXPECT_EQ(account->plan_type, "pro");
    EXPECT_EQ(account->access_token, "tok");
    EXPECT_FALSE(account->refresh_token);

    EXPECT_EQ(store_read_error("[]"), "invalid length 0, expected struct ChatGptAccountStoreData with 4 elements at line 1 column 2");
    auto short_account = dz_json::read_record<ChatGptAccountCredentials>(R"(["a","L"])");
    ASSERT_FALSE(short_account);
    EXPECT_EQ(short_account.error().what(),
              "invalid length 2, expected struct ChatGptAccountCredentials with 12 elements at line 1 column 9");
}

TEST(ChatGptAccountRecords, SummariesCutTextsAndJudgeLimitsAtNow) {
    ChatGptAccountStoreData data;
    data.active_id = "b";
    ChatGptAccountCredentials a;
    a.id = "a";
    a.label = std::string(150, 'x');
    a.plan_type = std::string(40, 'p');
    a.access_token = "t";
    a.limited_until_ms = 1000;  // expired at now 1000
    a.limit_estimated = true;
    a.refresh_token = "";
    ChatGptAccountCredentials b = a;
    b.id = "b";
    b.label = "B\xC3\xA9";
    b.plan_type.reset();
    b.limited_until_ms = 1001;
    b.refresh_token = "r";
    data.accounts = {a, b};
    for (int i = 0; i < 20; ++i) data.accounts.push_back(a);

    const auto s = ChatGptAccountStoreData::summaries(data, 1000);
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s[0].label, std::string(100, 'x'));
    EXPECT_EQ(s[0].plan_type, std::string(32, 'p'));
    EXPECT_FALSE(s[0].active);
    EXPECT_FALSE(s[0].limited);
    EXPECT_FALSE(s[0].limited_until);
    EXPECT_TRUE(s[0].limit_estimated);
    EXPECT_FALSE(s[0].can_refresh);
    EXPECT_EQ(s[1].label, "B\xC3\xA9");
    EXPECT_TRUE(s[1].active);
    EXPECT_TRUE(s[1].limited);
    EXPECT_EQ(s[1].limited_until, 1001u);
    EXPECT_TRUE(s[1].can_refresh);
}

TEST(ChatGptAccountRecords, ActiveAccountFallsBackToTheFirst) {
    ChatGptAccountStoreData data;
    EXPECT_EQ(data.active_account(), nullptr);
    ChatGptAccountCredentials a;
    a.id = "a";
    ChatGptAccountCredentials b;
    b.id = "b";
    data.accounts = {a, b};
    EXPECT_EQ(data.active_account()->id, "a");
    data.active_id = "b";
    EXPECT_EQ(data.active_account()->id, "b");
    data.active_id = "gone";
    EXPECT_EQ(data.active_account()->id, "a");
}

} // namespace
