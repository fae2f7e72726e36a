#pragma once
// The slash commands every instruction passes at the start of its turn, in the REPL, one-shot
// runs and the worker alike: one table of 47 words, each answered without a model call.
//
// The dispatcher keeps no state. Each command reads or changes what the engine and its
// collaborators own, taking each owner's lock only for the step that needs it; where a
// command nests two locks it follows the engine's order (session before cached prompt and
// prefix tracker; the snapshot store's exclusive lock before the session VFS). A matched
// command always replies: its failures are reply texts.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/slash_command_handler.hpp"

namespace dz::core {

// The 47 command words, lower case with their "/", in table order.
// clang-format off
inline constexpr std::array<std::string_view, 47> kSlashCommandWords = {
    "/help",     "/quickstart", "/guide",    "/demo",      "/undo",     "/turn",
    "/restore",  "/rewind",     "/snapshot", "/snapshots", "/receipts", "/diff",
    "/vfs",      "/commit",     "/discard",  "/clear",     "/compact",  "/mode",
    "/posture",  "/model",      "/models",   "/provider",  "/providers", "/reasoning",
    "/effort",   "/profile",    "/profiles", "/context",   "/prompt",   "/preview",
    "/preview-request", "/tools", "/stats",  "/memory",    "/health",   "/doctor",
    "/skills",   "/soul",       "/forge",    "/diridu",    "/swarm",    "/ci",
    "/daz",      "/computer",   "/spatial",  "/browser",   "/vision"};
// clang-format on

// What the commands need that the core layer cannot name itself.
struct SlashCommandServices {
    // The content revision of a workspace folder ("/health"); empty: reported as "".
    std::function<std::string(const std::filesystem::path& workspace_root)> workspace_revision;
};

// A slash command split from its instruction: the word lower-cased in ASCII, and the
// argument text trimmed, in its own case.
struct SlashInvocation {
    std::string word;
    std::string_view arguments;
};

// The command an instruction names, or none when it is not one of the table's words. The
// text is trimmed of Unicode white space, must begin with "/", and splits once at its first
// white-space character.
std::optional<SlashInvocation> parse_slash_command(std::string_view input);

// The fixed texts, lines joined with "\n" and no final line feed.
std::string slash_help_text();
std::string slash_quickstart_text();
std::string slash_tour_text();

class SlashCommands final : public ISlashCommandHandler {
public:
    explicit SlashCommands(SlashCommandServices services = {});

    std::optional<std::string> handle_slash_command(AgentEngine& engine,
                                                    std::string_view input) const override;

private:
    SlashCommandServices services_;
};

} // namespace dz::core
