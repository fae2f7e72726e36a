#pragma once
// What `config set` and `config show` do to the user configuration record, apart from
// reading and writing the file.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/result.hpp"
#include "ui/user_config.hpp"

namespace dz::ui::config_commands {

inline constexpr std::string_view kValidKeysText =
    "provider, model, endpoint, key, key.<provider>, endpoint.<provider>, reasoning, wire, profile, fallbacks";

// The id of the agent profile a user's text names, or nothing.
using ProfileIdResolver = std::function<std::optional<std::string>(std::string_view text)>;

// The built-in profiles: the id of the built-in profile that the text names by id or alias
// (trimmed, lower-cased, '_' as '-'; "ci" gives "strict-ci").
ProfileIdResolver builtin_profile_ids();

// Changes the one setting that `key` names (compared in ASCII lower case) to `value`, as
// typed. A refusal's message is the whole line for standard error, without its line feed;
// the record may then be half changed and must not be saved.
Result<void> apply_config_setting(VavevivUserConfig& config, std::string_view key,
                                  std::string_view value,
                                  const ProfileIdResolver& resolve_profile = builtin_profile_ids());

// The URL with the password of its user-info replaced by "****" (`https://u:****@host`);
// any other text unchanged.
std::string mask_url_password(std::string_view url);

// The record as `config show` prints it: keys masked, and endpoint passwords too.
VavevivUserConfig config_for_display(const VavevivUserConfig& config);

} // namespace dz::ui::config_commands
