// ctest-labels: s03
// ctest-resource-lock: port_11434
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/providers/probe_cache.hpp"
#include "support/fakes/fake_engine_provider_access.hpp"
#include "support/loopback_server.hpp"

using namespace std::chrono_literals;
using dz::infrastructure::ProbeCacheHub;

namespace {

constexpr std::uint64_t kT = 1'800'000'000'000;

// Whether the port is free (nothing of ours or of the machine listens on it).
bool ollama_port_free() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(11434);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// The local Ollama tag listing lives at a fixed address; these tests take it over.
class OllamaProbeTest : public ::testing::Test {
protected:
    std::atomic<std::uint64_t> now{kT};
    ProbeCacheHub hub{[this] { return now.load(); }};
    httplib::Server server;
    std::thread thread;
    std::atomic<int> hits{0};

    void serve() {
        server.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(R"({"models":[{"name":"llama3.2"},{"name":"qwen2.5-coder:14b"}]})", "application/json");
        });
        server.set_keep_alive_max_count(1);  // no idle connection holds the teardown
        if (!server.bind_to_port("127.0.0.1", 11434)) GTEST_SKIP() << "127.0.0.1:11434 is taken on this machine";
        thread = dz::testing::start_listening(server);
    }

    void TearDown() override {
        server.stop();
        if (thread.joinable()) thread.join();
    }
};

TEST_F(OllamaProbeTest, TagsAreCachedAndRefreshAsksAgain) {
    serve();
    if (IsSkipped()) return;
    const std::vector<std::string> names{"llama3.2", "qwen2.5-coder:14b"};
    EXPECT_EQ(dz::infrastructure::fetch_ollama_tags_cached(false, hub), names);
    now = kT + 4'999;
    EXPECT_EQ(dz::infrastructure::fetch_ollama_tags_cached(false, hub), names);
    EXPECT_EQ(hits.load(), 1);
    EXPECT_EQ(dz::infrastructure::fetch_ollama_tags_cached(true, hub), names);
    EXPECT_EQ(hits.load(), 2);
    now = kT + 10'000;
    EXPECT_EQ(dz::infrastructure::fetch_ollama_tags_cached(false, hub), names);
    EXPECT_EQ(hits.load(), 3);
}

TEST_F(OllamaProbeTest, DiscoveryOfOllamaUsesTheTagProbe) {
    serve();
    if (IsSkipped()) return;
    dz::testing::FakeEngineProviderAccess engine;
    dz::infrastructure::DiscoveryContext context;
    context.hub = &hub;
    EXPECT_EQ(dz::infrastructure::discover_provider_models(engine, "OLLAMA", false, context),
              (std::vector<std::string>{"llama3.2", "qwen2.5-coder:14b"}));
    EXPECT_EQ(hits.load(), 1);
}

TEST_F(OllamaProbeTest, NoServerGivesAnEmptyListKeptForTenSeconds) {
    if (!ollama_port_free()) GTEST_SKIP() << "something listens on 127.0.0.1:11434";
    EXPECT_TRUE(dz::infrastructure::fetch_ollama_tags_cached(false, hub).empty());
    EXPECT_EQ(hub.get("ollama:http://127.0.0.1:11434/api/tags", kT + 9'999), std::vector<std::string>{});
    EXPECT_EQ(hub.get("ollama:http://127.0.0.1:11434/api/tags", kT + 10'000), std::nullopt);
}

TEST(LocalModelDetection, NothingOnThePortGivesAnEmptyListAndTheNextCallIsCached) {
    if (!ollama_port_free()) GTEST_SKIP() << "something listens on 127.0.0.1:11434";
    EXPECT_TRUE(dz::infrastructure::detect_local_ollama_models(false).empty());

    // A server that appears now is not asked: the empty answer is kept for 10 s.
    httplib::Server server;
    std::atomic<int> hits{0};
    server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(R"({"models":[{"name":"late"}]})", "application/json");
    });
    server.set_keep_alive_max_count(1);
    if (!server.bind_to_port("127.0.0.1", 11434)) GTEST_SKIP() << "127.0.0.1:11434 was taken meanwhile";
    std::thread thread = dz::testing::start_listening(server);
    EXPECT_TRUE(dz::infrastructure::detect_local_ollama_models(false).empty());
    EXPECT_EQ(hits.load(), 0);
    EXPECT_EQ(dz::infrastructure::detect_local_ollama_models(true), std::vector<std::string>{"late"});
    EXPECT_EQ(hits.load(), 1);
    server.stop();
    thread.join();
}

} // namespace
