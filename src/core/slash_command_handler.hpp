#pragma once
// The slash commands a turn answers without a model ("/model", "/posture", "/receipts", ...).
// They may change the engine's configuration, posture or session, so the handler is given
// the engine itself.

#include <optional>
#include <string>
#include <string_view>

namespace dz::core {

class AgentEngine;

class ISlashCommandHandler {
public:
    virtual ~ISlashCommandHandler() = default;

    // The command's reply when the first character after leading white space is "/" and the
    // command produced one; none otherwise, and the input becomes an ordinary turn.
    virtual std::optional<std::string> handle_slash_command(AgentEngine& engine,
                                                            std::string_view input) const = 0;
};

} // namespace dz::core
