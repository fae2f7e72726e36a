#pragma once
// The specialist-team panel of a workspace window: engaging a team (objective, plan review,
// start), one critical review, formations (status, history, saved streams, reconciliation of
// interrupted work, resuming), agent deferral, command recovery and the Agent Swarm settings.
// Each step is an alert answered later through the presenter (none set: nothing is shown) or a
// request whose reply is handled in a later main-queue block; nothing of a chain survives it but
// what the engine records. A reply or an answer acts only while the panel lives, the client it
// was made for is still the bound one and the window is not closing.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/swarm/SwarmAlerts.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelHost.hpp"

namespace vaveviv::core {

class SwarmPanelModel : public std::enable_shared_from_this<SwarmPanelModel> {
public:
    static constexpr std::string_view kCriticalReviewInstruction =
        "[AGENT_SWARM_CRITICAL_REVIEW] Perform one bounded, evidence-based critical completion "
        "review of the latest completed work in this conversation. Check original requirements, "
        "architecture and constraints, verification quality, and concrete failure modes. "
        "Distinguish demonstrated defects, unverified assumptions, and optional improvements. Do "
        "not invent defects or start an unlimited task chain. End with exactly one decision: "
        "ACCEPT, REMEDIATE, ESCALATE, or ACCEPT WITH DISCLOSED LIMITATIONS, with concise "
        "evidence. This is one review pass only.";

    // `main` is not owned (null: replies are handled at once); the host outlives the panel or
    // detaches it first.
    SwarmPanelModel(MainQueue* main, SwarmPanelHost& host, const Closing& closing, Notices& notices,
                    const RequestIds& requestIds, StatusPass& statusPass);
    SwarmPanelModel(const SwarmPanelModel&) = delete;
    SwarmPanelModel& operator=(const SwarmPanelModel&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    void setAlertPresenter(SwarmAlertPresenter* presenter) { alerts_ = presenter; }
    // How command recovery writes an action's time; the user's locale and zone by default.
    void setCommandRecoveryTimeFormatter(DateTimeFormatter formatter) {
        commandRecoveryTime_ = std::move(formatter);
    }

    // Every outcome, a refusal included, reaches `handler` in a later block of the main queue,
    // and only while the panel, its client and the window's open state last.
    using Handler = std::function<void(SwarmPanelModel&, const RequestResult&)>;
    void request(const std::string& method, Json params, Handler handler);

    // The engine's records of the swarm settings and of deferral, as read at connection.
    void adoptSettings(const Json& settings);
    void adoptDeferStatus(const Json& status);
    void saveAgentSwarmSettings(Json settings);
    bool swarmDeferEnabled() const { return swarmDeferEnabled_; }
    bool swarmDeferred() const { return swarmDeferred_; }
    bool criticalReviewEnabled() const { return criticalReviewEnabled_; }
    bool diriduEnabled() const { return diriduEnabled_; }
    // Work can be deferred, or deferred work resumed.
    bool offersAgentDefer() const { return swarmDeferEnabled_ || swarmDeferred_; }
    std::int64_t maxSpecialists() const { return maxSpecialists_; }

    using ReconciliationDone = std::function<void(SwarmPanelModel&, Json::array_t)>;
    void engageSpecialists();
    void confirmSpecialistPlan(const std::string& objective, const Json& plan);
    void requestCriticalReview();
    void beginFormationReconciliation(const std::string& formationId,
                                      const Json::array_t& assignments);
    void collectFormationReconciliationDecision(const std::string& formationId,
                                                const Json::array_t& assignments,
                                                std::size_t index, Json::array_t decisions,
                                                ReconciliationDone completion);
    void resumeFormation(const std::string& formationId, bool automatic);
    void toggleAgentDefer();
    void showFormationStatus();
    void showFormationHistory();
    void reviewFormationHistoryEntry(const Json& entry);
    void showLatestSpecialistStream();
    void chooseInterruptedFormationStream(const std::string& formationId,
                                          const Json::array_t& assignments);
    void showCommandRecovery();
    void confirmCommandActionOutcome(const Json& action, const std::string& actionId);
    void showAgentSwarmSettings();
    // The plan review's informative text for a classifier reply with assignments.
    static std::string specialistPlanText(const std::string& objective, const Json& plan);

    // The settings dialog while it is open: what was read, the managed keys and the master
    // switch's last state; it fills the alert, applies the master-switch rule and builds the
    // save request's parameters.
    struct AgentSwarmSettingsDialog {
        Json settings = Json::object();
        std::set<std::string> managed;
        bool enabledRead = false;
        bool criticalRead = false;
        bool hierarchicalRead = false;
        bool diriduRead = false;
        bool masterLast = false;
        explicit AgentSwarmSettingsDialog(const Json& reply);
        SwarmAlert alert() const;
        void applyMasterSwitch(AlertControls& controls);
        Json saveParameters(const AlertControls& controls) const;
    };

private:
    using Answered = std::function<void(SwarmPanelModel&, const SwarmAlert&, const AlertAnswer&)>;
    void presentAlert(SwarmAlert alert, Answered answered);
    void confirmFormationReconciliation(const std::string& formationId, Json::array_t decisions);
    void showSpecialistStream(const std::string& formationId, const Json& specialist);
    // Whether an answer or a reply made for the client of `serial` may still act.
    bool current(std::uint64_t serial) const;
    void showNotice(const std::string& text) {
        if (host_) notices_->showNotice(text);
    }
    void stateChanged() {
        if (host_) statusPass_->updateStatus();
    }

    MainQueue* main_ = nullptr;
    SwarmPanelHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    SwarmAlertPresenter* alerts_ = nullptr;
    DateTimeFormatter commandRecoveryTime_;

    bool swarmDeferEnabled_ = false;
    bool swarmDeferred_ = false;
    bool criticalReviewEnabled_ = false;
    bool diriduEnabled_ = false;
    std::int64_t maxSpecialists_ = 4;
};

} // namespace vaveviv::core
