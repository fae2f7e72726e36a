/*
 * Keeps two in-memory maps, one of interface patterns and one of step-by-step procedures, both
 * filled with built-in seeds at construction. record_outcome finds or creates a pattern, shifts
 * its confidence and hands it to publish, which passes well-proven ones to the memory sink as
 * JSON. The lookups read the same maps and return copies. Seeds are keyed by bare id and learned
 * patterns by app and target, so the order in which keys are tried decides which one is used.
 * reconcile_state touches neither map.
 */
#include "infrastructure/computer_use/behavioral_store.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use_elements.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/vision_and_dom/trojan_unicode.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::BehavioralPattern;
using domain::types::BehavioralProcedure;
using nlohmann::json;
namespace pj = plumbing::json;

// A failure costs three times what a success earns. From the seed value 0.9, one failure leads to
// 0.75 and three successes bring it back to about 0.9; the bounds hold the value between 0.1 and
// 1.
constexpr float kSuccessStep = 0.05f;
constexpr float kFailureStep = 0.15f;
constexpr float kMinConfidence = 0.1f;
constexpr float kMaxConfidence = 1.0f;
// Both this and the success count below must be reached before a pattern is published, so
// confidence alone is not enough.
constexpr float kPublishConfidence = 0.85f;
constexpr std::uint32_t kPublishSuccesses = 2;
constexpr float kSeedConfidence = 0.9f;

struct SeedPattern {
    std::string_view id, app, trigger, affordance, modality;
};
constexpr SeedPattern kSeedPatterns[] = {
    {"search_bar", "*", "textbox[role=searchbox]", "text_input", "type"},
    {"submit_btn", "*", "button[name=submit]", "submit_action", "click"},
    {"close_modal", "*", "button[label=close]", "dismissable", "click"},
    {"nav_link", "*", "link", "navigational", "click"},
    {"terminal_stdin", "Terminal", "textarea[label=Terminal Input]", "text_input", "type"},
    {"flight_verify", "VavevivCode", "button[id=btn-run]", "submit_action", "click"},
    {"swarm_engage", "VavevivCode", "button[id=btn-swarm]", "submit_action", "click"},
};

struct SeedProcedure {
    std::string_view id, goal;
    std::vector<std::string> steps;
};
// Built on the first call and kept for the rest of the program; the step vectors rule out a
// constexpr table like the one above.
const std::vector<SeedProcedure>& seed_procedures() {
    static const std::vector<SeedProcedure> seeds = {
        {"proc_focus_and_type", "type into input field", {"click:target_input", "type:target_input"}},
        {"proc_dismiss_modal_and_retry",
         "dismiss blocking modal dialog",
         {"key:Escape", "verify:modal_closed", "click:target"}},
        {"proc_search_and_submit", "search query and submit", {"click:search_bar", "type:search_bar", "key:Enter"}},
    };
    return seeds;
}

// `*` stands for every application; other names ignore ASCII case, so `terminal` matches
// `Terminal`.
bool applies_to(const BehavioralPattern& p, std::string_view app) {
    return p.app_pattern == "*" || plumbing::equals_ignore_ascii_case(p.app_pattern, app);
}

using plumbing::contains;

// `Mail` and `send` give `Mail::send`. The app's case is kept, so `mail` leads to a different
// entry.
std::string learned_key(std::string_view app, std::string_view target) { return fmt::format("{}::{}", app, target); }

// Epoch and time are stamped on failure too, so last_verified_ms is the time of the latest outcome
// of either kind; eviction of patterns goes by it.
void apply_outcome(BehavioralPattern& p, bool success, std::uint64_t epoch, std::uint64_t now) {
    if (success) {
        ++p.success_count;
        p.confidence = std::min(p.confidence + kSuccessStep, kMaxConfidence);
    } else {
        ++p.failure_count;
        p.confidence = std::max(p.confidence - kFailureStep, kMinConfidence);
    }
    p.provenance_epoch = epoch;
    p.last_verified_ms = now;
}

// Lowest wins; among equals the first met, so the walk in key order keeps the earliest key.
template <class Map, class Rank>
void evict_lowest(Map& map, Rank rank) {
    // On an empty map `lowest` equals end and nothing is erased.
    auto lowest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (rank(it->second) < rank(lowest->second)) lowest = it;
    if (lowest != map.end()) map.erase(lowest);
}

// Covers the C0 and C1 controls, DEL and the Unicode line and paragraph separators, so a line
// break in display text cannot start a new line in memory.
bool is_blanked(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

// Order matters: lossy decoding comes first so that the walk meets valid UTF-8, and the byte limit
// comes last because blanking can shorten the text, as when U+2028 goes from three bytes to one.
std::string memory_safe_text(std::string_view text, std::size_t max_bytes) {
    const std::string visible = plumbing::vision_and_dom::sanitize_trojan_unicode(plumbing::utf8::decode_lossy(text));
    std::string out;
    out.reserve(visible.size());
    for (std::size_t offset = 0; offset < visible.size();) {
        const auto step = plumbing::utf8::decode_at(visible, offset);
        if (is_blanked(step.code_point)) out += ' ';
        else out.append(visible, offset, step.length);
        offset += step.length;
    }
    return std::string(plumbing::utf8::truncate_to_bytes(out, max_bytes));
}

// An empty `memory_sink` is allowed, as publish tests for it; the store then still learns but
// publishes nothing.
BehavioralKnowledgeStore::BehavioralKnowledgeStore(domain::interfaces::MemorySaver memory_sink,
                                                   plumbing::EpochClock clock)
    : memory_sink_(std::move(memory_sink)), clock_(std::move(clock)) {
    seed();
}

// Clears both maps first, so a later call would also drop what was learned.
void BehavioralKnowledgeStore::seed() {
    patterns_.clear();
    procedures_.clear();
    for (const auto& s : kSeedPatterns) {
        auto p = domain::make_behavioral_pattern(std::string(s.id), std::string(s.app), std::string(s.trigger),
                                                 std::string(s.affordance));
        p.recommended_modality = std::string(s.modality);
        p.confidence = kSeedConfidence;
        patterns_.insert_or_assign(std::string(s.id), std::move(p));
    }
    for (const auto& s : seed_procedures())
        procedures_.insert_or_assign(std::string(s.id),
                                     BehavioralProcedure{std::string(s.id), "*", std::string(s.goal), s.steps, 1.0, 1});
}

// Looks for the learned entry first, then for a seed whose id is the target and whose app applies,
// and creates an entry if neither exists. With no learned entry, `submit_btn` in `Mail` updates
// the shared seed, so outcomes in one app move its confidence for others too.
void BehavioralKnowledgeStore::record_outcome(std::string_view target, std::string_view app, bool success,
                                              std::uint64_t layout_epoch) {
    const std::uint64_t now = clock_();
    const std::string key = learned_key(app, target);
    BehavioralPattern* entry = nullptr;
    if (auto it = patterns_.find(key); it != patterns_.end()) entry = &it->second;
    else if (auto seeded = patterns_.find(target); seeded != patterns_.end() && applies_to(seeded->second, app))
        entry = &seeded->second;

    if (entry != nullptr) {
        apply_outcome(*entry, success, layout_epoch, now);
    } else {
        // The affordance is guessed from the name: `SearchBox` is lowered to `searchbox`, contains
        // `search` and becomes a text input; `btnOk` holds none of the words and becomes
        // clickable.
        const std::string lowered = plumbing::ascii_lower(target);
        const bool input = contains(lowered, "input") || contains(lowered, "txt") || contains(lowered, "search") ||
                           contains(lowered, "editor");
        auto learned = domain::make_behavioral_pattern(std::string(target), std::string(app), std::string(target),
                                                       input ? "text_input" : "clickable");
        // Counting starts from zero whatever the factory set, so a first success counts as 1.
        learned.success_count = 0;
        apply_outcome(learned, success, layout_epoch, now);
        // Makes room before the insert so that the map does not outgrow its limit; the key is
        // known to be new here. Seeds share the map and can be evicted too.
        if (patterns_.size() >= kMaxBehavioralPatterns)
            evict_lowest(patterns_, [](const BehavioralPattern& p) { return p.last_verified_ms; });
        entry = &patterns_.insert_or_assign(key, std::move(learned)).first->second;
    }
    // publish works on a copy, so it holds no reference into the map while the sink runs.
    const BehavioralPattern published = *entry;
    publish(published, app, target);
}

void BehavioralKnowledgeStore::publish(const BehavioralPattern& p, std::string_view app, std::string_view target) {
    // The negated `>=` also turns away a NaN confidence, which a plain `<` would let through.
    if (!memory_sink_ || !(p.confidence >= kPublishConfidence) || p.success_count < kPublishSuccesses) return;
    // Memory reaches every later prompt, so the display's texts go there cleaned; the store
    // itself keeps them as they were.
    const double confidence = static_cast<double>(p.confidence);
    const json value{{"patternId", memory_safe_text(p.pattern_id)},
                     {"app", memory_safe_text(p.app_pattern)},
                     {"affordance", p.affordance},
                     {"modality", p.recommended_modality},
                     {"confidence", std::isfinite(confidence) ? json(confidence) : json(nullptr)},
                     {"successCount", p.success_count},
                     {"provenanceEpoch", p.provenance_epoch}};
    // The memory key uses the app and target of this outcome, not the pattern's own: the seed
    // `submit_btn` with app `*` that worked in `Mail` is stored under
    // `learned_ui_pattern:Mail:submit_btn`.
    memory_sink_(fmt::format("learned_ui_pattern:{}:{}", memory_safe_text(app), memory_safe_text(target)),
                 pj::to_compact(value), std::string(kBehavioralMemoryCategory));
}

// Tries the learned key, then the bare id, then a scan that accepts a trigger containing the
// objective or contained in it. With the seeds alone, `open link` reaches nav_link through its
// trigger `link`. Matching is case-sensitive, unlike lookup_procedure.
std::optional<BehavioralPattern> BehavioralKnowledgeStore::lookup_pattern(std::string_view app,
                                                                          std::string_view objective) const {
    const std::string_view o = plumbing::utf8::trim(objective);
    if (o.empty()) return std::nullopt;
    auto it = patterns_.find(learned_key(app, o));
    if (it == patterns_.end()) it = patterns_.find(o);
    // A hit that belongs to another app does not end the lookup; the scan below may still find a
    // pattern that applies.
    if (it != patterns_.end() && applies_to(it->second, app)) return it->second;
    for (const auto& [key, p] : patterns_) {
        // An empty string is contained in every text, so without the blank test such a trigger
        // would match whatever was asked.
        if (!applies_to(p, app) || plumbing::utf8::is_blank(p.ui_trigger)) continue;
        if (contains(p.ui_trigger, o) || contains(o, p.ui_trigger)) return p;
    }
    return std::nullopt;
}

// A goal matches as a whole phrase, or when each of its words of four or more bytes occurs in the
// objective, in whatever order. `Type a name into the input field` holds `type`, `into`, `input`
// and `field`, so it finds proc_focus_and_type.
std::optional<BehavioralProcedure> BehavioralKnowledgeStore::lookup_procedure(std::string_view app,
                                                                              std::string_view objective) const {
    const std::string o = plumbing::ascii_lower(plumbing::utf8::trim(objective));
    if (o.empty()) return std::nullopt;
    for (const auto& [id, p] : procedures_) {
        if (p.app != "*" && !plumbing::equals_ignore_ascii_case(p.app, app)) continue;
        const std::string g = plumbing::ascii_lower(plumbing::utf8::trim(p.goal));
        if (contains(o, g)) return p;
        // Without this flag, a goal made only of short words would leave all_found true and match
        // regardless of the objective.
        bool any_long = false;
        bool all_found = true;
        for (const auto word : plumbing::utf8::split_white_space(g)) {
            if (word.size() < 4) continue;
            any_long = true;
            all_found = all_found && contains(o, word);
        }
        if (any_long && all_found) return p;
    }
    return std::nullopt;
}

domain::types::StateReconciliation BehavioralKnowledgeStore::reconcile_state(std::uint64_t checkpoint_epoch,
                                                                             std::uint64_t current_epoch,
                                                                             bool external_drift) const {
    domain::types::StateReconciliation r;
    r.checkpoint_epoch = checkpoint_epoch;
    // Equal epochs are not enough, since outside drift alone also counts as divergence. Epochs 4
    // and 6 without drift give one reason, with drift two.
    if (checkpoint_epoch == current_epoch && !external_drift) {
        r.current_epoch = checkpoint_epoch;
        r.suggested_recovery = "none_needed";
        return r;
    }
    r.current_epoch = current_epoch;
    r.state_diverged = true;
    r.external_drift_detected = external_drift;
    if (checkpoint_epoch != current_epoch)
        r.divergence_reasons.push_back(fmt::format("Layout epoch shifted from {} to {}", checkpoint_epoch, current_epoch));
    if (external_drift)
        r.divergence_reasons.emplace_back(
            "Visual display state hash divergence detected (external side effects occurred)");
    r.suggested_recovery = "Capture fresh Set-of-Marks frame and re-ground target against current epoch";
    return r;
}

void BehavioralKnowledgeStore::register_procedure(BehavioralProcedure procedure) {
    // Replacing a known id does not grow the map, so nothing is evicted then; a new id at the
    // limit pushes out the procedure with the lowest created_epoch.
    if (!procedures_.contains(procedure.procedure_id) && procedures_.size() >= kMaxBehavioralProcedures)
        evict_lowest(procedures_, [](const BehavioralProcedure& p) { return p.created_epoch; });
    // The key is copied out before the procedure is moved into the map.
    std::string id = procedure.procedure_id;
    procedures_.insert_or_assign(std::move(id), std::move(procedure));
}

// Returns copies, so changes made by the caller do not reach the store.
std::vector<BehavioralProcedure> BehavioralKnowledgeStore::list_procedures() const {
    std::vector<BehavioralProcedure> out;
    for (const auto& [id, p] : procedures_) out.push_back(p);
    return out;
}

std::vector<BehavioralPattern> BehavioralKnowledgeStore::list_patterns() const {
    std::vector<BehavioralPattern> out;
    for (const auto& [key, p] : patterns_) out.push_back(p);
    return out;
}

} // namespace dz::infrastructure
