// ctest-labels: s02
// The command-line provider listing fed by the user configuration's lookups: a route is
// configured by a key variable (environment first, then the workspace .env) or by a key
// stored under its credential id.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/provider_catalog_data.hpp"
#include "ui/user_config.hpp"

namespace {

using dz::ui::VavevivUserConfig;
namespace catalog = dz::domain::types::provider_catalog_data;

struct Workspace {
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> dotenv;
    VavevivUserConfig config;

    std::vector<std::string> configured_routes() const {
        dz::plumbing::env::Reader env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            return it == environment.end() ? std::nullopt : std::optional(it->second);
        };
        auto lookup = [&](std::string_view name) {
            return VavevivUserConfig::resolve_env_or_dotenv(std::string(name), dotenv, env);
        };
        std::set<std::string, std::less<>> stored;
        for (const auto& [id, key] : config.provider_keys) stored.insert(id);

        const auto listing = catalog::providers_command_listing(lookup, stored);
        std::vector<std::string> out;
        for (const auto& row : listing["providers"]) {
            if (row["configured"] == true) out.push_back(row["id"]);
        }
        return out;
    }
};

const std::vector<std::string> kKeylessRoutes{"ollama", "vllm", "sglang", "lmstudio", "apple-playground", "custom"};

std::vector<std::string> keyless_plus(std::vector<std::string> more) {
    std::vector<std::string> all = kKeylessRoutes;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(ProviderListingConfigured, EmptyEnvironmentConfiguresOnlyKeylessRoutes) {
    Workspace w;
    w.environment["OPENAI_API_KEY"] = "";  // set but empty: not a key
    EXPECT_EQ(w.configured_routes(), kKeylessRoutes);
}

TEST(ProviderListingConfigured, KeyInDotenvConfiguresEveryRouteReadingThatVariable) {
    Workspace w;
    w.dotenv["DEEPSEEK_API_KEY"] = "sk-from-dotenv";
    auto got = w.configured_routes();
    std::ranges::sort(got);
    auto want = keyless_plus({"deepseek", "deepseek-anthropic"});
    std::ranges::sort(want);
    EXPECT_EQ(got, want);
}

TEST(ProviderListingConfigured, KeyInEnvironmentConfiguresTheRoute) {
    Workspace w;
    w.environment["GROQ_API_KEY"] = "gsk-1";
    auto got = w.configured_routes();
    EXPECT_NE(std::ranges::find(got, "groq"), got.end());
    EXPECT_EQ(got.size(), kKeylessRoutes.size() + 1);
}

TEST(ProviderListingConfigured, StoredKeyUnderTheCredentialIdConfiguresSharingRoutes) {
    Workspace w;
    w.config.set_provider_key("siliconflow_CN", "  sk-sf  ");  // stored under the route's key id
    EXPECT_EQ(w.config.provider_keys, (std::map<std::string, std::string>{{"siliconflow", "sk-sf"}}));
    auto got = w.configured_routes();
    std::ranges::sort(got);
    auto want = keyless_plus({"siliconflow", "siliconflow-CN"});
    std::ranges::sort(want);
    EXPECT_EQ(got, want);
}

TEST(ProviderKeyIdsFromRouteTable, ConfigurationStoresKeysUnderCredentialIds) {
    VavevivUserConfig c;
    c.set_provider_key("DeepSeek-Anthropic", "sk-1");
    c.set_provider_key("codex", "sk-2");
    c.set_provider_key(" Some-Gateway ", "sk-3");
    EXPECT_EQ(c.provider_keys, (std::map<std::string, std::string>{
                                   {"deepseek", "sk-1"}, {"openai-codex", "sk-2"}, {"some-gateway", "sk-3"}}));

    VavevivUserConfig legacy;
    legacy.provider = "Claude_Max";
    legacy.api_key = " sk-legacy ";
    EXPECT_EQ(legacy.effective_provider_keys(),
              (std::map<std::string, std::string>{{"claude-subscription", "sk-legacy"}}));
    EXPECT_EQ(dz::ui::provider_key_id("zai-anthropic"), "zai");
}

} // namespace
