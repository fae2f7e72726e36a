#pragma once
// Records of `accounts.json`: the signed-in ChatGPT accounts that stand in for an API key,
// and what account views are shown of them.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

// One signed-in account. Field order is the order in the file.
struct ChatGptAccountCredentials {
    std::string id;                               // the store's key of the account
    std::string label;                            // display name; the user may change it
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    std::optional<std::string> account_id;        // ChatGPT account id sent to the backend
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::uint64_t> expires_at_ms;
    std::optional<std::uint64_t> limited_until_ms;
    bool limit_estimated = false;                 // no retry delay was given for the limit
    std::uint64_t updated_at_ms = 0;

    bool operator==(const ChatGptAccountCredentials&) const = default;
};

// What an account view sees of an account; never stored.
struct ChatGptAccountSummary {
    std::string id;
    std::string label;                            // first 100 characters
    std::optional<std::string> plan_type;         // first 32 characters
    bool active = false;
    bool limited = false;
    std::optional<std::uint64_t> limited_until;   // only while limited
    bool limit_estimated = false;
    bool can_refresh = false;

    bool operator==(const ChatGptAccountSummary&) const = default;
};

// The whole file.
struct ChatGptAccountStoreData {
    static constexpr std::size_t kMaxSummaries = 16;
    static constexpr std::size_t kLabelChars = 100;
    static constexpr std::size_t kPlanTypeChars = 32;

    std::uint32_t version = 1;
    std::optional<std::string> active_id;
    bool auto_switch = true;
    std::vector<ChatGptAccountCredentials> accounts;  // newest sign-in first

    // The first 16 accounts as views, judged at `now_ms`.
    static std::vector<ChatGptAccountSummary> summaries(const ChatGptAccountStoreData& data, std::uint64_t now_ms);

    // The account requests go out with: the one named by `active_id`, else the first.
    const ChatGptAccountCredentials* active_account() const;
    ChatGptAccountCredentials* find(std::string_view id);
    const ChatGptAccountCredentials* find(std::string_view id) const;

    bool operator==(const ChatGptAccountStoreData&) const = default;
};

// The active access token and the ChatGPT account id it belongs to, as the provider client
// needs them for one request.
struct ChatGptFreshCredentials {
    std::string access_token;
    std::optional<std::string> account_id;

    bool operator==(const ChatGptFreshCredentials&) const = default;
};

} // namespace dz::domain::types

namespace dz::plumbing::json {

// Optional fields of the account store are left out when absent, and an array form that
// ends early gives them no value instead of failing; so they are declared as defaulted
// fields that are skipped when empty.
struct SkipIfNoValue {
    template <class V>
    constexpr bool operator()(const std::optional<V>& v) const {
        return !v.has_value();
    }
};

template <>
struct RecordTraits<domain::types::ChatGptAccountCredentials> {
    using C = domain::types::ChatGptAccountCredentials;
    static constexpr std::string_view name = "ChatGptAccountCredentials";
    static constexpr auto fields = std::make_tuple(
        field("id", &C::id),
        field("label", &C::label),
        defaulted("email", &C::email).skip_if(SkipIfNoValue{}),
        defaulted("planType", &C::plan_type).skip_if(SkipIfNoValue{}),
        defaulted("accountId", &C::account_id).skip_if(SkipIfNoValue{}),
        field("accessToken", &C::access_token),
        defaulted("refreshToken", &C::refresh_token).skip_if(SkipIfNoValue{}),
        defaulted("idToken", &C::id_token).skip_if(SkipIfNoValue{}),
        defaulted("expiresAtMs", &C::expires_at_ms).skip_if(SkipIfNoValue{}),
        defaulted("limitedUntilMs", &C::limited_until_ms).skip_if(SkipIfNoValue{}),
        defaulted("limitEstimated", &C::limit_estimated),
        defaulted("updatedAtMs", &C::updated_at_ms));
};

template <>
struct RecordTraits<domain::types::ChatGptAccountStoreData> {
    using D = domain::types::ChatGptAccountStoreData;
    static constexpr bool auto_switch_default() { return true; }
    static constexpr std::string_view name = "ChatGptAccountStoreData";
    static constexpr auto fields = std::make_tuple(
        field("version", &D::version),
        defaulted("activeId", &D::active_id).skip_if(SkipIfNoValue{}),
        defaulted("autoSwitch", &D::auto_switch, &auto_switch_default),
        defaulted("accounts", &D::accounts));
};

} // namespace dz::plumbing::json
