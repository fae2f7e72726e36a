#pragma once
// A loopback stand-in for the OpenAI token endpoint and the ChatGPT backend's model list.
// It logs every request and answers what the test set, by default a token reply and a list
// of three models. Point the engine at it with `VAVEVIV_OPENAI_TOKEN_URL` and
// `VAVEVIV_CODEX_BASE_URL` (see `point_env_here`).

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

// A three-part token whose payload is `claims`; its signature is never checked.
std::string jwt_with(const nlohmann::json& claims);

class FakeOAuthServer {
public:
    struct Logged {
        std::string body;
        std::string content_type;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
    };

    FakeOAuthServer();
    std::string token_url() const { return loopback_.url("/oauth/token"); }
    std::string base_url() const { return loopback_.url("/backend-api/codex"); }
    void point_env_here(ScopedEnv& env) const;

    void set_token_reply(Reply reply);
    void set_model_reply(Reply reply);
    // Token replies wait this long (released early when the server goes away).
    void set_token_delay(std::chrono::milliseconds delay);

    std::vector<Logged> token_requests();
    std::vector<Logged> model_requests();

    LoopbackServer& loopback() { return loopback_; }

private:
    std::mutex mutex_;
    Reply token_reply_;
    Reply model_reply_;
    std::chrono::milliseconds token_delay_{0};
    std::vector<Logged> token_log_;
    std::vector<Logged> model_log_;
    LoopbackServer loopback_;  // last: stops before the state above goes away
};

} // namespace dz::testing
