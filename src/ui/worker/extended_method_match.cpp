#include "ui/worker/extended_method_match.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace dz::ui::worker {

namespace {

using M = ExtendedMethod;

constexpr auto kListed = std::to_array<ExtendedMethodName>({
    {"ping", M::Ping},
    {"health", M::Health},
    {"exit", M::Exit},
    {"shutdown", M::Shutdown},
    {"tick", M::Tick},
    {"chat", M::Chat},
    {"slash", M::Slash},
    {"swarm", M::Swarm},
    {"flight", M::Flight},
    {"accounts", M::Accounts},
    {"status", M::Status},
    {"cancel", M::Cancel},
    {"signIn", M::SignIn},
    {"switch", M::Switch},
    {"rename", M::Rename},
    {"remove", M::Remove},
    {"signOut", M::SignOut},
    {"clearLimit", M::ClearLimit},
    {"setAuto", M::SetAuto},
    {"profile.get", M::ProfileGet},
    {"profile.set", M::ProfileSet},
    {"profile.list", M::ProfileList},
    {"ci_gate.run", M::CiGateRun},
    {"memory.list", M::MemoryList},
    {"memory.read", M::MemoryRead},
    {"memory.write", M::MemoryWrite},
    {"memory.remove", M::MemoryRemove},
    {"project.start", M::ProjectStart},
    {"project.stop", M::ProjectStop},
    {"project.status", M::ProjectStatus},
    {"project.healing", M::ProjectHealing},
    {"project.configure", M::ProjectConfigure},
    {"project.clearOutput", M::ProjectClearOutput},
    {"project.discover", M::ProjectDiscover},
    {"state.inspect", M::StateInspect},
    {"context.inspect", M::ContextInspect},
    {"context.history", M::ContextHistory},
    {"prompt.inspect", M::PromptInspect},
    {"context.compact", M::ContextCompact},
    {"approval.resolve", M::ApprovalResolve},
    {"dazazod.check", M::DazazodCheck},
    {"side.query", M::SideQuery},
    {"agentSwarm.settings", M::SwarmSettings},
    {"agentSwarm.classify", M::SwarmClassify},
    {"agentSwarm.form", M::SwarmForm},
    {"agentSwarm.formResume", M::SwarmFormResume},
    {"agentSwarm.formStatus", M::SwarmFormStatus},
    {"agentSwarm.formHistory", M::SwarmFormHistory},
    {"agentSwarm.formStream", M::SwarmFormStream},
    {"agentSwarm.formReconcile", M::SwarmFormReconcile},
    {"command.actionsList", M::CommandActionsList},
    {"command.actionReconcile", M::CommandActionReconcile},
    {"project.tasks.list", M::ProjectTasksList},
    {"project.tasks.move", M::ProjectTasksMove},
    {"computer.action", M::ComputerAction},
    {"computer.capture", M::ComputerCapture},
    {"computer.consult", M::ComputerConsult},
    {"computer.health", M::ComputerHealth},
    {"computer.interpret", M::ComputerInterpret},
    {"computer.observe", M::ComputerObserve},
    {"computer.orchestrate", M::ComputerOrchestrate},
    {"computer.patterns", M::ComputerPatterns},
    {"browser.action", M::BrowserAction},
    {"browser.navigate", M::BrowserNavigate},
    {"browser.snapshot", M::BrowserSnapshot},
    {"spatial.execute", M::SpatialExecute},
    {"spatial.ground", M::SpatialGround},
    {"spatial.health", M::SpatialHealth},
    {"spatial.query", M::SpatialQuery},
    {"skills.dag", M::SkillsDag},
    {"skills.forge", M::SkillsForge},
    {"skills.lint", M::SkillsLint},
    {"soul.status", M::SoulStatus},
});

constexpr std::size_t kShortest = 4;
constexpr std::size_t kLongest = 24;

// The listed names ordered by length, and where each length's run begins.
struct LengthTable {
    std::array<ExtendedMethodName, kListed.size()> names{};
    std::array<std::size_t, kLongest + 2> start{};
};

constexpr LengthTable make_length_table() {
    LengthTable table;
    std::size_t at = 0;
    for (std::size_t length = 0; length <= kLongest; ++length) {
        table.start[length] = at;
        for (const auto& entry : kListed) {
            if (entry.name.size() == length) table.names[at++] = entry;
        }
    }
    table.start[kLongest + 1] = at;
    return table;
}

constexpr LengthTable kByLength = make_length_table();

static_assert(kByLength.start[kLongest + 1] == kListed.size(), "every listed name is 4 to 24 bytes long");
static_assert(kByLength.start[kShortest] == 0, "no listed name is shorter than 4 bytes");

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

} // namespace

std::span<const ExtendedMethodName> extended_method_names() { return kListed; }

ExtendedMethod match_extended_method(std::string_view method) noexcept {
    const std::size_t length = method.size();
    if (length >= kShortest && length <= kLongest) {
        for (std::size_t i = kByLength.start[length]; i < kByLength.start[length + 1]; ++i) {
            const auto& entry = kByLength.names[i];
            if (std::memcmp(entry.name.data(), method.data(), length) == 0) return entry.method;
        }
    }
    if (ends_with(method, ".status") || ends_with(method, ".saveKey") || ends_with(method, ".clearKey")) {
        return M::ProviderCredential;
    }
    return M::Unknown;
}

bool is_automation_method(ExtendedMethod method) noexcept {
    return method >= M::ComputerAction && method <= M::SoulStatus;
}

} // namespace dz::ui::worker
