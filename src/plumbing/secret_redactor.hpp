#pragma once
// Keeping secrets out of what the model sees and what the engine shows or stores.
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

} // namespace dz::plumbing
