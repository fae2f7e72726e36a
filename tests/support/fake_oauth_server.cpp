/*
 * Answers a token POST and a model-list GET on a loopback server with replies held in members.
 * Requests are handled on server threads while the test sets replies and reads logs, so both sides
 * go through one mutex. A handler logs the request and copies the current reply under the lock,
 * then writes the response from its copy.
 */
#include "support/fake_oauth_server.hpp"

#include "plumbing/base64.hpp"
#include "plumbing/oauth_pkce.hpp"

namespace dz::testing {

// Only the middle part is computed, as the base64url form of the dumped claims; the parts around
// it are fixed text.
std::string jwt_with(const nlohmann::json& claims) {
    return "eyJhbGciOiJub25lIn0." + plumbing::base64::encode_url(claims.dump()) + ".c2ln";
}

// Returns the first match, and an empty string both for a missing header and for an empty one.
// Sizes are compared first because std::equal reads as many characters of `name` as `k` has.
std::string FakeOAuthServer::Logged::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return v;
        }
    }
    return {};
}

namespace {

// Headers become a plain list of pairs, so a header sent twice keeps both entries.
FakeOAuthServer::Logged log_of(const httplib::Request& req) {
    FakeOAuthServer::Logged logged;
    logged.body = req.body;
    logged.content_type = req.get_header_value("Content-Type");
    for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
    return logged;
}

} // namespace

FakeOAuthServer::FakeOAuthServer() {
    // The access token's `exp` lies far in the future while `expires_in` gives 3600 seconds, so
    // the two lifetimes differ.
    token_reply_.body = nlohmann::json{{"access_token", jwt_with({{"exp", 4102444800}})},
                                       {"refresh_token", "refresh-2"},
                                       {"id_token", jwt_with({{"email", "new@x.io"}, {"chatgpt_account_id", "acct-1"}})},
                                       {"expires_in", 3600}}
                            .dump();
    model_reply_.body = R"({"models":[{},{},{}]})";
    loopback_.server().Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(mutex_);
            // Logged before the delay, so a test can see the request while its reply is still held
            // back.
            token_log_.push_back(log_of(req));
            reply = token_reply_;
            delay = token_delay_;
        }
        // Waits outside the lock; otherwise a held token reply would block the setters, the logs
        // and the model route.
        if (delay.count() > 0) loopback_.hold(delay);
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    });
    loopback_.server().Get("/backend-api/codex/models", [this](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            model_log_.push_back(log_of(req));
            reply = model_reply_;
        }
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    });
    // Started last, once the replies and both routes are in place.
    loopback_.start();
}

// The token variable holds the full endpoint, the base variable only the prefix that `/models` is
// added to.
void FakeOAuthServer::point_env_here(ScopedEnv& env) const {
    env.set("VAVEVIV_OPENAI_TOKEN_URL", token_url());
    env.set("VAVEVIV_CODEX_BASE_URL", base_url());
}

// Stays in force for every later request until replaced; a request that already copied the old
// reply still sends it.
void FakeOAuthServer::set_token_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    token_reply_ = std::move(reply);
}

void FakeOAuthServer::set_model_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    model_reply_ = std::move(reply);
}

void FakeOAuthServer::set_token_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    token_delay_ = delay;
}

std::vector<FakeOAuthServer::Logged> FakeOAuthServer::token_requests() {
    std::lock_guard lock(mutex_);
    return token_log_;
}

std::vector<FakeOAuthServer::Logged> FakeOAuthServer::model_requests() {
    std::lock_guard lock(mutex_);
    return model_log_;
}

} // namespace dz::testing
