#pragma once
// One request line turned into the fields every handler reads. Missing or odd members are
// defaulted: the id "req_0", the worker's own workspace and session, the method "tick", and
// the whole frame as parameters when it has no `params` (frames of the account client carry
// theirs at the top level).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

inline constexpr std::string_view kDefaultRequestId = "req_0";
inline constexpr std::string_view kDefaultMethod = "tick";

struct WorkerRequest {
    std::string id;
    std::string workspace;
    std::string session;
    std::string method;
    nlohmann::json params;
    nlohmann::json frame;
    // The request asks for current-shape replies.
    bool current_shape = false;
};

WorkerRequest build_worker_request(nlohmann::json frame, std::string_view own_workspace,
                                   std::string_view own_session);

} // namespace dz::ui::worker
