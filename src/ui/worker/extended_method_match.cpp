/*
 * Maps a method name to its enumerator using a table built at compile time from one list. The
 * table groups the names by length and stores the first and last eight bytes of each as words, so
 * a lookup visits only names of the right length and mostly compares integers. Names that are not
 * in the table get a second chance through the provider suffixes. The packing at compile time and
 * the loading at run time must give the same word for the same bytes; the match depends on it.
 */
#include "ui/worker/extended_method_match.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace dz::ui::worker {

namespace {

using M = ExtendedMethod;

// A new row is enough for the match to find a name, as the table below is built from this list. If
// a name were listed twice, the earlier row would win, because list order is kept within a length.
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

// These bounds limit which lengths index the table. "ping" has 4 bytes and
// "agentSwarm.formReconcile" has 24; a name outside the range fails one of the assertions below.
constexpr std::size_t kShortest = 4;
constexpr std::size_t kLongest = 24;

// `pack` sets the byte order by shifting, while `load_word` copies bytes in the machine's order.
// On a big-endian machine the two would disagree and listed names would not be found.
static_assert(std::endian::native == std::endian::little, "the packed words below are little-endian");

// Up to eight bytes of a name as one word, byte i in bits 8i..8i+7, the rest zero.
constexpr std::uint64_t pack(std::string_view bytes) {
    // "ping" (0x70, 0x69, 0x6e, 0x67) packs to 0x676e6970.
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        // The cast to unsigned char keeps a byte of 0x80 or above from being sign-extended over
        // the higher bits.
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return word;
}

// A listed name as two words: its first eight bytes and its last eight (0 when shorter than
// eight). Names of one length that agree on both words agree in full up to 16 bytes; longer
// ones compare their middle as well.
struct PackedName {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::string_view name;
    ExtendedMethod method = ExtendedMethod::Unknown;
};

// The listed names ordered by length, and where each length's run begins.
struct LengthTable {
    std::array<PackedName, kListed.size()> names{};
    // Two more entries than the longest length, so that `start[length + 1]` can still be read for
    // length 24.
    std::array<std::size_t, kLongest + 2> start{};
};

// Makes one pass over the list per length. Four names have 4 bytes and two have 5, so `start[4]`
// is 0, `start[5]` is 4 and `start[6]` is 6. A length with no names gets the same start as the
// next one, which makes its run empty.
constexpr LengthTable make_length_table() {
    LengthTable table;
    std::size_t at = 0;
    for (std::size_t length = 0; length <= kLongest; ++length) {
        table.start[length] = at;
        for (const auto& entry : kListed) {
            if (entry.name.size() != length) continue;
            table.names[at++] = PackedName{pack(entry.name), length >= 8 ? pack(entry.name.substr(length - 8)) : 0,
                                           entry.name, entry.method};
        }
    }
    table.start[kLongest + 1] = at;
    return table;
}

constexpr LengthTable kByLength = make_length_table();

// A name longer than 24 bytes would be copied by no pass, leaving the final count short of the
// list.
static_assert(kByLength.start[kLongest + 1] == kListed.size(), "every listed name is 4 to 24 bytes long");
static_assert(kByLength.start[kShortest] == 0, "no listed name is shorter than 4 bytes");

// `count` must not exceed 8. Bytes that are not copied stay zero, as in `pack`, and copying avoids
// any alignment requirement on the name.
std::uint64_t load_word(const char* bytes, std::size_t count) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    return word;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    // The size test must come first; without it a short text would put the start of the comparison
    // before its first byte.
    return text.size() >= suffix.size() &&
           std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

} // namespace

std::span<const ExtendedMethodName> extended_method_names() { return kListed; }

ExtendedMethod match_extended_method(std::string_view method) noexcept {
    const std::size_t length = method.size();
    // Keeps the table index in range; shorter and longer names go straight to the suffix test.
    if (length >= kShortest && length <= kLongest) {
        const char* bytes = method.data();
        const std::uint64_t head = load_word(bytes, std::min<std::size_t>(length, 8));
        const std::uint64_t tail = length >= 8 ? load_word(bytes + length - 8, 8) : 0;
        for (std::size_t i = kByLength.start[length]; i < kByLength.start[length + 1]; ++i) {
            const auto& entry = kByLength.names[i];
            // "profile.get" and "profile.set" share the head "profile.", and the tails "file.get"
            // and "file.set" separate them.
            if (entry.head != head || entry.tail != tail) continue;
            // Beyond 16 bytes the two words leave a gap in the middle. At length 19 it is the 3
            // bytes at positions 8 to 10, compared here before the name is accepted.
            if (length <= 16 || std::memcmp(entry.name.data() + 8, bytes + 8, length - 16) == 0) return entry.method;
        }
    }
    if (ends_with(method, ".status") || ends_with(method, ".saveKey") || ends_with(method, ".clearKey")) {
        return M::ProviderCredential;
    }
    return M::Unknown;
}

bool is_automation_method(ExtendedMethod method) noexcept {
    // A range test: an automation method added to the enumeration must stay between these two, or
    // it will not be recognised.
    return method >= M::ComputerAction && method <= M::SoulStatus;
}

} // namespace dz::ui::worker
