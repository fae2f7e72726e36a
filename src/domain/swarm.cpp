#include "domain/swarm.hpp"

#include <algorithm>
#include <span>
#include <set>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::swarm {

namespace {

using json = nlohmann::json;

constexpr std::string_view kArchitectureWords[] = {
    "architect", "design", "zone", "ruzedozev", "layer", "contract", "interface", "refactor", "structure"};
constexpr std::string_view kResearchWords[] = {
    "audit", "investigate", "explore", "find", "analyze", "discover", "understand", "survey"};
constexpr std::string_view kUxWords[] = {
    "ux", "ui", "ergonomics", "window", "display", "click", "browser", "navigation", "view", "swift", "appkit"};
constexpr std::string_view kSecurityWords[] = {
    "harden", "security", "resilient", "robust", "failure", "weakpoint", "ssrf", "redact", "safety", "guard"};
constexpr std::string_view kDataWords[] = {
    "db", "persistence", "session", "vfs", "journal", "memory", "compaction", "schema", "store"};

constexpr std::string_view kCreateWords[] = {"create", "add",  "build",    "implement", "new",
                                             "make",   "scaffold", "generate", "write"};
constexpr std::string_view kFixWords[] = {"fix", "repair", "bug", "broken", "crash", "error", "debug"};
constexpr std::string_view kRefactorWords[] = {"refactor", "improve", "clean",   "restructure",
                                               "optimize", "rename",  "simplify"};
constexpr std::string_view kInvestigateWords[] = {"investigate", "audit",   "explore",    "find", "analyze",
                                                  "analyse",     "explain", "understand", "why",  "review"};
constexpr std::string_view kTestWords[] = {"test", "tests", "verify", "validate", "check"};
constexpr std::string_view kConfigureWords[] = {"configure", "config", "setup", "enable", "disable", "install"};
constexpr std::string_view kDeleteWords[] = {"delete", "remove", "drop"};

struct IntentWords {
    std::string_view intent;
    std::span<const std::string_view> words;
};
constexpr IntentWords kIntents[] = {
    {"CREATE", kCreateWords}, {"FIX", kFixWords},   {"REFACTOR", kRefactorWords}, {"INVESTIGATE", kInvestigateWords},
    {"TEST", kTestWords},     {"CONFIGURE", kConfigureWords}, {"DELETE", kDeleteWords},
};

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

enum class Strategy : std::uint8_t { TacticalStrike, BalancedSquad, FullDiridu, VerificationHeavy };

std::string_view strategy_name(Strategy strategy) {
    switch (strategy) {
    case Strategy::TacticalStrike: return "tactical_strike";
    case Strategy::BalancedSquad: return "balanced_squad";
    case Strategy::FullDiridu: return "full_diridu";
    case Strategy::VerificationHeavy: return "verification_heavy";
    }
    return "balanced_squad";
}

std::optional<Strategy> requested_strategy(const std::optional<std::string>& requested) {
    const auto text = plumbing::ascii_lower(plumbing::utf8::trim(requested.value_or("adaptive")));
    if (text == "full" || text == "full_diridu") return Strategy::FullDiridu;
    if (text == "verify" || text == "verification_heavy") return Strategy::VerificationHeavy;
    if (text == "tactical" || text == "tactical_strike") return Strategy::TacticalStrike;
    if (text == "balanced" || text == "balanced_squad") return Strategy::BalancedSquad;
    return std::nullopt;
}

struct Member {
    const RosterMember* roster = nullptr;
    std::uint8_t stage = 0;
};

const RosterMember& roster(std::string_view id) {
    return *std::find_if(kDiriduRoster.begin(), kDiriduRoster.end(),
                         [&](const RosterMember& m) { return m.id == id; });
}

} // namespace

std::string_view classify_intent(std::string_view objective) {
    const auto lowered = plumbing::ascii_lower(objective);
    std::size_t i = 0;
    while (i < lowered.size()) {
        while (i < lowered.size() && !plumbing::is_ascii_alpha(lowered[i])) ++i;
        std::size_t end = i;
        while (end < lowered.size() && plumbing::is_ascii_alpha(lowered[end])) ++end;
        const std::string_view word(lowered.data() + i, end - i);
        for (const auto& intent : kIntents) {
            if (!word.empty() && std::find(intent.words.begin(), intent.words.end(), word) != intent.words.end())
                return intent.intent;
        }
        i = end;
    }
    return "GENERAL";
}

std::uint64_t complexity_rank(std::string_view complexity) {
    if (complexity == "low") return 1;
    if (complexity == "medium") return 2;
    if (complexity == "high") return 3;
    return 0;
}

nlohmann::json classify_task_for_diridu(std::string_view objective, const std::vector<std::string>& target_files,
                                        const std::optional<std::string>& strategy, std::uint64_t max_specialists) {
    const auto lowered = plumbing::ascii_lower(objective);
    const std::uint64_t clamped = std::clamp<std::uint64_t>(max_specialists, 1, kMaxDiriduSpecialists);

    const bool architecture = contains_any(lowered, kArchitectureWords);
    const bool research = contains_any(lowered, kResearchWords);
    const bool security = contains_any(lowered, kSecurityWords);
    const bool data = contains_any(lowered, kDataWords);
    const bool ux = contains_any(lowered, kUxWords) ||
                    std::any_of(target_files.begin(), target_files.end(), [](const std::string& file) {
                        return file.find("ui/") != std::string::npos || file.ends_with(".swift");
                    });

    Strategy chosen{};
    if (auto requested = requested_strategy(strategy)) {
        chosen = *requested;
    } else if (objective.size() > kFullDiriduObjectiveBytes) {
        chosen = Strategy::FullDiridu;
    } else if (security) {
        chosen = architecture && ux ? Strategy::FullDiridu : Strategy::VerificationHeavy;
    } else if (target_files.size() > 1) {
        chosen = Strategy::BalancedSquad;
    } else {
        chosen = objective.size() < kTacticalObjectiveBytes ? Strategy::TacticalStrike : Strategy::BalancedSquad;
    }

    std::vector<Member> selection;
    const auto add = [&](std::string_view id, std::uint8_t stage) { selection.push_back({&roster(id), stage}); };
    std::size_t limit = clamped;
    switch (chosen) {
    case Strategy::FullDiridu:
        for (const auto& member : kDiriduRoster) add(member.id, member.stage);
        break;
    case Strategy::TacticalStrike:
        add("diridu_implementer", 1);
        add("diridu_verifier", 2);
        break;
    case Strategy::VerificationHeavy:
        add("diridu_researcher", 1);
        add("diridu_implementer", 2);
        add("diridu_hardener", 2);
        add("diridu_verifier", 3);
        break;
    case Strategy::BalancedSquad:
        add("diridu_architect", 1);
        if (research) add("diridu_researcher", 1);
        add("diridu_implementer", 2);
        if (ux) add("diridu_ux_ergonomics", 2);
        if (security) add("diridu_hardener", 2);
        if (data) add("diridu_data_steward", 2);
        add("diridu_verifier", 3);
        break;
    }
    limit = std::min(limit, selection.size());
    selection.resize(limit);
    const std::size_t n = selection.size();

    std::vector<std::string> stage_one;
    std::vector<std::string> stage_two;
    for (const auto& member : selection) {
        if (member.stage == 1) stage_one.emplace_back(member.roster->id);
        if (member.stage == 2) stage_two.emplace_back(member.roster->id);
    }
    std::vector<std::vector<std::string>> files(n);
    for (std::size_t j = 0; j < target_files.size(); ++j) files[j % n].push_back(target_files[j]);

    json specialists = json::array();
    json assignments = json::array();
    json scores = json::array();
    std::set<std::uint8_t> stages;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& member = selection[i];
        stages.insert(member.stage);
        const std::vector<std::string> depends = member.stage == 2   ? stage_one
                                                 : member.stage == 3 ? stage_two
                                                                     : std::vector<std::string>{};
        const std::string role(member.roster->role);
        const std::string task = "[" + role + "] Execute stage-" + std::to_string(member.stage) +
                                 " analysis and implementation for: " + std::string(objective);
        specialists.push_back({{"id", member.roster->id},
                               {"role", role},
                               {"stage", member.stage},
                               {"dependsOn", depends},
                               {"assignedFiles", files[i]},
                               {"objective", task}});
        assignments.push_back({{"id", member.roster->id},
                               {"role", role},
                               {"objective", task},
                               {"dependsOn", depends},
                               {"assignedFiles", files[i]}});
        scores.push_back({{"role", role}, {"assignedFiles", files[i]}});
    }

    const char* complexity = n <= 2 ? "low" : n <= 4 ? "medium" : "high";
    return json{{"classified", true},
                {"codename", "THE_DIRIDU"},
                {"strategy", strategy_name(chosen)},
                {"complexity", complexity},
                {"intent", classify_intent(objective)},
                {"specialistCount", n},
                {"waves", stages.size()},
                {"specialists", std::move(specialists)},
                {"assignments", std::move(assignments)},
                {"scores", std::move(scores)}};
}

nlohmann::json SwarmClassifier::classify_task_for_diridu(std::string_view objective,
                                                        const std::vector<std::string>& target_files,
                                                        const std::optional<std::string>& strategy,
                                                        std::uint64_t max_specialists) const {
    return swarm::classify_task_for_diridu(objective, target_files, strategy, max_specialists);
}

} // namespace dz::domain::swarm
