#pragma once
// What the engine's catalog does not send in a form fit for the interface: each provider
// route's short display name and, for the routes that take an API key in the application, the
// facts of its key field. Ids are compared exactly: no aliases, no case folding.

#include <optional>
#include <string_view>

namespace vaveviv::core {

struct CredentialSpec {
    // The namespace of the engine's credential methods ("<rpcPrefix>.status",
    // "<rpcPrefix>.saveKey"); routes of one vendor share one.
    std::string_view rpcPrefix;
    std::string_view placeholder; // of the secure key field
    std::string_view envVar; // the variable the engine also reads the key from
    // Host and path of the page where the user gets a key, without a scheme; for the custom
    // endpoint the words "your custom endpoint".
    std::string_view keyPortal;

    friend bool operator==(const CredentialSpec&, const CredentialSpec&) = default;
};

// The display name of a provider route; "Claude Code" for any id without a row.
std::string_view providerDisplayLabel(std::string_view providerId);

// The key field of a provider, or nothing when it takes no API key in the application (the
// ChatGPT-account route, the subscription route, the local servers and the on-device model).
std::optional<CredentialSpec> credentialSpec(std::string_view providerId);

} // namespace vaveviv::core
