#pragma once
// Addresses and identifiers of the outside OpenAI services behind a ChatGPT-account sign-in.
// They belong to those services, not to this program, so they are kept together here and
// nowhere else. Only the token endpoint and the backend base can be overridden, through
// `VAVEVIV_OPENAI_TOKEN_URL` and `VAVEVIV_CODEX_BASE_URL`, and only with https or loopback
// addresses (see `is_allowed_override_url`).

#include <string_view>

namespace dz::plumbing::openai_oauth_settings {

// The public OAuth client identifier the sign-in presents. It identifies the client to the
// identity service; it is not a secret.
inline constexpr std::string_view kClientId = "app_EMoamEEZ73f0CkXaXp7hrann";

// Origin of the OpenAI identity service.
inline constexpr std::string_view kIdentityOrigin = "https://auth.openai.com";
inline constexpr std::string_view kAuthorizeEndpoint = "https://auth.openai.com/oauth/authorize";
inline constexpr std::string_view kTokenEndpoint = "https://auth.openai.com/oauth/token";

// Base of the ChatGPT backend that serves a signed-in account's model requests.
inline constexpr std::string_view kCodexBaseUrl = "https://chatgpt.com/backend-api/codex";

// Namespace of the identity service's own claims inside its tokens: the OpenAI API origin.
inline constexpr std::string_view kClaimNamespace = "https://api.openai.com";

} // namespace dz::plumbing::openai_oauth_settings
