// The swarm consultation: a fixed panel of advisory roles, each a deterministic rule over
// the request and what the behavioural store knows. No model and no other agent is called.

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/computer_use_orchestrator.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using domain::types::BehavioralPattern;
using domain::types::BehavioralProcedure;
using domain::types::RiskLevel;
using domain::types::SpecialistInsight;
using domain::types::SwarmConsultation;

constexpr float kConsultConfidence = 0.89f;
constexpr float kTrustedPatternConfidence = 0.85f;
constexpr float kConsultWhenRequiredAbove = 0.85f;
constexpr std::size_t kMinKeywordBytes = 3;

using plumbing::contains;

// The shortest decimal text that reads back as the same float: 0.92, 1.
std::string shortest_float(float value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"' + items[i] + '"';
    }
    return out + "]";
}

bool contradicted(const BehavioralPattern& p, const ConsultationRequest& r) {
    if (r.modal_detected && p.recommended_modality != "key") return true;
    if (!r.element_ids.empty() && p.app_pattern != "*") {
        bool seen = false;
        for (const auto& id : r.element_ids)
            if (id == p.pattern_id || id == p.ui_trigger || contains(r.objective, id)) seen = true;
        if (!seen) return true;
    }
    return r.prior_error && r.failed_action && *r.failed_action == p.recommended_modality;
}

std::optional<std::string> keyword_target(const ConsultationRequest& r) {
    const std::string objective = plumbing::ascii_lower(r.objective);
    const auto words = plumbing::utf8::split_white_space(objective);
    for (const auto& id : r.element_ids) {
        const std::string lowered = plumbing::ascii_lower(id);
        for (const auto word : words)
            if (word.size() >= kMinKeywordBytes && contains(lowered, word)) return id;
    }
    return std::nullopt;
}

} // namespace

SwarmConsultation ComputerUseOrchestrator::consult(const ConsultationRequest& r) const {
    std::optional<BehavioralPattern> pattern;
    std::optional<BehavioralProcedure> procedure;
    {
        std::lock_guard lock(knowledge_store_->mutex);
        pattern = knowledge_store_->store->lookup_pattern(r.app_name, r.objective);
        procedure = knowledge_store_->store->lookup_procedure(r.app_name, r.objective);
    }

    SwarmConsultation answer;
    answer.consultation_id = r.consultation_id;
    auto& insights = answer.specialist_insights;
    bool trusted = false;
    if (pattern) {
        insights.push_back(SpecialistInsight{
            "HistoricalKnowledge",
            fmt::format("Retrieved proven pattern '{}' (confidence: {}, successes: {}, modality: '{}')",
                        pattern->pattern_id, shortest_float(pattern->confidence), pattern->success_count,
                        pattern->recommended_modality),
            pattern->confidence, "BehavioralKnowledgeStore"});
        if (contradicted(*pattern, r)) {
            insights.push_back(SpecialistInsight{
                "ConflictResolver",
                "Live environmental state contradicts historical pattern; prioritizing live observation and recovery "
                "authority over historical assumption",
                0.96f, "KnowledgeAuthorityGate"});
        } else {
            trusted = true;
        }
    }
    insights.push_back(SpecialistInsight{
        "VisualPerceiver",
        fmt::format("Screen has {} interactive targets; primary application is '{}'", r.element_ids.size(), r.app_name),
        0.92f, "SyntheticVisionModel"});

    if (r.modal_detected) {
        insights.push_back(SpecialistInsight{
            "StructuralAnalyst", "Active modal layer traps keyboard focus; backdrop blocks background click-through",
            0.95f, "DazazodInterfaceTree"});
        answer.recommended_action = "key";
    } else {
        insights.push_back(SpecialistInsight{
            "StructuralAnalyst",
            "Hierarchical navigation bar and content viewport aligned without structural occlusion", 0.88f,
            "DazazodInterfaceTree"});
        if (trusted && pattern->confidence >= kTrustedPatternConfidence)
            answer.recommended_action = pattern->recommended_modality;
        else if (contains(r.objective, "type") || contains(r.objective, "input"))
            answer.recommended_action = "type";
        else
            answer.recommended_action = "click";
    }

    std::string workflow = fmt::format("Recommended action for objective '{}' is '{}'", r.objective,
                                       answer.recommended_action);
    if (procedure)
        workflow += fmt::format(" (workflow procedure '{}': {})", procedure->procedure_id, quoted_list(procedure->steps));
    insights.push_back(SpecialistInsight{"WorkflowNavigator", std::move(workflow), 0.85f, "WorkflowStateMachine"});

    const bool destructive =
        contains(r.objective, "delete") || contains(r.objective, "rm ") || contains(r.objective, "format");
    answer.risk_level = destructive ? RiskLevel::High : RiskLevel::Low;
    answer.requires_human_confirmation = destructive;
    insights.push_back(SpecialistInsight{"RiskAssessor",
                                         destructive ? "High risk destructive action flagged; requires confirmation fence"
                                                     : "Standard non-destructive action",
                                         0.99f, "SafetySentinel"});

    const std::string recovery =
        r.prior_error
            ? fmt::format("Escalate delivery mode to 'foreground' and verify focus; prior error: {}", *r.prior_error)
            : std::string("Preemptive fallback: Keyboard Tab navigation available if pointer delivery encounters no-op");
    insights.push_back(SpecialistInsight{"RecoverySpecialist", recovery, 0.9f, "AdaptiveRecoveryLadder"});
    answer.recovery_recommendation = recovery;

    if (pattern) {
        for (const auto& id : r.element_ids)
            if (id == pattern->pattern_id || id == pattern->ui_trigger) {
                answer.recommended_target_id = id;
                break;
            }
        if (!answer.recommended_target_id) answer.recommended_target_id = keyword_target(r);
    } else {
        answer.recommended_target_id = keyword_target(r);
        if (!answer.recommended_target_id && !r.element_ids.empty()) answer.recommended_target_id = r.element_ids.front();
    }
    answer.confidence = kConsultConfidence;
    return answer;
}

std::optional<SwarmConsultation> ComputerUseOrchestrator::consult_swarm_if_needed(
    const EnvironmentObservation& o, const domain::types::SpatialActionContract& contract,
    const std::optional<std::string>& prior_error) {
    const bool wanted = prior_error || o.modal_detected || !contract.target_selector ||
                        contract.required_confidence > kConsultWhenRequiredAbove;
    if (!wanted) return std::nullopt;
    const std::string error_text = prior_error.value_or("none");
    const std::string key = fmt::format("{}:{}:{}:{}:{}:{}", o.frame_hash, o.app_name, contract.action_name,
                                        contract.target_selector.value_or("*"), o.modal_detected ? "true" : "false",
                                        error_text);
    {
        std::lock_guard lock(cache_mutex_);
        if (const auto it = consultation_cache_.find(key); it != consultation_cache_.end()) return it->second;
    }
    ConsultationRequest request;
    request.consultation_id = fmt::format("consult-{}", clock_());
    request.objective = contract.action_name;
    request.app_name = o.app_name;
    request.window_title = o.window_title;
    for (const auto& e : o.elements) request.element_ids.push_back(e.id);
    request.requested_roles = {"VisualPerceiver", "StructuralAnalyst", "WorkflowNavigator", "RiskAssessor",
                               "RecoverySpecialist"};
    request.active_focus_id = o.active_focus_id;
    request.modal_detected = o.modal_detected;
    if (prior_error) {
        request.failed_action = contract.action_name;
        request.prior_error = prior_error;
    }
    auto answer = consult(request);
    std::lock_guard lock(cache_mutex_);
    if (consultation_cache_.size() >= kMaxCachedConsultations) consultation_cache_.clear();
    consultation_cache_.insert_or_assign(key, answer);
    return answer;
}

} // namespace dz::core
