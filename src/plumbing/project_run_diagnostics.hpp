#pragma once
// What the project runner reads out of text: console output cleaned of terminal control
// sequences, local preview addresses and ports in output, addresses and shell commands, the
// classification of a failed run, and the instruction that asks the agent to repair it.
//
// Everything here is a pure function of its arguments: no state, no files, no network, never
// an error (a miss is an absent result), safe from any thread. Only loopback and wildcard
// hosts count as a local preview, and a port is only ever a plain decimal number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::plumbing {

// The one rule that reads port text: an optional leading "+", then ASCII digits and nothing
// else, valued 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The text without terminal control sequences, carriage returns applied (a lone carriage
// return lets what follows overwrite the current line).
std::string strip_ansi_sequences(std::string_view text);

// The first local preview address announced in console text, normalised ("0.0.0.0", "::"
// and "::1" written as "127.0.0.1", "/" as the path when there is none). Every http
// candidate is tried before any https one; a few server phrases with a port stand in when no
// address is written out.
std::optional<std::string> extract_local_preview_url(std::string_view text);
// The same for text already cleaned by `strip_ansi_sequences`, which is not cleaned again.
// False from `may_hold_local_preview_url` (cleaned text of any number of lines) means that
// no line of it gives an address: a cheap look before reading a console line by line.
bool may_hold_local_preview_url(std::string_view cleaned);
std::optional<std::string> extract_local_preview_url_from_clean(std::string_view cleaned);

// The port written right after some occurrence of `marker` (case-sensitive).
std::optional<std::uint16_t> port_after_marker(std::string_view text, std::string_view marker);

// The port of an http or https address.
std::optional<std::uint16_t> extract_url_port(std::string_view url);

// The address with its port set to `port`; wildcard and bracketed hosts become
// "127.0.0.1"; a text that is no http or https address gives "http://127.0.0.1:<port>/".
std::string replace_url_port(std::string_view url, std::uint16_t port);

// The port a shell command asks for ("--port 5173", "PORT=3000", "http.server 9000", ...).
std::optional<std::uint16_t> extract_command_port(std::string_view command);

struct CommandPortRewrite {
    std::string command;
    bool changed = false;
};

// The command moved from `old_port` to `new_port`. Only the spans that name the port (or
// the place where a port is added) change; every other byte, spacing and line breaks
// included, stays as written.
CommandPortRewrite rewrite_command_for_port(std::string_view command, std::uint16_t old_port,
                                            std::uint16_t new_port);

// Whether a parsed package.json lists `name` among its dependencies or devDependencies.
bool package_json_has_dependency(const nlohmann::json& package_json, std::string_view name);

// The address a package script's dev server will listen on ("http://localhost:<port>",
// without a trailing "/"), from the port its command names or the framework it runs.
std::optional<std::string> infer_node_script_preview_url(std::string_view script_name,
                                                         std::string_view script_command,
                                                         const nlohmann::json& package_json);

// The class of a failed project run, built only by `diagnose_run_failure`.
struct RunFailureDiagnosis {
    // "port_in_use", "sigkill", "command_not_found", "missing_dependency",
    // "permission_denied" or "runtime_error".
    std::string kind;
    std::string summary;
    std::string hint;
    // The last meaningful line of the cleaned output, at most 180 characters.
    std::optional<std::string> last_line;
    // The conflicting port; only for "port_in_use".
    std::optional<std::uint16_t> port;
    bool can_retry_free_port = false;

    // {"kind", "summary", "hint", "canRetryFreePort", "canReclaimPort"} plus "port" and
    // "lastLine" when present.
    nlohmann::json to_json() const;
};

RunFailureDiagnosis diagnose_run_failure(std::string_view output,
                                         std::optional<std::int32_t> exit_code,
                                         std::string_view command,
                                         std::optional<std::string_view> preview);

// The instruction that asks the agent to repair a failed run, built from the run-state
// snapshot alone. Secrets in it are redacted: the console output before it is cut, and the
// finished text once more.
std::string build_repair_prompt(const nlohmann::json& run_state,
                                std::optional<std::string_view> launch_id);

} // namespace dz::plumbing
