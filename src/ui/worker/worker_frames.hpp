#pragma once
// Every line shape the worker writes, and the rule that picks the shape of a reply.
//
// A request is in the current shape when its `v` is the integer 1 (not 1.0, not "1") or its
// `kind` is "request"; anything else, a line that is not an object included, is older. The
// ready line and the input error lines carry neither `kind` nor `id`, so a client routing
// by `kind` passes over them; the input error lines carry `kind` "protocol.error" instead,
// which is how the desktop application tells a broken stream from a slow reply.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

inline constexpr std::string_view kWorkerRuntime = "dovozad-udiza";
inline constexpr std::string_view kWorkerVersion = "1.1.0";
inline constexpr std::int64_t kProtocolVersion = 1;
inline constexpr std::string_view kProtocolErrorKind = "protocol.error";

// Whether a parsed request line asks for current-shape replies.
bool is_current_shape(const nlohmann::json& frame);

// {"v":1,"type":"ready","runtime","version","timestamp"}.
nlohmann::json ready_line(std::uint64_t timestamp_ms);
// {"v":1,"type":"error","kind":"protocol.error","code","message"}: "STDIN_READ_ERROR" or
// "INVALID_JSON".
nlohmann::json input_error_line(std::string_view code, std::string_view message);

// {"v":1,"kind":"response","id","result"}.
nlohmann::json response_result(std::string_view id, nlohmann::json result);
// {"v":1,"kind":"response","id","error":{"code","message"}}; `code` is a text or, for the
// two parameter errors, the integer -32602.
nlohmann::json response_error(std::string_view id, nlohmann::json code, std::string_view message);
// The older shape: {"v":1,"id","type":"result","result"}.
nlohmann::json legacy_result(std::string_view id, nlohmann::json result);
// The older flat error: {"v":1,"id","type":"error","code","message"}.
nlohmann::json legacy_error(std::string_view id, std::string_view code, std::string_view message);
// A result in the shape the request chose.
nlohmann::json shaped_result(bool current_shape, std::string_view id, nlohmann::json result);

// {"v":1,"kind":"event","type","workspace","session","runtime","payload"}; the writer adds
// `seq`.
nlohmann::json event_frame(std::string_view type, std::string_view workspace, std::string_view session,
                           nlohmann::json payload);

} // namespace dz::ui::worker
