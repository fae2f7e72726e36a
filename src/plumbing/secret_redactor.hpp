#pragma once
// Keeping secrets out of what the model sees and what the engine shows or stores, and the
// fixed safety checks on what the model asks for.
//
// Everything here is a pure function of its arguments: nothing is configured, logged or
// remembered. Compiled patterns are built once, on first use, and shared read-only by all
// threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::plumbing {

class Regex;

class DeterministicSecretRedactor {
public:
    // Number of patterns `redact` applies: the 12 token patterns, then bearer, URL
    // credentials, key-value assignments, AWS secret access keys and quoted password
    // assignments.
    static constexpr std::size_t kPatternCount = 17;

    // Replaces every recognised secret by "[REDACTED:<label>]". Idempotent: redacting the
    // result again changes nothing.
    static std::string redact(std::string_view text);

    // The credential category of a path ("SSH keys and config (~/.ssh)", ...), or none.
    // Purely lexical: "\" counts as "/", "." and ".." are resolved without the disk, and
    // letters are compared ignoring ASCII case. Without `include_extended` only the core
    // classes (key stores and key files) are tested.
    static std::optional<std::string_view> classify_sensitive_path(std::string_view path,
                                                                   bool include_extended);

    // The compiled patterns in the order `redact` applies them, for measuring a plain scan
    // against a redaction pass.
    static std::array<const Regex*, kPatternCount> compiled_patterns();
};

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
