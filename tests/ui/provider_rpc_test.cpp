// ctest-labels: s02
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "domain/interfaces/codex_account_store.hpp"
#include "domain/types/model_catalog.hpp"
#include "infrastructure/providers/codex_oauth.hpp"
#include "plumbing/json/value.hpp"
#include "support/fakes/fake_engine_provider_access.hpp"
#include "support/temp_dir.hpp"
#include "ui/provider_rpc.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using dz::core::ProviderKeyVault;
using dz::domain::types::ModelCatalogEntry;
using dz::domain::types::ModelPricingCatalog;
using dz::testing::FakeEngineProviderAccess;
using dz::testing::RecordedProviderSwitch;
using dz::testing::TempDir;
using dz::ui::RecentSelection;
using dz::ui::VavevivUserConfig;
namespace rpc = dz::ui::provider_rpc;
using dz::testing::read_file;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;

std::vector<std::string> ids_of(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("id").get<std::string>());
    return out;
}

// ---------------------------------------------------------------- key methods

class ProviderKeyMethodsTest : public ::testing::Test {
protected:
    TempDir home;
    std::map<std::string, std::string> vars{{"HOME", home.path().string()}};
    bool chatgpt_account = false;
    ProviderKeyVault vault;
    FakeEngineProviderAccess engine;
    std::string selected_provider = "openai-codex";
    std::string selected_model = "gpt-5.4";

    void SetUp() override { engine.config.provider = "openai-codex"; }

    rpc::ProviderRpcContext context() {
        rpc::ProviderRpcContext c;
        c.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
        c.now_ms = [] { return kNow; };
        c.has_chatgpt_account = [this] { return chatgpt_account; };
        return c;
    }

    // The method of the worker's row for the name: the verb that ends it.
    json call(std::string_view method, const json& params) {
        const rpc::ProviderKeyMethod key_method = method.ends_with(".saveKey")    ? rpc::provider_key_save
                                                  : method.ends_with(".clearKey") ? rpc::provider_key_clear
                                                                                  : rpc::provider_key_status;
        return key_method(method, params, vault, selected_provider, selected_model, engine, context());
    }

    fs::path config_path() const { return home.path() / ".vaveviv" / "config.json"; }
    std::optional<VavevivUserConfig> config() {
        return VavevivUserConfig::load([this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        });
    }
    void write_config(const std::string& text) {
        fs::create_directories(config_path().parent_path());
        std::ofstream(config_path(), std::ios::binary) << text;
    }
};

TEST_F(ProviderKeyMethodsTest, SaveKeyAnswersTheStatusWithAMaskedKey) {
    const auto reply = call("openrouter.saveKey", {{"key", "sk-or-1234567890"}});
    EXPECT_EQ(dz::plumbing::json::to_compact(reply),
              R"({"canonicalProvider":"openrouter","configured":true,"maskedKey":"sk-o...7890","provider":"openrouter",)"
              R"("saved":true,"updatedAt":1800000000000.0})");
    EXPECT_EQ(vault, (ProviderKeyVault{{"openrouter", "sk-or-1234567890"}}));
    EXPECT_FALSE(fs::exists(config_path())) << "nothing persisted without persist";
}

TEST_F(ProviderKeyMethodsTest, KeyOf4096BytesIsTheLimit) {
    const auto refused = call("openrouter.saveKey", {{"key", std::string(4097, 'k')}});
    EXPECT_EQ(refused, (json{{"error", "API key exceeds 4096-byte safety limit."}}));
    EXPECT_TRUE(vault.empty());

    const std::string key = "abcd" + std::string(4088, 'k') + "wxyz";
    const auto accepted = call("openrouter.saveKey", {{"apiKey", key}});
    EXPECT_EQ(accepted.at("configured"), true);
    EXPECT_EQ(accepted.at("saved"), true);
    EXPECT_EQ(accepted.at("maskedKey"), "abcd...wxyz");
    EXPECT_EQ(vault.at("openrouter"), key);
}

TEST_F(ProviderKeyMethodsTest, ProviderPartNamesTheRouteInTheParams) {
    const auto reply = call("provider.saveKey", {{"provider", "OPENROUTER"}, {"key", "  sk-or-abcdefgh12  "}});
    EXPECT_EQ(reply.at("provider"), "OPENROUTER");
    EXPECT_EQ(reply.at("canonicalProvider"), "openrouter");
    EXPECT_EQ(vault, (ProviderKeyVault{{"openrouter", "sk-or-abcdefgh12"}})) << "stored trimmed, under the route only";

    // Without a `provider` param the worker's selection is the target.
    const auto selected = call("provider.status", json::object());
    EXPECT_EQ(selected.at("provider"), "openai-codex");
}

TEST_F(ProviderKeyMethodsTest, CamelCaseNameNormalisesToAnotherSlot) {
    // "OpenRouter" reads as two words, "open-router", which no route has: it gets its own slot.
    const auto reply = call("provider.saveKey", {{"provider", "OpenRouter"}, {"key", "sk-or-abcdefgh12"}});
    EXPECT_EQ(reply.at("canonicalProvider"), "open-router");
    EXPECT_EQ(vault, (ProviderKeyVault{{"open-router", "sk-or-abcdefgh12"}}));
}

TEST_F(ProviderKeyMethodsTest, ShortKeysAreFullyMasked) {
    EXPECT_EQ(call("openrouter.saveKey", {{"key", "12345678"}}).at("maskedKey"), "****");
}

TEST_F(ProviderKeyMethodsTest, BlankKeyClearsLikeClearKey) {
    (void)call("deepseek-anthropic.saveKey", {{"key", "sk-deep-123456789"}});
    EXPECT_EQ(vault, (ProviderKeyVault{{"deepseek", "sk-deep-123456789"}, {"deepseek-anthropic", "sk-deep-123456789"}}));
    vault["deepseek-anthropic-beta"] = "unrelated";  // not a route name: kept

    const auto reply = call("deepseek-anthropic.saveKey", {{"key", "   "}});
    EXPECT_EQ(reply.at("configured"), false);
    EXPECT_EQ(reply.at("saved"), false);
    EXPECT_TRUE(reply.at("maskedKey").is_null());
    EXPECT_EQ(vault, (ProviderKeyVault{{"deepseek-anthropic-beta", "unrelated"}}));
}

TEST_F(ProviderKeyMethodsTest, ClearKeyRemovesEveryNameOfTheCredential) {
    vault = {{"deepseek", "a"}, {"deepseek-chat", "b"}, {"DeepSeek-Anthropic", "c"}, {"openai", "d"}};
    (void)call("deepseek.clearKey", json::object());
    EXPECT_EQ(vault, (ProviderKeyVault{{"openai", "d"}}));
}

TEST_F(ProviderKeyMethodsTest, MissingOrNonTextKeyChangesNothing) {
    vault = {{"openrouter", "sk-or-abcdefgh12"}};
    for (const json& params : {json::object(), json{{"key", 5}}, json{{"key", nullptr}, {"apiKey", "x"}}, json("text")}) {
        const auto reply = call("openrouter.saveKey", params);
        EXPECT_EQ(reply.at("saved"), true) << params;
        EXPECT_EQ(vault, (ProviderKeyVault{{"openrouter", "sk-or-abcdefgh12"}})) << params;
    }
}

TEST_F(ProviderKeyMethodsTest, PersistStoresUnderTheCredentialId) {
    (void)call("deepseek-anthropic.saveKey", {{"key", "sk-deep-123456789"}, {"persist", true}});
    auto saved = config();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->provider_keys, (std::map<std::string, std::string>{{"deepseek", "sk-deep-123456789"}}));

    // clearKey without persist leaves the file, so the key comes back after a restart.
    (void)call("deepseek.clearKey", json::object());
    EXPECT_TRUE(vault.empty());
    EXPECT_EQ(config()->provider_keys.size(), 1u);

    (void)call("deepseek.clearKey", {{"persist", true}});
    EXPECT_TRUE(config()->provider_keys.empty());
}

TEST_F(ProviderKeyMethodsTest, ClearKeyWithPersistAlsoClearsTheOlderSingleKeyOfThatRoute) {
    write_config(R"({"provider":"deepseek-anthropic","model":null,"endpoint":null,"api_key":"old","workspace_root":null,)"
                 R"("provider_keys":{"deepseek":"k","openai":"o"}})");
    (void)call("deepseek.clearKey", {{"persist", true}});
    auto saved = config();
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->api_key);
    EXPECT_EQ(saved->provider_keys, (std::map<std::string, std::string>{{"openai", "o"}}));

    write_config(R"({"provider":"openai","model":null,"endpoint":null,"api_key":"old","workspace_root":null})");
    (void)call("deepseek.clearKey", {{"persist", true}});
    EXPECT_EQ(config()->api_key, "old") << "another route's single key stays";
}

TEST_F(ProviderKeyMethodsTest, UnreadableConfigurationIsLeftByteIdentical) {
    const std::string bytes = "{\"provider\":\"\xff\xfe\"}";
    write_config(bytes);
    const auto reply = call("openrouter.saveKey", {{"key", "sk-or-1234567890"}, {"persist", true}});
    EXPECT_EQ(reply.at("saved"), true) << "the reply is the one after a failed save";
    EXPECT_EQ(vault.at("openrouter"), "sk-or-1234567890");
    EXPECT_EQ(read_file(config_path()), bytes);

    (void)call("openrouter.clearKey", {{"persist", true}});
    EXPECT_EQ(read_file(config_path()), bytes);
}

// Saving over the damaged file would drop the user's other settings: it is copied aside and
// left as it is; the key is held in the vault.
TEST_F(ProviderKeyMethodsTest, CorruptConfigurationIsSetAsideAndLeftAsItIs) {
    write_config("{not json");
    (void)call("openrouter.saveKey", {{"key", "sk-or-1234567890"}, {"persist", true}});
    EXPECT_EQ(read_file(config_path().string() + ".corrupt." + std::to_string(::getpid())), "{not json");
    EXPECT_EQ(read_file(config_path()), "{not json");
    EXPECT_EQ(vault.at("openrouter"), "sk-or-1234567890");
}

TEST_F(ProviderKeyMethodsTest, KeyOnlyInTheEnvironmentIsConfiguredButNotSaved) {
    vars["OPENROUTER_API_KEY"] = "sk-or-env-987654321";
    const auto reply = call("openrouter.status", json::object());
    EXPECT_EQ(reply.at("configured"), true);
    EXPECT_EQ(reply.at("saved"), false);
    EXPECT_EQ(reply.at("maskedKey"), "sk-o...4321");

    vars["OPENROUTER_API_KEY"] = "   ";
    EXPECT_EQ(call("openrouter.status", json::object()).at("configured"), false) << "a blank variable is none";
}

TEST_F(ProviderKeyMethodsTest, SignedInChatGptAccountCountsForTheCodexRouteOnly) {
    chatgpt_account = true;
    const auto codex = call("openai-codex.status", json::object());
    EXPECT_EQ(codex.at("configured"), true);
    EXPECT_EQ(codex.at("saved"), true);
    EXPECT_TRUE(codex.at("maskedKey").is_null());

    const auto other = call("openai.status", json::object());
    EXPECT_EQ(other.at("configured"), false);
}

TEST_F(ProviderKeyMethodsTest, CodexStatusReadsTheAccountStoreByDefault) {
    TempDir accounts;
    const auto path = accounts.path() / "accounts.json";
    dz::testing::ScopedEnv env("VAVEVIV_ACCOUNTS_PATH", path.string());
    dz::domain::types::ChatGptAccountStoreData data;
    dz::domain::types::ChatGptAccountCredentials account;
    account.id = "acct-1";
    account.label = "Work";
    account.access_token = "at-1";
    data.accounts.push_back(account);
    data.active_id = "acct-1";
    ASSERT_TRUE(dz::infrastructure::CodexAccountStore(path).save_accounts_store(data));

    auto c = context();
    c.has_chatgpt_account = nullptr;
    const auto reply = rpc::provider_key_status("openai-codex.status", json::object(), vault, selected_provider,
                                                selected_model, engine, c);
    EXPECT_EQ(reply.at("configured"), true);
    EXPECT_EQ(reply.at("saved"), true);
}

TEST_F(ProviderKeyMethodsTest, IdentifiersOutsideTheCatalogMustBeWellFormed) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"bad id", "Invalid provider identifier."},
        {std::string(65, 'a'), "Invalid provider identifier."},
        {"", "Invalid provider identifier."},
        {"caf\xc3\xa9", "Invalid provider identifier."},
        // 64 bytes, but the camel-case split makes the slot longer.
        {std::string("aB") + std::string("aBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaBaB"), "Invalid provider slot."},
    };
    for (const auto& [id, message] : refused) {
        EXPECT_EQ(call("provider.saveKey", {{"provider", id}, {"key", "sk-12345678901"}}), (json{{"error", message}})) << id;
    }
    EXPECT_TRUE(vault.empty());

    const auto reply = call("My_Gateway.saveKey", {{"key", "sk-gw-123456789"}});
    EXPECT_EQ(reply.at("canonicalProvider"), "my-gateway");
    EXPECT_EQ(vault, (ProviderKeyVault{{"My_Gateway", "sk-gw-123456789"}, {"my-gateway", "sk-gw-123456789"}}));
}

TEST_F(ProviderKeyMethodsTest, KeyChangeOfTheProviderInUseSwitchesTheEngine) {
    selected_provider = "openrouter";
    selected_model = "anthropic/claude-x";
    write_config(R"({"provider":null,"model":null,"endpoint":null,"api_key":null,"workspace_root":null,)"
                 R"("provider_endpoints":{"openrouter":"https://proxy.example/api/v1"}})");

    (void)call("openrouter.saveKey", {{"key", "sk-or-1234567890"}});
    ASSERT_EQ(engine.switches.size(), 1u);
    EXPECT_EQ(engine.switches[0],
              (RecordedProviderSwitch{"openrouter", "anthropic/claude-x", std::nullopt, "sk-or-1234567890",
                                      {{"openrouter", "sk-or-1234567890"}},
                                      {{"openrouter", "https://proxy.example/api/v1"}}}));

    (void)call("anthropic.saveKey", {{"key", "sk-ant-123456789"}});
    EXPECT_EQ(engine.switches.size(), 1u) << "another provider's key";

    (void)call("openrouter.clearKey", json::object());
    ASSERT_EQ(engine.switches.size(), 2u);
    EXPECT_EQ(engine.switches[1].api_key, "");

    (void)call("openrouter.status", json::object());
    EXPECT_EQ(engine.switches.size(), 2u) << "status changes nothing";
}

TEST_F(ProviderKeyMethodsTest, EngineProviderCountsAsInUseWhenTheSelectionDiffers) {
    selected_provider = "gemini";
    engine.config.provider = "deepseek-anthropic";
    (void)call("deepseek.saveKey", {{"key", "sk-deep-123456789"}});
    ASSERT_EQ(engine.switches.size(), 1u);
    EXPECT_EQ(engine.switches[0].provider_id, "deepseek-anthropic");
}

// ---------------------------------------------------------------- vault start

TEST(ProviderVaultStart, StartsFromTheConfigurationAndDefaultsTheSelection) {
    auto empty = rpc::starting_provider_vault("", std::nullopt);
    EXPECT_TRUE(empty.vault.empty());
    EXPECT_EQ(empty.selected_provider, "openai-codex");
    EXPECT_EQ(rpc::starting_provider_vault("Scripted", std::nullopt).selected_provider, "openai-codex");
    EXPECT_EQ(rpc::starting_provider_vault("or", std::nullopt).selected_provider, "openrouter");

    VavevivUserConfig config;
    config.provider = "deepseek-anthropic";
    config.api_key = "  sk-single  ";
    config.provider_keys = {{"openai", "sk-openai"}};
    auto start = rpc::starting_provider_vault("deepseek-anthropic", config);
    EXPECT_EQ(start.vault, (ProviderKeyVault{{"deepseek", "sk-single"}, {"openai", "sk-openai"}}));
    EXPECT_EQ(start.selected_provider, "deepseek-anthropic");
}

// ---------------------------------------------------------------- accounts

// Records what each account method asked of the store.
class RecordingAccountStore final : public dz::domain::interfaces::ICodexAccountStore {
public:
    mutable std::vector<std::string> calls;

    bool has_active_account() const override { return false; }
    std::optional<std::string> active_access_token() const override { return std::nullopt; }
    std::optional<std::string> active_account_id() const override { return std::nullopt; }
    json rpc_snapshot() const override { return record("snapshot"); }
    dz::Result<json> switch_account(std::string_view id) const override { return record("switch " + std::string(id)); }
    dz::Result<json> rename_account(std::string_view id, std::string_view label) const override {
        return record("rename " + std::string(id) + "|" + std::string(label));
    }
    dz::Result<json> remove_account(std::string_view id) const override { return record("remove " + std::string(id)); }
    dz::Result<json> sign_out(bool all) const override { return record(all ? "signOut all" : "signOut active"); }
    dz::Result<json> clear_limit(std::string_view id) const override { return record("clearLimit " + std::string(id)); }
    dz::Result<json> set_auto_switch(bool enabled) const override { return record(enabled ? "auto on" : "auto off"); }
    std::future<dz::domain::interfaces::SignInOutcome> sign_in_async(
        dz::domain::types::CancellationToken, dz::domain::interfaces::BrowserUrlCallback) const override {
        return {};
    }

private:
    json record(std::string what) const {
        calls.push_back(what);
        return json{{"did", what}};
    }
};

TEST(AccountMethods, ParamsTakeTheirDefaults) {
    RecordingAccountStore store;
    const std::vector<std::tuple<std::string, rpc::AccountMethod, json, std::string>> cases = {
        {"signOut", rpc::account_sign_out, json::object(), "signOut all"},
        {"signOut", rpc::account_sign_out, {{"all", false}}, "signOut active"},
        {"signOut", rpc::account_sign_out, {{"all", "no"}}, "signOut all"},
        {"setAuto", rpc::account_set_auto, json::object(), "auto on"},
        {"setAuto", rpc::account_set_auto, {{"enabled", false}}, "auto off"},
        {"switch", rpc::account_switch, {{"account", "a1"}}, "switch a1"},
        {"switch", rpc::account_switch, {{"account", 5}}, "switch "},
        {"rename", rpc::account_rename, {{"account", "a1"}}, "rename a1|"},
        {"rename", rpc::account_rename, {{"account", "a1"}, {"label", "Home"}}, "rename a1|Home"},
        {"remove", rpc::account_remove, json::object(), "remove "},
        {"clearLimit", rpc::account_clear_limit, {{"account", "a2"}}, "clearLimit a2"},
        {"signOut", rpc::account_sign_out, json("not an object"), "signOut all"},
    };
    for (const auto& [method, mutation, params, expected] : cases) {
        auto reply = mutation(params, store);
        ASSERT_TRUE(reply) << method;
        EXPECT_EQ(reply->at("did"), expected) << method << " " << params;
    }
}

TEST(AccountMethods, StoreErrorsComeBackAsTheirText) {
    TempDir dir;
    dz::testing::ScopedEnv env("VAVEVIV_ACCOUNTS_PATH", (dir.path() / "accounts.json").string());
    auto missing = rpc::account_switch(json::object(), dz::infrastructure::CodexAccountStore::default_store());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Account '' was not found.");

    auto snapshot = rpc::account_sign_out(json::object(), dz::infrastructure::CodexAccountStore::default_store());
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_TRUE(snapshot->is_object());
}

// ---------------------------------------------------------------- model lists

ModelPricingCatalog catalog_with(std::vector<ModelCatalogEntry> entries, std::string source = "test_source") {
    ModelPricingCatalog catalog;
    catalog.source = std::move(source);
    for (auto& e : entries) catalog.upsert_entry(std::move(e));
    return catalog;
}

TEST(RecommendedModels, NewestCatalogModelsElseTheDefaultModel) {
    const auto baseline = ModelPricingCatalog::embedded_baseline();
    EXPECT_EQ(rpc::recommended_models_for_provider("sakana", false, baseline), (std::vector<std::string>{"fugu"}));

    const auto catalog = catalog_with({{"a/m1", "M1 by A", 1000, 1, 1, 1, 30},
                                       {"b/m1", "M1 by B", 1000, 1, 1, 1, 20},
                                       {"c/m2", "M2", 1000, 1, 1, 1, 10}});
    EXPECT_EQ(rpc::recommended_models_for_provider("openrouter", false, catalog), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(rpc::recommended_models_for_provider("openrouter", true, catalog),
              (std::vector<std::string>{"a/m1", "b/m1", "c/m2"}));
}

json model_list(std::string_view provider, std::string_view model = "gpt-5.4",
                const std::vector<std::string>& ollama = {}, const std::vector<RecentSelection>& recent = {}) {
    return rpc::build_riveruvu_model_catalog_with_recent(provider, model, "high", 7, ollama, recent,
                                                         ModelPricingCatalog::embedded_baseline());
}

TEST(ModelCatalogReply, ListsFeaturedRoutesFirstThenEveryActiveRoute) {
    const auto reply = model_list("openrouter");
    EXPECT_EQ(reply.at("provider"), "openrouter");
    EXPECT_EQ(reply.at("model"), "gpt-5.4");
    EXPECT_EQ(reply.at("revision"), 7);
    EXPECT_EQ(reply.at("reasoningEffort"), "high");
    EXPECT_EQ(reply.at("reasoningOptions"), (json{"none", "low", "medium", "high", "xhigh"}));
    EXPECT_EQ(reply.at("busy"), false);
    EXPECT_TRUE(reply.at("blocked").is_null());

    const auto ids = ids_of(reply.at("providers"));
    ASSERT_EQ(ids.size(), 65u);
    const std::vector<std::string> featured = {
        "openai-codex", "openai",  "claude-subscription-directsdk-experimental", "anthropic", "gemini",   "deepseek",
        "xai",          "groq",    "mistral",   "qwen",      "moonshot",         "zai",       "nvidia-nim", "openrouter",
        "orcarouter",   "zevovadi", "cline-pass", "nous",    "opencode",         "opencode-go", "ollama", "apple-playground"};
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 22), featured);
    EXPECT_NE(std::ranges::find(ids, "siliconflow-CN"), ids.end());
    EXPECT_EQ(std::ranges::find(ids, "antigravity"), ids.end());
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 65u);

    const auto& providers = reply.at("providers");
    EXPECT_EQ(providers[0].at("label"), "OpenAI Codex");
    EXPECT_EQ(providers[21].at("models"), (json{"apple-foundation-local", "apple-foundation-model", "apple-playground-coding"}));
    const auto deepseek_anthropic = std::ranges::find_if(providers, [](const json& p) { return p.at("id") == "deepseek-anthropic"; });
    ASSERT_NE(deepseek_anthropic, providers.end());
    EXPECT_EQ(deepseek_anthropic->at("detail"),
              deepseek_anthropic->at("label").get<std::string>() + " (anthropic_messages)");
    // Featured entries keep full ids where the table says so.
    EXPECT_NE(providers[13].at("models")[0].get<std::string>().find('/'), std::string::npos);
    EXPECT_EQ(providers[5].at("models")[0].get<std::string>().find('/'), std::string::npos);
}

TEST(ModelCatalogReply, ScriptedAndRetiredProvidersReportTheDefaultRoute) {
    for (const std::string provider : {"SCRIPTED", "scripted", "agy", "antigravity", ""}) {
        const auto reply = model_list(provider);
        EXPECT_EQ(reply.at("provider"), "openai-codex") << provider;
        EXPECT_EQ(reply.at("providers").size(), 65u) << provider;
    }
}

TEST(ModelCatalogReply, OllamaNamesAreCleanedOrDefaulted) {
    const auto find_ollama = [](const json& reply) { return reply.at("providers")[20]; };
    EXPECT_EQ(find_ollama(model_list("ollama")).at("models"), (json{"qwen2.5-coder:14b", "deepseek-r1:14b", "llama3.2"}));
    EXPECT_EQ(find_ollama(model_list("ollama", "m", {" llama3.2 ", "llama3.2", "bad name"})).at("models"),
              (json{"llama3.2"}));
}

TEST(ModelCatalogReply, UnknownCurrentProviderIsAddedAsCustomGateway) {
    const auto reply = model_list("my-gateway", "m1");
    EXPECT_EQ(reply.at("provider"), "my-gateway");
    ASSERT_EQ(reply.at("providers").size(), 66u);
    EXPECT_EQ(reply.at("providers")[65], (json{{"id", "my-gateway"},
                                               {"label", "Custom Gateway"},
                                               {"detail", "Riveruvu configured provider route"},
                                               {"models", {"m1"}}}));
}

TEST(ModelCatalogReply, RecentSelectionsAreCanonicalValidUniqueAndAtMostEight) {
    std::vector<RecentSelection> recent;
    for (int i = 0; i < 10; ++i) recent.push_back({"openrouter", "model-" + std::to_string(i), "low"});
    auto reply = model_list("openai", "m", {}, recent);
    ASSERT_EQ(reply.at("recent").size(), 8u);
    EXPECT_EQ(reply.at("recent")[0], (json{{"provider", "openrouter"}, {"model", "model-0"}, {"reasoningEffort", "low"}}));
    EXPECT_EQ(reply.at("recent")[7].at("model"), "model-7");

    reply = model_list("openai", "m", {},
                       {{"Claude", "claude-x", "deep"},
                        {"anthropic", "claude-x", "high"},
                        {"nowhere-route", "m", "low"},
                        {"openai", "bad model id", "low"}});
    EXPECT_EQ(reply.at("recent"), (json{{{"provider", "anthropic"}, {"model", "claude-x"}, {"reasoningEffort", "default"}}}));
}

json discovery(std::string_view provider, const std::vector<std::string>& found,
               const ModelPricingCatalog& catalog = ModelPricingCatalog::embedded_baseline()) {
    return rpc::build_riveruvu_model_discovery(provider, found, catalog, kNow);
}

TEST(ModelDiscoveryReply, FixedFieldsAndAFloatingCheckTime) {
    const auto reply = discovery("deepseek", {});
    EXPECT_EQ(reply.at("provider"), "deepseek");
    EXPECT_EQ(reply.at("status"), "ready");
    EXPECT_EQ(reply.at("source"), "DOVOZAD-UDIZA Catalog (embedded_2026_11)");
    EXPECT_EQ(reply.at("message"), "Available reasoning and code orchestration models verified.");
    EXPECT_EQ(reply.at("limited"), false);
    EXPECT_NE(dz::plumbing::json::to_compact(reply).find("\"checkedAt\":1800000000000.0"), std::string::npos);
}

TEST(ModelDiscoveryReply, StateSaysWhetherAnyModelIsOffered) {
    // Catalog rows count: a provider without a live listing is still ready.
    EXPECT_EQ(discovery("anthropic", {}).at("state"), "ready");
    EXPECT_EQ(discovery("deepseek", {"live-one"}).at("state"), "ready");
    EXPECT_EQ(rpc::discovery_state(0), "empty");
    EXPECT_EQ(rpc::discovery_state(3), "ready");
}

TEST(ModelDiscoveryReply, CatalogRowsCutOrKeepTheVendorPrefix) {
    const auto deepseek = ids_of(discovery("deepseek", {}).at("models"));
    ASSERT_FALSE(deepseek.empty());
    EXPECT_NE(std::ranges::find(deepseek, "deepseek-v4-pro"), deepseek.end());
    for (const auto& id : deepseek) EXPECT_EQ(id.find('/'), std::string::npos) << id;

    const auto openrouter = ids_of(discovery("openrouter", {}).at("models"));
    ASSERT_EQ(openrouter.size(), 12u);
    for (const auto& id : openrouter) EXPECT_NE(id.find('/'), std::string::npos) << id;
}

TEST(ModelDiscoveryReply, RouteWithoutModelsGivesItsDefaultRoute) {
    EXPECT_EQ(discovery("sakana", {}).at("models"),
              (json{{{"id", "fugu"}, {"label", "fugu"}, {"detail", "Sakana AI (Fugu) default route (chat_completions)"}}}));
}

TEST(ModelDiscoveryReply, LiveIdsComeFirstThenPricedCatalogRowsOnce) {
    const auto catalog = catalog_with({{"deepseek/deepseek-chat", "DeepSeek Chat", 128000, 0.27, 1.1, 0.07, 10},
                                       {"deepseek/live-one", "Live One", 64000, 1, 2, 0, 5}});
    const auto reply = discovery("deepseek", {" live-one ", "live-one", "bad id!", "extra"}, catalog);
    EXPECT_EQ(reply.at("source"), "DOVOZAD-UDIZA Catalog (test_source)");
    EXPECT_EQ(reply.at("models"),
              (json{{{"id", "live-one"}, {"label", "live-one"}, {"detail", "Live gateway /v1/models discovery"}},
                    {{"id", "extra"}, {"label", "extra"}, {"detail", "Live gateway /v1/models discovery"}},
                    {{"id", "deepseek-chat"}, {"label", "DeepSeek Chat"}, {"detail", "128k ctx \u00b7 $0.27/$1.10 per MTok"}}}));
}

TEST(ModelDiscoveryReply, LocalRoutesHaveTheirOwnRows) {
    EXPECT_EQ(discovery("ollama", {"llama3.2", " llama3.2", "qwen3:8b"}).at("models"),
              (json{{{"id", "llama3.2"}, {"label", "llama3.2"}, {"detail", "Live local Ollama tag (/api/tags)"}},
                    {{"id", "qwen3:8b"}, {"label", "qwen3:8b"}, {"detail", "Live local Ollama tag (/api/tags)"}}}));
    EXPECT_EQ(ids_of(discovery("ollama", {}).at("models")), (std::vector<std::string>{"qwen2.5-coder:14b", "llama3.2"}));
    EXPECT_EQ(ids_of(discovery("apple-playground", {"ignored"}).at("models")),
              (std::vector<std::string>{"apple-foundation-local", "apple-foundation-model"}));
}

TEST(ModelDiscoveryReply, UnknownOrRetiredProviderIsAnsweredAsTheDefaultRoute) {
    EXPECT_EQ(discovery("my-gateway", {}).at("provider"), "openai-codex");
    EXPECT_EQ(discovery("agy", {}).at("provider"), "openai-codex");
    EXPECT_EQ(discovery("OR", {}).at("provider"), "openrouter");
}

} // namespace

namespace {

// The forms the worker calls read the process-wide registry; with the test's empty home
// folder and pricing offline it holds the baseline.
TEST(ModelPickerReplies, ProcessWideCatalogBacksTheWorkerForms) {
    const auto list = rpc::build_riveruvu_model_catalog_with_recent("", "", "", 0, {}, {});
    EXPECT_EQ(list.at("reasoningOptions"), (json{"none", "low", "medium", "high", "xhigh"}));
    EXPECT_EQ(list.at("providers").size(), 65u);
    EXPECT_EQ(list.at("reasoningEffort"), "default");

    const auto before = static_cast<double>(dz::plumbing::now_epoch_ms());
    const auto found = rpc::build_riveruvu_model_discovery("sakana", {});
    EXPECT_EQ(found.at("source"), "DOVOZAD-UDIZA Catalog (embedded_2026_11)");
    EXPECT_TRUE(found.at("checkedAt").is_number_float());
    EXPECT_GE(found.at("checkedAt").get<double>(), before);
    EXPECT_EQ(rpc::recommended_models_for_provider("sakana", false), (std::vector<std::string>{"fugu"}));
}

} // namespace
