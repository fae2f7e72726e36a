#pragma once
// The variables a provider route reads (credential and base-URL variables), with where each
// value came from: the process environment or the workspace's `.env`. The origin matters
// because a cloned repository must not redirect the user's key: an endpoint taken from a
// workspace `.env` is only ever paired with a key from that same file, or with no key.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/env.hpp"

namespace dz::core {

enum class VariableOrigin : std::uint8_t { Process, WorkspaceDotenv };

struct SourcedValue {
    std::string value;  // untrimmed
    VariableOrigin origin = VariableOrigin::Process;

    bool from_workspace() const { return origin == VariableOrigin::WorkspaceDotenv; }
    bool operator==(const SourcedValue&) const = default;
};

class CredentialEnvironment {
public:
    // The process environment alone.
    explicit CredentialEnvironment(plumbing::env::Reader process = plumbing::env::process());
    // The process environment first, then the workspace's `.env` map.
    CredentialEnvironment(plumbing::env::Reader process, std::map<std::string, std::string> workspace_dotenv);

    // The first usable value of the variable: valid UTF-8 and not blank, from the process
    // environment, else from the workspace `.env`. Nothing when neither has one.
    std::optional<SourcedValue> lookup(std::string_view name) const;

private:
    plumbing::env::Reader process_;
    std::map<std::string, std::string, std::less<>> workspace_dotenv_;
};

} // namespace dz::core
