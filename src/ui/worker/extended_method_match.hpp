#pragma once
// The names the worker's second method match knows, and the match itself.
//
// Every request the loop does not answer itself comes through here, so the match is a jump
// on the name's length followed by whole-name comparisons within that length: no hashing and
// nothing allocated. Names are exact and case-sensitive. A listed name wins over the provider
// suffixes (".status", ".saveKey", ".clearKey"), which are tried only when nothing is listed:
// "project.status" and "soul.status" are listed; "openai.status" is a provider method.

#include <cstdint>
#include <span>
#include <string_view>

namespace dz::ui::worker {

enum class ExtendedMethod : std::uint8_t {
    Unknown,
    // control
    Ping,
    Health,
    Exit,
    Shutdown,
    // legacy turns, flight, swarm
    Tick,
    Chat,
    Slash,
    Swarm,
    Flight,
    // account service
    Accounts,
    Status,
    Cancel,
    SignIn,
    Switch,
    Rename,
    Remove,
    SignOut,
    ClearLimit,
    SetAuto,
    // any other name ending ".status", ".saveKey" or ".clearKey"
    ProviderCredential,
    // owners answered inline
    ProfileGet,
    ProfileSet,
    ProfileList,
    CiGateRun,
    MemoryList,
    MemoryRead,
    MemoryWrite,
    MemoryRemove,
    ProjectStart,
    ProjectStop,
    ProjectStatus,
    ProjectHealing,
    ProjectConfigure,
    ProjectClearOutput,
    ProjectDiscover,
    StateInspect,
    ContextInspect,
    ContextHistory,
    PromptInspect,
    ContextCompact,
    ApprovalResolve,
    DazazodCheck,
    SideQuery,
    // swarm formation, command recovery, task board
    SwarmSettings,
    SwarmClassify,
    SwarmForm,
    SwarmFormResume,
    SwarmFormStatus,
    SwarmFormHistory,
    SwarmFormStream,
    SwarmFormReconcile,
    CommandActionsList,
    CommandActionReconcile,
    ProjectTasksList,
    ProjectTasksMove,
    // automation
    ComputerAction,
    ComputerCapture,
    ComputerConsult,
    ComputerHealth,
    ComputerInterpret,
    ComputerObserve,
    ComputerOrchestrate,
    ComputerPatterns,
    BrowserAction,
    BrowserNavigate,
    BrowserSnapshot,
    SpatialExecute,
    SpatialGround,
    SpatialHealth,
    SpatialQuery,
    SkillsDag,
    SkillsForge,
    SkillsLint,
    SoulStatus,
};

struct ExtendedMethodName {
    std::string_view name;
    ExtendedMethod method;
};

// Every listed name, in no particular order.
std::span<const ExtendedMethodName> extended_method_names();

ExtendedMethod match_extended_method(std::string_view method) noexcept;

// The nineteen automation methods.
bool is_automation_method(ExtendedMethod method) noexcept;

} // namespace dz::ui::worker
