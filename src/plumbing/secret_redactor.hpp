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

    class FolderScope;

    // The compiled patterns in the order `redact` applies them, for measuring a plain scan
    // against a redaction pass.
    static std::array<const Regex*, kPatternCount> compiled_patterns();
};

// The credential classification of the entries of one folder, worked out once for the
// folder so that a walk pays a few comparisons per name instead of splitting every path:
// `classify(name)` gives what `classify_sensitive_path(folder + "/" + name, include_extended)`
// gives, for any name. A plain name (not empty, not "." or "..", without "/" or "\") takes the
// quick way; any other is classified as the whole path.
class DeterministicSecretRedactor::FolderScope {
public:
    FolderScope(std::string_view folder, bool include_extended);

    std::optional<std::string_view> classify(std::string_view name) const;
    // The scope of the folder `name` inside this one.
    FolderScope enter(std::string_view name) const;

private:
    FolderScope() = default;
    static bool is_plain_name(std::string_view name);

    // The folder as given, for names that are not plain.
    std::string folder_;
    bool include_extended_ = false;
    // The folder's last component after clean-up, when it has one: it pairs with the name.
    std::optional<std::string> last_;
    // What the pairs of components wholly inside the folder, and its components alone, decide
    // whatever the name is.
    std::optional<std::string_view> core_inside_;
    bool env_inside_ = false;
    std::optional<std::string_view> cloud_inside_;
};

} // namespace dz::plumbing
