#include "core/credential_environment.hpp"

#include <utility>

#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

bool usable(std::string_view value) {
    return plumbing::utf8::is_valid(value) && !plumbing::utf8::trim(value).empty();
}

} // namespace

CredentialEnvironment::CredentialEnvironment(plumbing::env::Reader process) : process_(std::move(process)) {}

CredentialEnvironment::CredentialEnvironment(plumbing::env::Reader process,
                                             std::map<std::string, std::string> workspace_dotenv)
    : process_(std::move(process)), workspace_dotenv_(workspace_dotenv.begin(), workspace_dotenv.end()) {}

std::optional<SourcedValue> CredentialEnvironment::lookup(std::string_view name) const {
    if (process_) {
        if (auto value = process_(std::string(name)); value && usable(*value)) {
            return SourcedValue{std::move(*value), VariableOrigin::Process};
        }
    }
    if (auto it = workspace_dotenv_.find(name); it != workspace_dotenv_.end() && usable(it->second)) {
        return SourcedValue{it->second, VariableOrigin::WorkspaceDotenv};
    }
    return std::nullopt;
}

} // namespace dz::core
