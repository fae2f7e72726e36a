#pragma once
// The engine's fixed safety checks on what the model asks for: refusals (destructive
// commands, hidden Unicode, credential paths), advisories attached to successful results,
// threat scans of text entering the prompt, terminal-query hygiene and secret-looking
// environment names.
//
// Everything here is a pure function of its arguments: nothing is configured, logged or
// remembered.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::plumbing {

// Output of `SafetyPolicy::strip_and_respond_pty_queries`.
struct PtyQueryStrip {
    std::string stripped;
    std::string replies;
};

class SafetyPolicy {
public:
    // Refusals: none means the operation may go ahead.

    // Destructive shell commands (fixed fragments, recursive forced rm of / or ~, recursive
    // chmod 777 of /) and hidden Unicode.
    static std::optional<std::string> check_command(std::string_view command);
    // The first invisible formatting character (zero-width, bidirectional controls, ...); a
    // byte-order mark at the very start is allowed.
    static std::optional<std::string> check_invisible_unicode(std::string_view text);
    // Credential stores and secret files, tested on the path and then on its resolved target.
    static std::optional<std::string> check_credential_path_with_target(
        const std::filesystem::path& path, const std::optional<std::filesystem::path>& target,
        bool include_extended);

    // Advisories attached to an otherwise successful result.

    // Writes to agent instruction files (AGENTS.md, CLAUDE.md, .cursorrules, ...).
    static std::optional<std::string> check_protected_instruction_write(const std::filesystem::path& path);
    // Backgrounding or a long-lived server in a command run in the foreground.
    static std::optional<std::string> detect_foreground_background_guidance(std::string_view command);

    // Prompt-injection and exfiltration findings under a scope: "strict" applies every rule,
    // "context" the rules for text entering the prompt, any other scope the general rules.
    static std::vector<std::string> scan_for_threats(std::string_view text, std::string_view scope);

    // Removes terminal queries (cursor position, status, text-area size, mode state) from
    // command output and gives the replies a terminal of `rows` x `columns` would send.
    static PtyQueryStrip strip_and_respond_pty_queries(std::string_view output, std::uint16_t rows,
                                                       std::uint16_t columns);

    // Whether an environment variable name looks like it holds a secret.
    static bool is_sensitive_env_var(std::string_view name);
    // Names of the process environment's variables that look like secrets, in environment
    // order. Values are never read into the result.
    static std::vector<std::string> sensitive_env_vars();
    // The same over an environment block of "NAME=value" entries ended by a null pointer.
    static std::vector<std::string> sensitive_env_vars(const char* const* environment);
};

} // namespace dz::plumbing
