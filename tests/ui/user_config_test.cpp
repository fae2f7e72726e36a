// ctest-labels: s01 s06
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "plumbing/atomic_write.hpp"
#include "support/temp_dir.hpp"
#include "ui/user_config.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::ScopedEnv;
using dz::testing::TempDir;
using dz::ui::ConfigDiagnostic;
using dz::ui::ConfigFileState;
using dz::ui::ConfigLoadReport;
using dz::ui::ConfigNotPresent;
using dz::ui::RecentSelection;
using dz::ui::VavevivUserConfig;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A small stand-in for the route table: key ids of a few routes, found case-insensitively.
std::optional<std::string> test_key_ids(std::string_view provider) {
    static const std::map<std::string, std::string> table = {
        {"deepseek", "deepseek"}, {"deepseek-anthropic", "deepseek"}, {"openai", "openai"}, {"gpt", "openai"}};
    std::string lower;
    for (char c : provider) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    auto it = table.find(lower);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------- the record's text

TEST(UserConfigRecord, EmptyObjectIsTheDefaultAndTheDefaultWritesSevenLines) {
    auto c = dz::ui::read_config("{}");
    ASSERT_TRUE(c) << c.error().what();
    EXPECT_EQ(*c, VavevivUserConfig{});
    EXPECT_EQ(dz::ui::config_to_indented(VavevivUserConfig{}),
              "{\n  \"provider\": null,\n  \"model\": null,\n  \"endpoint\": null,\n  \"api_key\": null,\n"
              "  \"workspace_root\": null\n}");
}

TEST(UserConfigRecord, ArrayForm) {
    auto five = dz::ui::read_config("[null,null,null,null,null]");
    ASSERT_TRUE(five) << five.error().what();
    EXPECT_EQ(*five, VavevivUserConfig{});
    auto four = dz::ui::read_config(R"(["a","b","c","d"])");
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().message, "invalid length 4, expected struct VavevivUserConfig with 12 elements");
    auto seven = dz::ui::read_config(R"(["p",null,null,null,null,{"k":"v"},{},"high"])");
    ASSERT_TRUE(seven) << seven.error().what();
    EXPECT_EQ(seven->reasoning_effort, "high");
    EXPECT_EQ(seven->provider_keys.at("k"), "v");
    auto scalar = dz::ui::read_config("true");
    ASSERT_FALSE(scalar);
    EXPECT_EQ(scalar.error().message, "invalid type: boolean `true`, expected struct VavevivUserConfig");
}

TEST(UserConfigRecord, NullsAndWrongTypes) {
    struct Case {
        const char* text;
        const char* message;  // empty: reads
    };
    const Case cases[] = {
        {R"({"provider_keys":null})", "invalid type: null, expected a map"},
        {R"({"provider_keys":{"a":null}})", "invalid type: null, expected a string"},
        {R"({"fallback_providers":null})", "invalid type: null, expected a sequence"},
        {R"({"recent_models":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"model":5})", "invalid type: integer `5`, expected a string"},
        {R"({"model":"a","model":"a"})", "duplicate field `model`"},
        {R"({} x)", "trailing characters"},
        {R"({"reasoning_effort":null,"model":null,"profile":null})", ""},
    };
    for (const auto& c : cases) {
        auto r = dz::ui::read_config(c.text);
        if (std::string(c.message).empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().what();
            EXPECT_EQ(*r, VavevivUserConfig{});
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
}

TEST(UserConfigRecord, MapsComeOutSortedUnknownKeysDroppedRepeatedMapKeyKeepsLast) {
    auto c = dz::ui::read_config(
        R"({"provider":"openrouter","future_setting":{"x":[1,2]},"provider_keys":{"openrouter":"k1","anthropic":"k2","anthropic":"k3"},)"
        R"("fallback_providers":["b","a"],"recent_models":["openai|gpt|high"],"wire_dialect":"chat","profile":"strict-ci",)"
        R"("provider_endpoints":{"z":"http://z","a":"http://a"},"reasoning_effort":"low","workspace_root":"/w"})");
    ASSERT_TRUE(c) << c.error().what();
    EXPECT_EQ(dz::ui::config_to_indented(*c), R"({
  "provider": "openrouter",
  "model": null,
  "endpoint": null,
  "api_key": null,
  "workspace_root": "/w",
  "provider_keys": {
    "anthropic": "k3",
    "openrouter": "k1"
  },
  "provider_endpoints": {
    "a": "http://a",
    "z": "http://z"
  },
  "reasoning_effort": "low",
  "wire_dialect": "chat",
  "fallback_providers": [
    "b",
    "a"
  ],
  "recent_models": [
    "openai|gpt|high"
  ],
  "profile": "strict-ci"
})");
}

// ---------------------------------------------------------------- operations on the record

TEST(UserConfigKeys, EffectiveKeysUseTheKeyIdAndAnExistingEntryWins) {
    VavevivUserConfig c;
    c.provider = "deepseek-anthropic";
    c.api_key = "  sk-legacy  ";
    EXPECT_EQ(c.effective_provider_keys(test_key_ids), (std::map<std::string, std::string>{{"deepseek", "sk-legacy"}}));
    c.provider_keys["deepseek"] = "sk-new";
    EXPECT_EQ(c.effective_provider_keys(test_key_ids), (std::map<std::string, std::string>{{"deepseek", "sk-new"}}));

    VavevivUserConfig mixed;
    mixed.provider = "OpenAI";
    mixed.api_key = " sk-x ";
    EXPECT_EQ(mixed.effective_provider_keys(test_key_ids), (std::map<std::string, std::string>{{"openai", "sk-x"}}));
    mixed.provider = " MyCorp ";
    EXPECT_EQ(mixed.effective_provider_keys(test_key_ids), (std::map<std::string, std::string>{{"mycorp", "sk-x"}}));
    mixed.api_key = "   ";
    EXPECT_TRUE(mixed.effective_provider_keys(test_key_ids).empty());
    mixed.api_key = "k";
    mixed.provider.reset();
    EXPECT_TRUE(mixed.effective_provider_keys(test_key_ids).empty());
}

TEST(UserConfigKeys, SetProviderKeyStoresTrimmedUnderKeyIdAndBlankRemoves) {
    VavevivUserConfig c;
    c.api_key = "untouched";
    c.set_provider_key("DeepSeek-Anthropic", "  sk-1 ", test_key_ids);
    c.set_provider_key(" Local-Thing ", "abc", test_key_ids);
    EXPECT_EQ(c.provider_keys, (std::map<std::string, std::string>{{"deepseek", "sk-1"}, {"local-thing", "abc"}}));
    c.set_provider_key("deepseek", "   ", test_key_ids);
    EXPECT_EQ(c.provider_keys, (std::map<std::string, std::string>{{"local-thing", "abc"}}));
    EXPECT_EQ(c.api_key, "untouched");
}

TEST(UserConfigRecent, RecordingSelections) {
    VavevivUserConfig c;
    c.record_recent_selection(" openai ", "gpt-6-luna", "  ");
    EXPECT_EQ(c.recent_models, std::vector<std::string>{"openai|gpt-6-luna|default"});
    c.record_recent_selection("anthropic", "claude", "low");
    c.record_recent_selection("openai", "gpt-6-luna", "high");
    EXPECT_EQ(c.recent_models, (std::vector<std::string>{"openai|gpt-6-luna|high", "anthropic|claude|low"}));
    c.record_recent_selection("", "m", "x");
    c.record_recent_selection("p", " ", "x");
    EXPECT_EQ(c.recent_models.size(), 2u);
    VavevivUserConfig full;
    for (int i = 0; i < 9; ++i) full.record_recent_selection("p", "m" + std::to_string(i), "");
    ASSERT_EQ(full.recent_models.size(), 8u);
    EXPECT_EQ(full.recent_models.front(), "p|m8|default");
    EXPECT_EQ(full.recent_models.back(), "p|m1|default");
}

TEST(UserConfigRecent, ParsingEntries) {
    VavevivUserConfig c;
    c.recent_models = {"a|b", "a|b|c|d", "nobar", "|m|x", " p | m | ", "p|  |x", "x|y|"};
    EXPECT_EQ(c.parsed_recent_selections(),
              (std::vector<RecentSelection>{{"a", "b", "default"}, {"a", "b", "c|d"}, {"p", "m", "default"},
                                            {"x", "y", "default"}}));
}

TEST(UserConfigEnv, EnvironmentBeforeDotenvAndEmptyFallsThrough) {
    const std::map<std::string, std::string> dotenv{{"A_KEY", "from-dotenv"}, {"EMPTY", ""}};
    std::map<std::string, std::string> vars{{"A_KEY", " from-env "}};
    auto env = [&](const std::string& n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("A_KEY", dotenv, env), " from-env ");
    vars["A_KEY"] = "";
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("A_KEY", dotenv, env), "from-dotenv");
    vars["A_KEY"] = "\xff\xfe";
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("A_KEY", dotenv, env), "from-dotenv");
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("EMPTY", dotenv, env), std::nullopt);
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("NONE", dotenv, env), std::nullopt);

    ScopedEnv real("DZ_TEST_RESOLVE_VAR", "set");
    EXPECT_EQ(VavevivUserConfig::resolve_env_or_dotenv("DZ_TEST_RESOLVE_VAR", {}), "set");
}

TEST(UserConfigDisplay, KeysAreMaskedEndpointsAreNot) {
    VavevivUserConfig c;
    c.api_key = "sk-abcdefghijklmnopq";  // 20 characters
    c.provider_keys = {{"a", "abcdef"}, {"b", ""}};
    c.provider_endpoints = {{"a", "http://localhost:1234"}};
    auto shown = c.redacted_for_display();
    EXPECT_EQ(shown.api_key, "sk-a...nopq");
    EXPECT_EQ(shown.provider_keys, (std::map<std::string, std::string>{{"a", "****"}, {"b", "(empty)"}}));
    EXPECT_EQ(shown.provider_endpoints, c.provider_endpoints);
    EXPECT_FALSE(VavevivUserConfig{}.redacted_for_display().api_key);
}

// ---------------------------------------------------------------- the file

class UserConfigFile : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    fs::path dir() const { return home / ".vaveviv"; }
    fs::path file() const { return dir() / "config.json"; }
    fs::path corrupt_copy() const { return dir() / ("config.json.corrupt." + std::to_string(::getpid())); }
    void write_file(const std::string& text) const { home.write(".vaveviv/config.json", text); }
};

TEST_F(UserConfigFile, PathsFollowHome) {
    EXPECT_EQ(VavevivUserConfig::config_dir().value(), dir());
    EXPECT_EQ(VavevivUserConfig::config_path().value(), file());
}

TEST_F(UserConfigFile, SaveSetsModesWritesNoNewlineAndLeavesNoTemporaryFile) {
    VavevivUserConfig c;
    c.provider = "openai";
    ASSERT_TRUE(c.save());
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    const auto text = home.read(".vaveviv/config.json");
    EXPECT_EQ(text, dz::ui::config_to_indented(c));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(VavevivUserConfig::load(), c);
}

TEST_F(UserConfigFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    VavevivUserConfig before;
    before.model = "m1";
    ASSERT_TRUE(before.save());
    VavevivUserConfig after;
    after.model = "m2";
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::Write);
        auto r = after.save();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("config.json.tmp."), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(VavevivUserConfig::load(), before);
}

TEST_F(UserConfigFile, SaveFailsWhenTheFolderCannotBeMade) {
    home.write(".vaveviv", "a file where the folder should be");
    EXPECT_FALSE(VavevivUserConfig{}.save());
}

TEST_F(UserConfigFile, MissingFileIsNothingAndNotPresent) {
    EXPECT_EQ(VavevivUserConfig::load(), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<ConfigNotPresent>(VavevivUserConfig::load_diagnostic()));
}

TEST_F(UserConfigFile, CorruptFileIsCopiedAsideByteForByteWithMode0600) {
    const std::string damaged = "{\n  \"api_key\": \"sk-secret\",\n";
    write_file(damaged);
    fs::create_symlink(home / "elsewhere", corrupt_copy());  // an older copy's name, now a symlink
    EXPECT_EQ(VavevivUserConfig::load(), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(corrupt_copy()));
    EXPECT_FALSE(fs::exists(home / "elsewhere"));
    EXPECT_EQ(home.read(".vaveviv/config.json.corrupt." + std::to_string(::getpid())), damaged);
    EXPECT_EQ(mode_of(corrupt_copy()), 0600u);
    EXPECT_EQ(home.read(".vaveviv/config.json"), damaged);

    fs::remove(corrupt_copy());
    auto diag = VavevivUserConfig::load_diagnostic();
    ASSERT_TRUE(std::holds_alternative<std::string>(diag));
    EXPECT_EQ(std::get<std::string>(diag),
              "Invalid JSON in " + file().string() + ": EOF while parsing a value at line 3 column 0");
    EXPECT_FALSE(fs::exists(corrupt_copy()));
}

TEST_F(UserConfigFile, UnreadableFilesGiveNothingAndNoCopy) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"folder", [&] { fs::create_directories(file()); }},
        {"invalid UTF-8", [&] { write_file("{\"model\": \"\xff\"}"); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir());
        c.make();
        EXPECT_EQ(VavevivUserConfig::load(), std::nullopt) << c.name;
        EXPECT_FALSE(fs::exists(corrupt_copy())) << c.name;
        auto diag = VavevivUserConfig::load_diagnostic();
        ASSERT_TRUE(std::holds_alternative<std::string>(diag)) << c.name;
        EXPECT_EQ(std::get<std::string>(diag).rfind("Failed to read " + file().string() + ": ", 0), 0u)
            << std::get<std::string>(diag);
    }
}

TEST_F(UserConfigFile, UnknownKeyIsGoneAfterTheNextSave) {
    write_file(R"({"model":"m","legacy":{"x":1}})");
    auto c = VavevivUserConfig::load();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->save());
    EXPECT_EQ(home.read(".vaveviv/config.json").find("legacy"), std::string::npos);
}

TEST(UserConfigHome, WithoutUsableHomeThePasswordDatabaseHomeIsUsed) {
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const fs::path expected = fs::path(pw->pw_dir) / ".vaveviv";
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                             std::optional<std::string>{"/tmp/\xff"}}) {
        ScopedEnv env("HOME", value);
        auto dir = VavevivUserConfig::config_dir();
        ASSERT_TRUE(dir) << dir.error().message;
        EXPECT_EQ(*dir, expected);
    }
}

TEST_F(UserConfigFile, ChangeHelperReportsWhatItFound) {
    int calls = 0;
    auto set_model = [&](VavevivUserConfig& c, const ConfigLoadReport&) {
        ++calls;
        c.model = "m" + std::to_string(calls);
        return true;
    };
    auto missing = VavevivUserConfig::load_change_save(set_model);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->state, ConfigFileState::Missing);
    auto loaded = VavevivUserConfig::load_change_save(set_model);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->state, ConfigFileState::Loaded);
    EXPECT_EQ(VavevivUserConfig::load()->model, "m2");
    EXPECT_TRUE(fs::exists(dir() / "config.json.lock"));

    // A damaged file is set aside and never written over: saving would drop every setting in it.
    write_file("{\"model\": \"m2\", \"api_key\": \"sk-cut");
    auto corrupt = VavevivUserConfig::load_change_save(set_model);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().code, dz::ui::kConfigDamagedCode);
    EXPECT_EQ(corrupt.error().message.rfind("The configuration file " + file().string() + " is damaged (", 0), 0u)
        << corrupt.error().message;
    EXPECT_NE(corrupt.error().message.find("; a copy is at " + corrupt_copy().string() + ". Repair or remove " +
                                           file().string() + ", then try again."),
              std::string::npos)
        << corrupt.error().message;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(home.read(".vaveviv/config.json"), "{\"model\": \"m2\", \"api_key\": \"sk-cut");
    EXPECT_EQ(home.read(".vaveviv/config.json.corrupt." + std::to_string(::getpid())),
              "{\"model\": \"m2\", \"api_key\": \"sk-cut");
}

TEST_F(UserConfigFile, ChangeHelperNeverWritesOverAnUnreadableFile) {
    write_file("{\"api_key\": \"\xff\"}");
    bool called = false;
    auto r = VavevivUserConfig::load_change_save([&](VavevivUserConfig&, const ConfigLoadReport&) {
        called = true;
        return true;
    });
    ASSERT_FALSE(r);
    EXPECT_FALSE(called);
    EXPECT_EQ(r.error().code, dz::ui::kConfigDamagedCode);
    EXPECT_EQ(r.error().message.rfind("The configuration file " + file().string() + " cannot be read (", 0), 0u)
        << r.error().message;
    EXPECT_EQ(home.read(".vaveviv/config.json"), "{\"api_key\": \"\xff\"}");
}

// A FIFO (or a device) where the file should be is refused at once; opening it for reading
// would wait for a writer that never comes.
TEST_F(UserConfigFile, ANonRegularFileIsRefusedWithoutWaiting) {
    fs::create_directories(dir());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto loaded = VavevivUserConfig::load_with_report(dz::ui::CorruptConfig::SetAside);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->report.state, ConfigFileState::Unreadable);
    EXPECT_EQ(loaded->report.reason, "not a regular file");
    EXPECT_EQ(dz::ui::config_damage_sentence(loaded->report),
              "The configuration file " + file().string() + " cannot be read (not a regular file).");
    auto diag = VavevivUserConfig::load_diagnostic();
    ASSERT_TRUE(std::holds_alternative<std::string>(diag));
    EXPECT_EQ(std::get<std::string>(diag), "Failed to read " + file().string() + ": not a regular file");
    EXPECT_FALSE(VavevivUserConfig::load_change_save([](VavevivUserConfig&, const ConfigLoadReport&) { return true; }));
    EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_F(UserConfigFile, TwoProcessesChangingDifferentKeysBothKeepTheirChange) {
    constexpr int kRounds = 40;
    auto run = [](const std::string& who) {
        for (int i = 0; i < kRounds; ++i) {
            auto r = VavevivUserConfig::load_change_save([&](VavevivUserConfig& c, const ConfigLoadReport&) {
                c.provider_keys[who + std::to_string(i)] = "k";
                return true;
            });
            if (!r) return false;
        }
        return true;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(run("child-") ? 0 : 1);
    const bool parent_ok = run("parent-");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(parent_ok);
    auto c = VavevivUserConfig::load();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->provider_keys.size(), static_cast<std::size_t>(2 * kRounds));
}

} // namespace
