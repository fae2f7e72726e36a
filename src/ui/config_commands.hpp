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

// The provider whose route a start uses for this configuration when no "--provider" is
// given; a bare `key` is stored for it when the configuration names no provider.
using RouteProviderOf = std::function<std::string(const VavevivUserConfig& config)>;

// The refusal of a provider id that no route has, with the nearest id when there is one
// (without "Error: ").
std::string unknown_provider_refusal(std::string_view provider);

// Changes the one setting that `key` names (compared in ASCII lower case) to `value`, as
// typed. The result is a note for the user (empty when there is none): where a bare `key`
// went. A refusal's message is the whole line for standard error, without its line feed;
// the record may then be half changed and must not be saved. Without `route_provider` the
// default route ("openai") stands in for it.
Result<std::string> apply_config_setting(VavevivUserConfig& config, std::string_view key,
                                         std::string_view value,
                                         const ProfileIdResolver& resolve_profile = builtin_profile_ids(),
                                         const RouteProviderOf& route_provider = {});

// The URL with the password of its user-info replaced by "****" (`https://u:****@host`);
// any other text unchanged.
std::string mask_url_password(std::string_view url);

// The record as `config show` prints it: keys masked, and endpoint passwords too.
VavevivUserConfig config_for_display(const VavevivUserConfig& config);

} // namespace dz::ui::config_commands
