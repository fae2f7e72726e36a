// ctest-labels: s02
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/codec.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;
using dz::domain::types::ChatGptAccountCredentials;
using dz::domain::types::ChatGptAccountStoreData;
using dz::infrastructure::CodexAccountStore;
namespace codex_oauth = dz::infrastructure::codex_oauth;
using nlohmann::json;
using dz::testing::mode_of;

namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

ChatGptAccountCredentials account(std::string id, std::string label = "ChatGPT Account") {
    ChatGptAccountCredentials c;
    c.id = std::move(id);
    c.label = std::move(label);
    c.access_token = "at-" + c.id;
    return c;
}

class CodexAccountStoreTest : public ::testing::Test {
protected:
    dz::testing::TempDir dir;
    fs::path path = dir.path() / "state" / ".vaveviv" / "accounts.json";
    CodexAccountStore store{path, CodexAccountStore::Options{{}, [] { return kNow; }, {}}};

    void put(const ChatGptAccountStoreData& data) {
        auto saved = store.save_accounts_store(data);
        ASSERT_TRUE(saved) << saved.error().message;
    }
    ChatGptAccountStoreData load() {
        auto data = store.try_load_accounts_store();
        EXPECT_TRUE(data) << data.error().message;
        return data ? *data : ChatGptAccountStoreData{};
    }
    std::string file_text() { return dir.read(fs::relative(path, dir.path()).string()); }
    void write_raw(const std::string& text) { dir.write(fs::relative(path, dir.path()).string(), text); }

    // Every account operation that changes the store, with an argument that would work.
    std::vector<dz::Result<json>> every_mutation() {
        return {store.switch_account("a"), store.rename_account("a", "n"), store.remove_account("a"),
                store.sign_out(false),     store.sign_out(true),            store.clear_limit("a"),
                store.set_auto_switch(false)};
    }
};

TEST_F(CodexAccountStoreTest, MissingFileIsAnEmptyStoreAndNothingIsCreatedByReading) {
    EXPECT_EQ(store.rpc_snapshot(), json::parse(R"({"accounts":[],"autoSwitch":true,"saved":false})"));
    EXPECT_FALSE(store.has_active_account());
    EXPECT_EQ(store.active_access_token(), std::nullopt);
    EXPECT_EQ(store.active_account_id(), std::nullopt);
    EXPECT_FALSE(fs::exists(path.parent_path()));

    auto off = store.set_auto_switch(false);
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_EQ((*off)["autoSwitch"], false);
    EXPECT_TRUE(fs::exists(path));
    fs::remove(path);
    auto out = store.sign_out(false);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(file_text(), "{\n  \"version\": 1,\n  \"autoSwitch\": true,\n  \"accounts\": []\n}");
}

TEST_F(CodexAccountStoreTest, UnreadableAndCorruptFilesFailEveryMutationAndStayUntouched) {
    struct Case {
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"{\"version\":1,\"accounts\":[{\"id\":\"\xff\"}]}", "Failed reading accounts store: "},
        {R"({"accounts":[]})", "Corrupt accounts store: missing field `version` at line 1 column 15"},
        {R"({"version":1,"version":2})", "Corrupt accounts store: duplicate field `version` at line 1 column 22"},
    };
    for (const auto& c : cases) {
        write_raw(c.content);
        for (const auto& result : every_mutation()) {
            ASSERT_FALSE(result) << c.content;
            EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
        }
        EXPECT_EQ(file_text(), c.content);
        EXPECT_EQ(store.rpc_snapshot(), json::parse(R"({"accounts":[],"autoSwitch":true,"saved":false})"));
        EXPECT_FALSE(store.has_active_account());
        store.record_rate_limit(std::nullopt);
        EXPECT_EQ(file_text(), c.content);
    }
}

TEST_F(CodexAccountStoreTest, AFolderInPlaceOfTheFileIsAReadError) {
    fs::create_directories(path);
    auto result = store.set_auto_switch(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed reading accounts store: Is a directory");
}

TEST_F(CodexAccountStoreTest, VersionReadIsWrittenBack) {
    write_raw(R"({"version":7,"accounts":[]})");
    ASSERT_TRUE(store.set_auto_switch(false));
    EXPECT_EQ(file_text(), "{\n  \"version\": 7,\n  \"autoSwitch\": false,\n  \"accounts\": []\n}");
}

TEST_F(CodexAccountStoreTest, SavesAre0600IndentedAndMakeNewFolders0700) {
    fs::create_directories(dir.path() / "state");
    fs::permissions(dir.path() / "state", fs::perms(0755));
    ChatGptAccountStoreData data;
    data.active_id = "a";
    auto a = account("a");
    a.email = "a@x.io";
    data.accounts = {a};
    put(data);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "state"), 0755u);
    EXPECT_EQ(file_text(),
              "{\n  \"version\": 1,\n  \"activeId\": \"a\",\n  \"autoSwitch\": true,\n  \"accounts\": [\n    {\n"
              "      \"id\": \"a\",\n      \"label\": \"ChatGPT Account\",\n      \"email\": \"a@x.io\",\n"
              "      \"accessToken\": \"at-a\",\n      \"limitEstimated\": false,\n      \"updatedAtMs\": 0\n    }\n  ]\n}");
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(CodexAccountStoreTest, WriteFailuresKeepThePreviousFileAndLeaveNoTemporary) {
    ChatGptAccountStoreData data;
    data.accounts = {account("a")};
    put(data);
    const std::string before = file_text();
    struct Case {
        dz::plumbing::AtomicWriteStep step;
        std::string error;
    };
    const Case cases[] = {
        {dz::plumbing::AtomicWriteStep::CreateTemp, "Failed to write accounts file: Input/output error"},
        {dz::plumbing::AtomicWriteStep::Write, "Failed to write accounts file: Input/output error"},
        {dz::plumbing::AtomicWriteStep::Rename, "Failed to persist accounts file: Input/output error"},
    };
    for (const auto& c : cases) {
        dz::plumbing::ScopedAtomicWriteFault fault(c.step);
        auto result = store.set_auto_switch(false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_EQ(file_text(), before);
    }
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(CodexAccountStoreTest, AFileWhereTheFolderBelongsFailsToCreateTheFolder) {
    dir.write("state", "not a folder");
    ChatGptAccountStoreData data;
    auto saved = store.save_accounts_store(data);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to create accounts dir: Not a directory");
}

TEST_F(CodexAccountStoreTest, AnActiveIdNamingNoAccountUsesTheFirstForRequests) {
    ChatGptAccountStoreData data;
    data.active_id = "gone";
    auto a = account("a");
    a.account_id = "acct-a";
    data.accounts = {a, account("b")};
    put(data);
    EXPECT_TRUE(store.has_active_account());
    EXPECT_EQ(store.active_access_token(), "at-a");
    EXPECT_EQ(store.active_account_id(), "acct-a");
    const json snap = store.rpc_snapshot();
    EXPECT_EQ(snap["saved"], true);
    EXPECT_EQ(snap["account"], json::parse(R"({"id":"a","label":"ChatGPT Account"})"));
    for (const auto& s : snap["accounts"]) EXPECT_EQ(s["active"], false);
}

TEST_F(CodexAccountStoreTest, SnapshotListsSummariesWithSortedKeys) {
    ChatGptAccountStoreData data;
    data.active_id = "b";
    auto a = account("a", "Personal");
    a.plan_type = "plus";
    a.limited_until_ms = kNow + 5;
    a.refresh_token = "r";
    data.accounts = {a, account("b")};
    put(data);
    EXPECT_EQ(dz::plumbing::json::to_compact(store.rpc_snapshot()),
              R"({"account":{"id":"b","label":"ChatGPT Account"},"accounts":[)"
              R"({"active":false,"canRefresh":true,"id":"a","label":"Personal","limitEstimated":false,"limited":true,"limitedUntil":1700000000005,"planType":"plus"},)"
              R"({"active":true,"canRefresh":false,"id":"b","label":"ChatGPT Account","limitEstimated":false,"limited":false}],)"
              R"("autoSwitch":true,"saved":true})");
}

TEST_F(CodexAccountStoreTest, SwitchRenameRemoveAndClearLimit) {
    ChatGptAccountStoreData data;
    data.active_id = "a";
    auto b = account("b");
    b.limited_until_ms = kNow + 100;
    b.limit_estimated = true;
    data.accounts = {account("a"), b, account("a"), account("c")};
    put(data);

    EXPECT_EQ(store.switch_account("zz").error().message, "Account 'zz' was not found.");
    EXPECT_EQ(store.switch_account("").error().message, "Account '' was not found.");
    ASSERT_TRUE(store.switch_account("c"));
    EXPECT_EQ(load().active_id, "c");

    EXPECT_EQ(store.rename_account("c", " \t\n").error().message, "Account name cannot be empty.");
    EXPECT_EQ(store.rename_account("zz", "x").error().message, "Account 'zz' was not found.");
    ASSERT_TRUE(store.rename_account("c", "  " + std::string(150, 'n') + "  "));
    EXPECT_EQ(load().find("c")->label, std::string(100, 'n'));
    EXPECT_EQ(load().find("c")->updated_at_ms, kNow);

    ASSERT_TRUE(store.clear_limit("b"));
    EXPECT_FALSE(load().find("b")->limited_until_ms);
    EXPECT_FALSE(load().find("b")->limit_estimated);
    EXPECT_EQ(store.clear_limit("zz").error().message, "Account 'zz' was not found.");

    ASSERT_TRUE(store.remove_account("a"));
    EXPECT_EQ(load().accounts.size(), 2u);
    EXPECT_EQ(load().active_id, "c");
    ASSERT_TRUE(store.remove_account("c"));
    EXPECT_EQ(load().active_id, "b");
    ASSERT_TRUE(store.remove_account("b"));
    EXPECT_FALSE(load().active_id);
    EXPECT_EQ(store.remove_account("b").error().message, "Account 'b' was not found.");
}

TEST_F(CodexAccountStoreTest, BlankRenameFailsBeforeTouchingTheStore) {
    EXPECT_EQ(store.rename_account("a", "   ").error().message, "Account name cannot be empty.");
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(CodexAccountStoreTest, SignOut) {
    ChatGptAccountStoreData data;
    data.accounts = {account("a"), account("b")};
    put(data);
    const std::string before = file_text();
    ASSERT_TRUE(store.sign_out(false));
    EXPECT_EQ(file_text(), before);

    data.active_id = "b";
    put(data);
    ASSERT_TRUE(store.sign_out(false));
    EXPECT_EQ(load().active_id, "a");
    EXPECT_EQ(load().accounts.size(), 1u);

    data.active_id = "gone";
    put(data);
    ASSERT_TRUE(store.sign_out(false));
    EXPECT_EQ(load().active_id, "a");
    EXPECT_EQ(load().accounts.size(), 2u);

    auto all = store.sign_out(true);
    ASSERT_TRUE(all);
    EXPECT_TRUE(load().accounts.empty());
    EXPECT_FALSE(load().active_id);
    EXPECT_TRUE(store.sign_out(true));
}

TEST_F(CodexAccountStoreTest, RateLimitMarksTheActiveAccount) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::optional<std::uint64_t> delay;
        std::uint64_t until;
        bool estimated;
    };
    const Case cases[] = {
        {std::nullopt, kNow + 900000, true},
        {200, kNow + 5000, false},
        {0, kNow + 5000, false},
        {12000, kNow + 12000, false},
        {kMax, kMax, false},
    };
    for (const auto& c : cases) {
        ChatGptAccountStoreData data;
        data.active_id = "a";
        data.auto_switch = false;
        data.accounts = {account("a"), account("b")};
        put(data);
        store.record_rate_limit(c.delay);
        const auto after = load();
        EXPECT_EQ(after.find("a")->limited_until_ms, c.until);
        EXPECT_EQ(after.find("a")->limit_estimated, c.estimated);
        EXPECT_EQ(after.find("a")->updated_at_ms, kNow);
        EXPECT_EQ(after.active_id, "a");
    }
}

TEST_F(CodexAccountStoreTest, RateLimitSwitchesToTheFirstAccountThatIsNotLimited) {
    auto limited = [](std::string id, std::uint64_t until) {
        auto c = account(std::move(id));
        c.limited_until_ms = until;
        return c;
    };
    struct Case {
        std::vector<ChatGptAccountCredentials> accounts;
        bool auto_switch;
        std::string active_after;
    };
    const Case cases[] = {
        {{account("a"), limited("b", kNow + 1), account("c")}, true, "c"},
        {{account("a"), limited("b", kNow), account("c")}, true, "b"},  // a mark that has run out
        {{account("a"), limited("b", kNow + 1), limited("c", kNow + 1)}, true, "a"},
        {{account("a"), account("b")}, false, "a"},
    };
    for (const auto& c : cases) {
        ChatGptAccountStoreData data;
        data.active_id = "a";
        data.auto_switch = c.auto_switch;
        data.accounts = c.accounts;
        put(data);
        store.record_rate_limit(std::nullopt);
        EXPECT_EQ(load().active_id, c.active_after);
    }
}

TEST_F(CodexAccountStoreTest, RateLimitWithoutActiveIdWritesNothingAndReportsSaveFailuresOnStderr) {
    ChatGptAccountStoreData data;
    data.accounts = {account("a")};
    put(data);
    const std::string before = file_text();
    store.record_rate_limit(100);
    EXPECT_EQ(file_text(), before);

    data.active_id = "a";
    put(data);
    ::testing::internal::CaptureStderr();
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::Rename);
        store.record_rate_limit(100);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vaveviv] Failed to persist rate limit: Failed to persist accounts file: Input/output error\n");
}

TEST(CodexAccountUpsert, MatchesByAccountIdEmailOrIdAndKeepsAUsersLabel) {
    auto stored = account("stored-id", "Work");
    stored.email = "me@x.io";
    stored.account_id = "acct-old";
    stored.refresh_token = "old-refresh";
    struct Case {
        std::string stored_label;
        std::string label_after;
    };
    const Case cases[] = {
        {"Work", "Work"},
        {"ChatGPT Account", "me@x.io"},
        {"ChatGPT", "me@x.io"},
        {"", "me@x.io"},
    };
    for (const auto& c : cases) {
        ChatGptAccountStoreData data;
        auto s = stored;
        s.label = c.stored_label;
        data.accounts = {account("other"), s};
        data.active_id = "other";
        auto fresh = account("acct-new", "me@x.io");
        fresh.email = "me@x.io";
        fresh.account_id = "acct-new";
        EXPECT_FALSE(codex_oauth::upsert_account(data, fresh));
        ASSERT_EQ(data.accounts.size(), 2u);
        EXPECT_EQ(data.accounts[1].id, "stored-id");
        EXPECT_EQ(data.accounts[1].label, c.label_after);
        EXPECT_EQ(data.accounts[1].account_id, "acct-new");
        EXPECT_FALSE(data.accounts[1].refresh_token);  // replaced as a whole
        EXPECT_EQ(data.active_id, "stored-id");
    }

    ChatGptAccountStoreData by_id;
    by_id.accounts = {account("x", "Mine")};
    EXPECT_FALSE(codex_oauth::upsert_account(by_id, account("x", "ChatGPT Account")));
    EXPECT_EQ(by_id.accounts[0].label, "Mine");
}

TEST(CodexAccountUpsert, ASeventeenthSignInDropsTheOldest) {
    ChatGptAccountStoreData data;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(codex_oauth::upsert_account(data, account("a" + std::to_string(i))));
    ASSERT_EQ(data.accounts.size(), 16u);
    EXPECT_EQ(data.accounts.back().id, "a0");
    EXPECT_TRUE(codex_oauth::upsert_account(data, account("new")));
    ASSERT_EQ(data.accounts.size(), 16u);
    EXPECT_EQ(data.accounts.front().id, "new");
    EXPECT_EQ(data.accounts.back().id, "a1");
    EXPECT_EQ(data.active_id, "new");
}

TEST(CodexAccountStoreLocation, AccountsPathVariableAndHomeFallback) {
    dz::testing::ScopedEnv env;
    env.set("HOME", "/home/tester");
    env.set("VAVEVIV_ACCOUNTS_PATH", " \t ");
    EXPECT_EQ(CodexAccountStore::default_store().path(), fs::path("/home/tester/.vaveviv/accounts.json"));
    env.set("VAVEVIV_ACCOUNTS_PATH", std::nullopt);
    EXPECT_EQ(CodexAccountStore::default_store().path(), fs::path("/home/tester/.vaveviv/accounts.json"));
    env.set("VAVEVIV_ACCOUNTS_PATH", "  /data/store.txt \n");
    EXPECT_EQ(CodexAccountStore::default_store().path(), fs::path("/data/store.txt"));
    EXPECT_EQ(codex_oauth::temporary_store_path("/data/store.txt", 42, 3), fs::path("/data/store.json.tmp.42.3"));
    EXPECT_EQ(codex_oauth::temporary_store_path("/d/accounts.json", 42, 0), fs::path("/d/accounts.json.tmp.42.0"));

    // Without HOME the password database names the home folder; never the working folder.
    env.set("VAVEVIV_ACCOUNTS_PATH", std::nullopt);
    env.set("HOME", std::nullopt);
    const auto path = CodexAccountStore::default_store().path();
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
        EXPECT_EQ(path, fs::path(pw->pw_dir) / ".vaveviv" / "accounts.json");
    } else {
        EXPECT_TRUE(path.empty());
    }
    EXPECT_TRUE(path.empty() || path.is_absolute());
}

TEST(CodexAccountStoreLocation, AStoreWithoutAnyPathNeverWritesIntoTheWorkingFolder) {
    CodexAccountStore store{fs::path()};
    auto result = store.set_auto_switch(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to write accounts file: No such file or directory");
}

TEST(CodexAccountOverrideUrl, HttpsAnywhereAndPlainHttpOnlyToLoopback) {
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://auth.example.com/oauth/token", true},
        {"HTTPS://AUTH.EXAMPLE.COM", true},
        {"http://localhost:8080/oauth/token", true},
        {"http://127.0.0.1:9/x", true},
        {"HTTP://LOCALHOST", true},
        {"http://[::1]:1455/x", true},
        {"http://[::1]", true},
        {"http://localhost.evil.com/x", false},
        {"http://localhostx:80", false},
        {"http://user@localhost:80/x", false},
        {"http://localhost:80@evil.com/", false},
        {"http://[::1]x/", false},
        {"http://10.0.0.1/x", false},
        {"ftp://localhost/x", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_oauth::is_allowed_override_url(c.url), c.allowed) << c.url;
}

// Two processes removing their own accounts one at a time: without the file lock a stale
// read-modify-write brings removed accounts back.
TEST_F(CodexAccountStoreTest, TwoProcessesMutatingAtOnceBothKeepTheirChanges) {
    constexpr int kEach = 25;
    ChatGptAccountStoreData data;
    for (int i = 0; i < kEach; ++i) {
        data.accounts.push_back(account("p" + std::to_string(i)));
        data.accounts.push_back(account("c" + std::to_string(i)));
    }
    put(data);
    auto remove_own = [&](const std::string& prefix) {
        int failures = 0;
        for (int i = 0; i < kEach; ++i) {
            if (!store.remove_account(prefix + std::to_string(i))) ++failures;
        }
        return failures;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(remove_own("c") == 0 ? 0 : 1);
    const int parent_failures = remove_own("p");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(parent_failures, 0);
    EXPECT_TRUE(load().accounts.empty());
}

} // namespace
