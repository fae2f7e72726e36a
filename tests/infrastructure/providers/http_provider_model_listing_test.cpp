// ctest-labels: s03
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/providers/http_provider_helpers.hpp"
#include "support/loopback_server.hpp"

using namespace std::chrono_literals;
using dz::domain::interfaces::HttpErrorKind;
using dz::domain::interfaces::HttpRequest;
using dz::testing::LoopbackServer;

namespace {

constexpr std::size_t kTwoMiB = 2'097'152;

std::string padded(std::string body, std::size_t size) {
    body.append(size - body.size(), ' ');
    return body;
}

class ModelListingTest : public ::testing::Test {
protected:
    LoopbackServer fake;
    std::string body = R"({"data":[{"id":"a"},{"id":7},{"name":"no id"},"s",{"id":"b"}]})";
    int status = 200;
    std::vector<std::string> authorizations;

    void SetUp() override {
        fake.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            authorizations.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "(none)");
            res.status = status;
            res.set_content(body, "application/json");
        });
        fake.start();
    }
};

TEST_F(ModelListingTest, ListsTheIdsOfTheDataArrayInOrder) {
    EXPECT_EQ(dz::infrastructure::fetch_openai_compatible_models(fake.url("/v1/models"), std::nullopt, 800),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dz::infrastructure::fetch_openai_compatible_models(fake.url("/v1/models"), "sk-1", 800),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(authorizations, (std::vector<std::string>{"(none)", "Bearer sk-1"}));
}

TEST_F(ModelListingTest, EveryFailureGivesTheEmptyList) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"401", 401, R"({"data":[{"id":"a"}]})"},
        {"not JSON", 200, "<html>"},
        {"no data array", 200, R"({"data":{"id":"a"}})"},
        {"over 2 MiB", 200, padded(R"({"data":[{"id":"a"}]})", kTwoMiB + 1)},
    };
    for (const auto& c : cases) {
        status = c.status;
        body = c.body;
        EXPECT_TRUE(dz::infrastructure::fetch_openai_compatible_models(fake.url("/m"), std::nullopt, 800).empty())
            << c.name;
    }
    status = 200;
    body = padded(R"({"data":[{"id":"a"}]})", kTwoMiB);
    EXPECT_EQ(dz::infrastructure::fetch_openai_compatible_models(fake.url("/m"), std::nullopt, 800),
              (std::vector<std::string>{"a"}))
        << "exactly 2 MiB is read";
    EXPECT_TRUE(dz::infrastructure::fetch_openai_compatible_models("http://127.0.0.1:1/m", std::nullopt, 800).empty());
    EXPECT_TRUE(dz::infrastructure::fetch_openai_compatible_models("not a url", std::nullopt, 800).empty());
    EXPECT_TRUE(dz::infrastructure::fetch_openai_compatible_models(fake.url("/m"), "bad\nkey", 800).empty());
}

// A key is never sent in clear text to a host that is not loopback by name. 127.0.0.2 is
// loopback to the system but not by that rule, so a server there shows whether anything was
// sent.
TEST(ModelListingCleartext, KeyIsNotSentOverPlainHttpToAnotherHost) {
    httplib::Server server;
    server.set_keep_alive_max_count(1);  // no idle connection holds the teardown
    const int port = server.bind_to_any_port("127.0.0.2");
    if (port <= 0) GTEST_SKIP() << "cannot bind 127.0.0.2 on this machine";
    std::atomic<int> hits{0};
    server.Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(R"({"data":[{"id":"a"}]})", "application/json");
    });
    std::thread thread = dz::testing::start_listening(server);

    const auto url = "http://127.0.0.2:" + std::to_string(port) + "/v1/models";
    EXPECT_TRUE(dz::infrastructure::fetch_openai_compatible_models(url, "sk-secret", 800).empty());
    EXPECT_EQ(hits.load(), 0);
    EXPECT_EQ(dz::infrastructure::fetch_openai_compatible_models(url, std::nullopt, 800), (std::vector<std::string>{"a"}));
    EXPECT_EQ(hits.load(), 1);

    server.stop();
    thread.join();
}

TEST_F(ModelListingTest, OllamaProbeReadsNamesOfTheModelsArray) {
    body = R"({"models":[{"name":"llama3.2","size":1},{"name":"qwen2.5-coder:14b"},{"model":"x"},{"name":3}]})";
    EXPECT_EQ(dz::infrastructure::probe_ollama_tags(fake.url("/api/tags"), 150),
              (std::vector<std::string>{"llama3.2", "qwen2.5-coder:14b"}));
    body = R"({"models":[{"model":"no name"},{"name":42}]})";
    EXPECT_TRUE(dz::infrastructure::probe_ollama_tags(fake.url("/api/tags"), 150).empty());
    body = R"([{"name":"x"}])";
    EXPECT_TRUE(dz::infrastructure::probe_ollama_tags(fake.url("/api/tags"), 150).empty());
    EXPECT_TRUE(dz::infrastructure::probe_ollama_tags("::", 150).empty());
}

TEST_F(ModelListingTest, OllamaProbeReadsTwoMebibytesButNotOneByteMore) {
    body = padded(R"({"models":[{"name":"big"}]})", kTwoMiB);
    EXPECT_EQ(dz::infrastructure::probe_ollama_tags(fake.url("/api/tags"), 2000), std::vector<std::string>{"big"});
    body = padded(R"({"models":[{"name":"big"}]})", kTwoMiB + 1);
    EXPECT_TRUE(dz::infrastructure::probe_ollama_tags(fake.url("/api/tags"), 2000).empty());
}

TEST_F(ModelListingTest, CappedBodyAcceptsTheCapAndDecodesLossily) {
    HttpRequest request;
    request.url = fake.url("/x");
    body = "0123456789";
    auto exact = dz::infrastructure::read_capped_body(dz::infrastructure::shared_probe_http_client(), request, 10);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body, "0123456789");
    EXPECT_EQ(exact->status, 200);

    auto over = dz::infrastructure::read_capped_body(dz::infrastructure::shared_probe_http_client(), request, 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpErrorKind::BodyCap);
    EXPECT_EQ(over.error().message, "HTTP response body exceeded 9-byte safety cap");

    body = std::string("ok\xff!");
    auto lossy = dz::infrastructure::read_capped_body(dz::infrastructure::shared_probe_http_client(), request, 100);
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->body, "ok\xEF\xBF\xBD!");
}

TEST(CleartextEndpoint, OnlyPlainHttpToARemoteHostCounts) {
    using dz::infrastructure::http_provider_helpers::is_non_loopback_cleartext_http;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://localhost:8080/v1/models", false},
        {"http://user:pw@127.0.0.1/v1", false},
        {"http://[::1]:11434/api", false},
        {"https://api.example.com/v1", false},
        {"HTTPS://remote.example", false},
        {"  HTTP://LOCALHOST/v1  ", false},
        {"http://127.0.0.2/v1", true},
        {"http://", true},
        {"http://127.0.0.1@evil.example/", true},
        {"http://gateway.example:8000/v1", true},
        {"http://localhost.evil.example/", true},
        {"http://[::2]/", true},
        {"ftp://remote.example", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(is_non_loopback_cleartext_http(url), expected) << url;
}

} // namespace

namespace {

// The credential check and the override check read a URL as the HTTP client does, so they
// agree on the host; user information never makes a host loopback.
TEST(CleartextEndpoint, CredentialAndOverrideChecksAgreeOnTheHost) {
    using dz::infrastructure::codex_oauth::is_allowed_override_url;
    using dz::infrastructure::http_provider_helpers::is_non_loopback_cleartext_http;
    struct Case {
        std::string url;
        bool key_refused;
        bool override_allowed;
    };
    const std::vector<Case> cases = {
        {"http://user@127.0.0.1:1/", false, false},  // loopback, but an override carries no user
        {"http://[::1]/", false, true},
        {"http://127.0.0.1.evil.example/", true, false},
        {" http://localhost/", false, true},
        {"http://localhost@evil.example/", true, false},
        {"http:/evil.example/v1", true, false},  // the client reads one slash as well
        {"evil.example/v1", true, false},        // and guesses plain http without a scheme
        {"https://evil.example/v1", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_non_loopback_cleartext_http(c.url), c.key_refused) << "'" << c.url << "'";
        EXPECT_EQ(is_allowed_override_url(c.url), c.override_allowed) << "'" << c.url << "'";
    }
}

} // namespace
