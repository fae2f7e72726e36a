// The skill tree's built-in content, competencies, upsert, lookup, slug and graph evaluation.

#include "domain/skill_tree.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using types::SkillTreeNode;
using types::SoulDocument;

constexpr std::uint8_t kFoundationTier = 1;
constexpr std::uint8_t kFoundationMastery = 100;
constexpr std::uint8_t kAdvancedMastery = 85;
constexpr double kMasteryScale = 100.0;

// Fixed scores of the three competencies that no node changes.
constexpr double kComputerUseAutonomy = 0.96;
constexpr double kAdversarialResilience = 0.97;
constexpr double kTokenEfficiency = 0.95;

std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) out += '\n';
        out += part;
    }
    return out;
}

} // namespace

SkillTreeCatalog::SkillTreeCatalog() : nodes_(builtin_nodes()), soul_(default_soul()) {
    recompute_competencies();
}

SoulDocument SkillTreeCatalog::default_soul() {
    SoulDocument soul;
    soul.id = "riveruvu-architect";
    soul.name = "Riveruvu Systems Architect";
    soul.archetype = "Riveruvu Architect";
    soul.alignment = "Lawful Riveruvu";
    soul.axioms = {
        "Fix root causes rather than symptoms; never weaken architectural checks.",
        "Verify every mutation with deterministic tests and structural audits.",
        "Preserve user virelancy, credential confidentiality, and zero-trust boundaries."};
    soul.traits = {
        {"autonomy", 0.96}, {"conciseness", 0.95}, {"creativity", 0.88}, {"rigor", 0.98}};
    soul.directives = {
        "Execute producer-to-consumer (PLUMBING -> DOMAIN -> INFRASTRUCTURE -> CORE -> UI).",
        "Prefer atomic VFS tools over raw shell file redirections."};
    std::string joined;
    for (const std::string& axiom : soul.axioms) {
        if (!joined.empty()) joined += '|';
        joined += axiom;
    }
    soul.integrity_hash = integrity_hash(joined);
    return soul;
}

SkillTreeNode SkillTreeCatalog::builtin_node(std::string id, std::string name,
                                             std::string description, std::string category,
                                             std::uint8_t tier,
                                             std::vector<std::string> prerequisites,
                                             std::vector<std::string> tags,
                                             std::string instructions) {
    SkillTreeNode node;
    node.id = std::move(id);
    node.name = std::move(name);
    node.description = std::move(description);
    node.category = std::move(category);
    node.tier = tier;
    node.prerequisites = std::move(prerequisites);
    node.tags = std::move(tags);
    node.mastery = tier == kFoundationTier ? kFoundationMastery : kAdvancedMastery;
    node.unlocked = true;
    node.instructions = std::move(instructions);
    node.source_format = "markdown";
    return node;
}

std::vector<SkillTreeNode> SkillTreeCatalog::builtin_nodes() {
    const std::string root(kRootSkillId);
    std::vector<SkillTreeNode> nodes;
    nodes.push_back(builtin_node(root, "Ruzedozev Architectural Virelancy",
                                 "Enforces 5-zone dependency boundaries, single-line imports, and "
                                 "I<Name> contractual virelancy.",
                                 "architecture", 1, {}, {"architecture", "ruzedozev", "virelancy"},
                                 lines({"1. Tag every file with [LAYER: <ZONE>].",
                                        "2. Verify pre-edit and post-edit with daz-check.",
                                        "3. Keep files under 800 lines."})));
    // The node carries nine tags; its document's front matter also lists "sarif".
    nodes.push_back(builtin_node(std::string(types::kBuiltinDocumentationSkillName),
                                 "TIRMEX Strict Documentation & Workspace Virelancy",
                                 std::string(types::kBuiltinDocumentationSkillDescription),
                                 "documentation", 1, {root},
                                 {"documentation", "tirmex", "diataxis", "readme", "docs-check",
                                  "docs-roll", "adr", "playbooks", "postmortems"},
                                 std::string(types::builtin_documentation_skill_document())));
    nodes.push_back(builtin_node(
        "computer-use-operator", "Set-of-Marks GUI & Computer Operator",
        "Operates virtual and native displays via Set-of-Marks (SoM) bounding boxes, undo/redo "
        "checkpoints, and "
        "action DSL.",
        "computer-use", 2, {root}, {"computer-use", "gui", "som", "display"},
        lines({"1. Capture frame before mutating UI state.",
               "2. Target elements by somId or element_id.",
               "3. Verify post-action state and use undo on unexpected transitions."})));
    nodes.push_back(builtin_node(
        "browser-dom-navigator", "Zero-Trust Browser & DOM Navigator",
        "Executes SSRF-guarded navigation and extracts compressed Set-of-Marks interactive DOM "
        "snapshots.",
        "computer-use", 2, {"computer-use-operator"}, {"browser", "cdp", "dom", "ssrf"},
        lines({"1. Validate target URL against SSRF/IMDS guards.",
               "2. Snapshot interactive DOM elements before clicking or typing.",
               "3. Redact sensitive query tokens in telemetry."})));
    nodes.push_back(
        builtin_node("adversarial-auditor", "Adversarial Security & Failure-Mode Auditor",
                     "Hunts edge cases, injection vectors, race conditions, and silent failure "
                     "paths with concrete root-cause "
                     "fixes.",
                     "security", 3, {root}, {"security", "audit", "hardening", "red-team"},
                     lines({"1. Enumerate trust boundaries and untrusted inputs.",
                            "2. Test boundary conditions, malformed payloads, and path traversal.",
                            "3. Replace monkey patches with structural invariants."})));
    nodes.push_back(
        builtin_node("performance-auditor", "Sub-Millisecond Performance & Token Optimizer",
                     "Profiles algorithmic complexity, memory allocations, and token budget "
                     "efficiency across hot paths.",
                     "systems", 3, {root}, {"performance", "latency", "tokens", "optimization"},
                     lines({"1. Eliminate O(N^2) loops and redundant clones.",
                            "2. Bound output payloads with deterministic token truncation.",
                            "3. Verify p50/p95 latency via micro-benchmarks."})));
    return nodes;
}

std::string SkillTreeCatalog::slug(std::string_view text) {
    namespace utf8 = plumbing::utf8;
    const std::string_view trimmed = utf8::trim(text);
    std::string out;
    bool pending_hyphen = false;
    std::size_t offset = 0;
    while (offset < trimmed.size()) {
        const utf8::Step step = utf8::decode_at(trimmed, offset);
        const char first = trimmed[offset];
        offset += step.length;
        // One character, ASCII or not, becomes at most one hyphen; runs collapse below.
        if (step.length == 1 && plumbing::is_ascii_alnum(first)) {
            if (pending_hyphen && !out.empty()) out += '-';
            pending_hyphen = false;
            out += plumbing::ascii_lower_char(first);
        } else {
            pending_hyphen = true;
        }
    }
    return out.empty() ? std::string(kFallbackSkillSlug) : out;
}

std::string SkillTreeCatalog::integrity_hash(std::string_view text) {
    return plumbing::fnv1a_32_hex(text);
}

void SkillTreeCatalog::recompute_competencies() {
    double mastery_sum = 0.0;
    for (const SkillTreeNode& node : nodes_) mastery_sum += node.mastery;
    const double count = static_cast<double>(std::max<std::size_t>(nodes_.size(), 1));
    competencies_["architecturalVirelancy"] =
        std::clamp(mastery_sum / count / kMasteryScale, 0.0, 1.0);
    competencies_["computerUseAutonomy"] = kComputerUseAutonomy;
    competencies_["adversarialResilience"] = kAdversarialResilience;
    competencies_["tokenEfficiency"] = kTokenEfficiency;
}

void SkillTreeCatalog::upsert_node(SkillTreeNode node) {
    if (SkillTreeNode* existing = find_node_mut(node.id)) {
        *existing = std::move(node);
    } else {
        nodes_.push_back(std::move(node));
    }
    recompute_competencies();
}

const SkillTreeNode* SkillTreeCatalog::find_node(std::string_view id) const {
    const auto it = std::find_if(nodes_.begin(), nodes_.end(),
                                 [&](const SkillTreeNode& n) { return n.id == id; });
    return it == nodes_.end() ? nullptr : &*it;
}

SkillTreeNode* SkillTreeCatalog::find_node_mut(std::string_view id) {
    return const_cast<SkillTreeNode*>(std::as_const(*this).find_node(id));
}

nlohmann::json SkillTreeCatalog::evaluate_dag() const {
    std::set<std::string_view> ids;
    for (const SkillTreeNode& node : nodes_) ids.insert(node.id);

    // Ordered by id, so that the first queue is seeded in ascending id order.
    std::map<std::string_view, std::size_t> in_degree;
    std::map<std::string_view, std::vector<std::string_view>> dependants;
    for (const SkillTreeNode& node : nodes_) {
        in_degree.try_emplace(node.id, 0);
        for (const std::string& prerequisite : node.prerequisites) {
            // A prerequisite that names no node is ignored; a repeated one counts each time.
            if (!ids.contains(prerequisite)) continue;
            dependants[prerequisite].push_back(node.id);
            ++in_degree[node.id];
        }
    }

    std::deque<std::string_view> queue;
    for (const auto& [id, degree] : in_degree) {
        if (degree == 0) queue.push_back(id);
    }
    nlohmann::json order = nlohmann::json::array();
    while (!queue.empty()) {
        const std::string_view id = queue.front();
        queue.pop_front();
        order.push_back(std::string(id));
        const auto it = dependants.find(id);
        if (it == dependants.end()) continue;
        for (const std::string_view dependant : it->second) {
            if (--in_degree[dependant] == 0) queue.push_back(dependant);
        }
    }

    nlohmann::json nodes = nlohmann::json::array();
    for (const SkillTreeNode& node : nodes_) nodes.push_back(types::skill_tree_node_to_value(node));
    nlohmann::json result = nlohmann::json::object();
    result["acyclic"] = order.size() == ids.size();
    result["competencies"] = competencies_;
    result["nodeCount"] = nodes_.size();
    result["nodes"] = std::move(nodes);
    result["topologicalOrder"] = std::move(order);
    return result;
}

} // namespace dz::domain
