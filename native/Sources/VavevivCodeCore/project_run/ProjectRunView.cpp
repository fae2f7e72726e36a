/*
 * Keeps the state of a project's run and talks to the engine about it: discovery fills the list of
 * targets, actions start and stop them, and a repeating poll reads the status. Action and poll
 * replies end in render(), which replaces current_, and the derived getters read their answers
 * from there. busy_ holds back a second action, polling_ a second poll, and generation_ lets a
 * late reply be recognised and dropped. A reply must therefore check the alive token and its
 * generation before it clears a flag.
 */
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"

#include <algorithm>
#include <cstring>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kProjectChangedCode = "PROJECT_CHANGED";
constexpr std::string_view kProjectChangedNotice =
    "App setup changed. Review the updated selection, then start it again.";
constexpr std::string_view kStatusUnavailable =
    "App status unavailable. Retrying\u2026 You can also choose Refresh.";
// How many places where the new text's start occurs in the old one are tried before the
// console is simply replaced; a slide is found at the first in practice.
constexpr int kSlideCandidates = 16;
// Longer probes find fewer false starts; shorter overlaps are handled by a second loop.
constexpr std::size_t kSlideProbeBytes = 64;

} // namespace

// Works out the smallest edit that turns the shown console text into the new one, so that a view
// can cut the front and append instead of setting everything again.
ConsoleTextChange consoleTextChange(std::string_view from, std::string_view to) {
    if (from == to) return {};
    ConsoleTextChange replace{ConsoleTextChange::Kind::replace, 0, to};
    if (from.empty() || to.empty()) return replace;
    // The engine keeps a window of recent output that slides: the old text's end is the new
    // text's start. The smallest drop that makes that true wins.
    const auto slideAt = [&](std::size_t position) -> std::optional<ConsoleTextChange> {
        const std::size_t overlap = from.size() - position;
        // A remainder longer than the new text cannot be its start, and the test also keeps memcmp
        // within both buffers.
        if (overlap > to.size() || std::memcmp(from.data() + position, to.data(), overlap) != 0)
            return std::nullopt;
        // Positions here are bytes, but the drop is counted in UTF-16 units: cutting one "é" is
        // two bytes and one unit.
        return ConsoleTextChange{ConsoleTextChange::Kind::slide,
                                 utf16Length(from.substr(0, position)), to.substr(overlap)};
    };
    // No longer than either text, so the subtraction in the second loop cannot wrap below zero.
    const std::size_t probeBytes = std::min({kSlideProbeBytes, to.size(), from.size()});
    const std::string_view probe = to.substr(0, probeBytes);
    // Position 0 counts too and is the plain append: "ab" to "abc" drops nothing and adds "c".
    std::size_t position = from.find(probe);
    // The limit bounds the work on output that repeats itself, where the probe may occur at very
    // many places.
    for (int tried = 0; position != std::string_view::npos && tried < kSlideCandidates; ++tried) {
        if (auto change = slideAt(position)) return *change;
        position = from.find(probe, position + 1);
    }
    // Overlaps shorter than the probe.
    for (position = from.size() - probeBytes + 1; position < from.size(); ++position) {
        if (auto change = slideAt(position)) return *change;
    }
    return replace;
}

ProjectRunView::ProjectRunView(MainQueue* main)
    : main_(main), inAppPreview_(std::make_unique<NativeAppPreviewModel>(main)) {
    // Until it is shown, the preview neither fits its page nor navigates again from a retry.
    inAppPreview_->setHidden(true);
    std::weak_ptr<bool> alive = alive_;
    inAppPreview_->setOnOpenExternal([this, alive](const std::string& url) {
        if (alive.lock()) openBrowser(url);
    });
    updateControls();
}

ProjectRunView::~ProjectRunView() {
    if (timer_ && main_) main_->cancel(*timer_);
}

bool ProjectRunView::connected() const {
#ifdef VAVEVIV_CORE_TEST_HOOKS
    if (readyOverride) return readyOverride();
#endif
    // The client is held weakly, so one that has gone simply counts as not connected.
    const auto client = client_.lock();
    return client && client->isReady() &&
           client->capabilities().contains(std::string(kRunCapability));
}

void ProjectRunView::request(const std::string& method, Json params, Reply reply) {
#ifdef VAVEVIV_CORE_TEST_HOOKS
    if (requestOverride) {
        requestOverride(method, params, std::move(reply));
        return;
    }
#endif
    // With the client gone nothing is sent and the reply does not run. Callers therefore test
    // connected() before they set busy_ or polling_, which only the reply would clear.
    if (const auto client = client_.lock())
        client->request(method, std::move(params), makeUuid(), std::move(reply));
}

void ProjectRunView::connect(const std::weak_ptr<WorkspaceClient>& client) {
    client_ = client;
    // Replies to the former client are dropped from here on, so the flags they would have cleared
    // are cleared by hand below.
    ++generation_;
    busy_ = false;
    polling_ = false;
    failure_.reset();
    pendingAction_.reset();
    statusFailure_.reset();
    notice_.reset();
    statusKnown_ = false;
    discoveryKnown_ = false;
    // Another engine may count its revisions from the start; a kept high number would make
    // render() drop its states.
    projectRevision_ = -1;
    autoOpenCenterLaunch_.reset();
    current_ = Json::object();
    // A hidden view loads when it is next shown.
    if (visible_) load();
    updateTimer();
    updateControls();
}

void ProjectRunView::setVisibleAndRefresh(bool visible) {
    const bool was = visible_;
    visible_ = visible;
    if (visible && !was) {
        load();
    } else if (!visible && was && running()) {
        // While a run goes on the timer continues in the hidden view; this poll brings the status
        // up to date without waiting for the next tick.
        poll();
    }
    updateTimer();
}

void ProjectRunView::dispose() {
    if (timer_ && main_) main_->cancel(*timer_);
    timer_.reset();
    disposed_ = true;
    visible_ = false;
    // Replies still on their way are ignored after this.
    ++generation_;
    current_ = Json::object();
    client_.reset();
    autoOpenCenterLaunch_.reset();
    inAppPreview_->dispose();
    onState = nullptr;
    onRepair = nullptr;
    onShowRepair = nullptr;
    onInAppPreviewChanged = nullptr;
}

void ProjectRunView::updateTimer() {
    if (timer_ && main_) main_->cancel(*timer_);
    timer_.reset();
    // Polling also continues out of sight while something runs or is being repaired, since the
    // state can change without the user.
    if (disposed_ || main_ == nullptr || !(visible_ || running() || healingActive())) return;
    scheduleTick();
}

// The timer repeats until the next updateTimer() decides otherwise.
void ProjectRunView::scheduleTick() {
    std::weak_ptr<bool> alive = alive_;
    timer_ = main_->postAt(main_->now() + kPollInterval, [this, alive] {
        if (!alive.lock()) return;
        // The next tick is set before poll(), so that an updateTimer() reached from a reply can
        // still cancel it. The other way round, a decision to stop would be undone.
        scheduleTick();
        poll();
    });
}

// Actions.

void ProjectRunView::startAction(const std::string& method, Json params, bool openWhenReady,
                                 bool openCenterPreview) {
    if (!connected()) return;
    // Raising the generation drops the reply of a poll in flight, so polling_ has to be cleared
    // here or no later poll would start.
    const std::uint64_t generation = ++generation_;
    polling_ = false;
    busy_ = true;
    failure_.reset();
    notice_.reset();
    pendingAction_ = method;
    updateControls();
    std::weak_ptr<bool> alive = alive_;
    request(method, std::move(params),
            [this, alive, generation, method, openWhenReady, openCenterPreview](RequestResult r) {
                if (!alive.lock() || generation != generation_) return;
                perform(method, std::move(r), openWhenReady, openCenterPreview);
            });
}

void ProjectRunView::perform(const std::string& method, RequestResult result, bool openWhenReady,
                             bool openCenterPreview) {
    // Cleared first, because load() and poll() below do nothing while it is set.
    busy_ = false;
    pendingAction_.reset();
    if (!result) {
        // After a failed action the project's real state is uncertain; run() and the other actions
        // that need a known status wait for the next one.
        statusKnown_ = false;
        const std::string& message = errorMessage(result.error());
        // Not shown as a failure: the targets are read again and the notice asks the user to check
        // them before another start.
        if (method == "project.start" && hasErrorCode(result.error(), kProjectChangedCode)) {
            load(std::nullopt, std::string(kProjectChangedNotice));
            updateControls();
            return;
        }
        failure_ = message;
        poll();
        updateControls();
        return;
    }
    const Json& reply = *result;
    const std::string* replyState = jsonText(reply, "state");
    const std::string* replyLaunch = jsonText(reply, "launch");
    // A start that already names a usable address opens the centre preview now. Otherwise the
    // launch is remembered, and render() opens the preview when a later state of that same launch
    // brings the address. This has to be settled before render() runs below.
    if (method == "project.start" && replyState && *replyState == "running") {
        const std::string* preview = jsonText(reply, "preview");
        if (openCenterPreview && preview && previewURL(*preview)) {
            inAppPreviewEnabled_ = true;
            autoOpenCenterLaunch_.reset();
        } else if (onInAppPreviewChanged) {
            autoOpenCenterLaunch_ =
                replyLaunch ? std::optional<std::string>(*replyLaunch) : std::nullopt;
        }
    }
    const std::optional<std::string> launch =
        replyLaunch ? std::optional<std::string>(*replyLaunch) : std::nullopt;
    const bool replyRunning = replyState && *replyState == "running";
    render(reply);
    // render() may have refused the reply as outdated, so the browser opens only if current_ now
    // shows this very launch as running.
    if (openWhenReady && launch && replyRunning) {
        const std::string* currentLaunch = jsonText(current_, "launch");
        const std::string* preview = jsonText(current_, "preview");
        if (currentLaunch && *currentLaunch == *launch && state() == "running" && preview) {
            if (const auto url = previewURL(*preview)) openBrowser(*url);
        }
    }
    updateControls();
}

void ProjectRunView::run() {
    // Both the status and the list of targets must be known, so that a start does not rest on a
    // stale selection.
    if (!connected() || !statusKnown_ || !discoveryKnown_ || busy_ || running() ||
        repairInProgress() || healingActive())
        return;
    const Json* target = selectedTarget();
    if (target == nullptr) return;
    const std::string* id = jsonText(*target, "id");
    const Json* revision = jsonMember(*target, "revision");
    Json params = {{"id", id ? *id : std::string()},
                   {"revision", revision ? *revision : Json(std::string())}};
    const bool centreHost = static_cast<bool>(onInAppPreviewChanged);
    const std::string* kind = jsonText(*target, "kind");
    const bool isStatic = kind && *kind == "static";
    const std::string* preview = jsonText(*target, "preview");
    const bool previewKnown = preview && previewURL(*preview);
    // Without a centre host a static target opens in the browser once it runs, and a command opens
    // nothing by itself. With a host, static targets and commands with a usable address open
    // there.
    startAction("project.start", std::move(params), isStatic && !centreHost,
                centreHost && (isStatic || previewKnown));
}

void ProjectRunView::retryPort(bool reclaim) {
    if (!connected() || !statusKnown_ || busy_ || running()) return;
    // The target of the recorded state comes first, because the selection may have moved since
    // that run failed.
    const Json* target =
        jsonObject(current_, "target") ? jsonMember(current_, "target") : selectedTarget();
    if (target == nullptr) return;
    const std::string* id = jsonText(*target, "id");
    if (id == nullptr) return;
    Json params = {{"id", *id}};
    if (reclaim) {
        params["reclaimPort"] = true;
    } else {
        params["autoReassignPort"] = true;
        const Json* failure = failureDetail();
        const auto suggested = failure ? jsonInteger(*failure, "suggestedPort") : std::nullopt;
        // Ports below 1024 are commonly reserved for privileged programs. A suggestion of 3001 is
        // sent along; one of 80 is left out, and the request carries only autoReassignPort.
        if (suggested && *suggested >= 1024) params["port"] = *suggested;
    }
    const bool centreHost = static_cast<bool>(onInAppPreviewChanged);
    const std::string* kind = jsonText(*target, "kind");
    const bool isStatic = kind && *kind == "static";
    // The new port's address need not be known yet; perform() then remembers the launch and waits
    // for it.
    startAction("project.start", std::move(params), isStatic && !centreHost, centreHost);
}

void ProjectRunView::retryOnFreePort() { retryPort(false); }

void ProjectRunView::reclaimPortAndRetry() { retryPort(true); }

void ProjectRunView::stop() {
    // "stopping" counts as running(), so it needs its own test to keep a second stop from being
    // sent. An active repair can be stopped even when nothing runs.
    if (!connected() || busy_ || !(running() || healingActive()) || state() == "stopping") return;
    startAction("project.stop", Json::object(), false, false);
}

void ProjectRunView::toggleAutomaticRepair(bool on) {
    // The switch keeps the user's choice even when no request can be sent now.
    automaticRepairOn_ = on;
    if (!automaticSupported || !connected() || !statusKnown_ || busy_) return;
    startAction("project.healing", {{"enabled", on}}, false, false);
}

void ProjectRunView::clearOutput() {
    if (!connected() || !statusKnown_ || busy_) return;
    // The console is not emptied here; its text changes when the reply passes through render().
    startAction("project.clearOutput", Json::object(), false, false);
}

// Discovery, configure and poll do not raise the generation: their replies survive each
// other, but not a later action or a reconnect.

void ProjectRunView::load(std::optional<std::string> select, std::optional<std::string> notice) {
    if (!connected() || busy_) return;
    // A plain refresh keeps the present selection by asking for its id again.
    if (!select) {
        if (const Json* target = selectedTarget()) {
            if (const std::string* id = jsonText(*target, "id")) select = *id;
        }
    }
    busy_ = true;
    discoveryKnown_ = false;
    failure_.reset();
    notice_ = std::move(notice);
    updateControls();
    const std::uint64_t generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    request("project.discover", Json::object(),
            [this, alive, generation, select](RequestResult result) {
                // A dropped reply leaves busy_ alone, since the flag then belongs to whatever
                // raised the generation.
                if (!alive.lock() || generation != generation_) return;
                busy_ = false;
                if (!result) {
                    failure_ = errorMessage(result.error());
                } else {
                    discoveryKnown_ = true;
                    options_.clear();
                    if (const auto* targets = jsonArray(*result, "targets")) {
                        // One entry that is not an object makes the whole list count as empty.
                        const bool records = std::ranges::all_of(
                            *targets, [](const Json& t) { return t.is_object(); });
                        if (records) options_.assign(targets->begin(), targets->end());
                    }
                    // Titles and options share their indexes, so the two lists are rebuilt
                    // together.
                    popupTitles_.clear();
                    for (const Json& option : options_) {
                        const std::string* title = jsonText(option, "title");
                        popupTitles_.push_back(title ? *title : std::string("Run command"));
                    }
                    // A filled pop-up shows its first item until told otherwise.
                    selectedIndex_ = options_.empty() ? -1 : 0;
                    for (std::size_t i = 0; i < options_.size(); ++i) {
                        const std::string* id = jsonText(options_[i], "id");
                        // With ids a, b, c and "c" wanted the index becomes 2; an id no longer
                        // listed leaves it at 0. An option without an id matches only when none
                        // was asked for.
                        const bool matches = id ? select && *select == *id : !select;
                        if (matches) {
                            selectedIndex_ = static_cast<int>(i);
                            break;
                        }
                    }
                    updateCommand();
                    // Text the user has edited but not saved survives a refresh.
                    if (!draftChanged_) resetDraft();
                    updateControls();
                }
                updateControls();
                poll();
            });
}

void ProjectRunView::save() {
    // Saving waits for runs and repairs to end, and a command of white space alone is refused.
    if (!connected() || !statusKnown_ || busy_ || running() || repairInProgress() ||
        healingActive() || trimWhiteSpace(commandDraft_).empty())
        return;
    busy_ = true;
    failure_.reset();
    updateControls();
    Json params = {{"command", commandDraft_}, {"cwd", directoryDraft_}};
    // An empty preview field is left out of the request, not sent as an empty address.
    if (!previewDraft_.empty()) params["preview"] = previewDraft_;
    const std::uint64_t generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    request("project.configure", std::move(params), [this, alive, generation](RequestResult r) {
        if (!alive.lock() || generation != generation_) return;
        busy_ = false;
        if (!r) {
            failure_ = errorMessage(r.error());
        } else {
            // The flag falls before load(), so that the new discovery may fill the draft from the
            // saved command, which it looks for under the id "custom".
            draftChanged_ = false;
            configurationShown_ = false;
            load(std::string("custom"), std::nullopt);
        }
        updateControls();
    });
}

void ProjectRunView::poll() {
    // One status request at a time: a tick that comes while another is unanswered only refreshes
    // the controls.
    if (polling_ || busy_ || !(visible_ || running() || healingActive()) || !connected()) {
        updateControls();
        return;
    }
    polling_ = true;
    const std::uint64_t generation = generation_;
    std::weak_ptr<bool> alive = alive_;
    request("project.status", Json::object(), [this, alive, generation](RequestResult r) {
        if (!alive.lock() || generation != generation_) return;
        polling_ = false;
        if (!r) {
            // current_ keeps the last known state, so a running project goes on being polled, and
            // the next good status removes the message in render().
            statusKnown_ = false;
            statusFailure_ = std::string(kStatusUnavailable);
            updateControls();
            return;
        }
        render(*r);
    });
}

void ProjectRunView::repair() {
    // Brings the button's state up to date first, because the test below relies on it.
    updateControls();
    if (!controls_.repair.visible || !controls_.repair.enabled || !connected() || !statusKnown_ ||
        busy_)
        return;
    // A repair already recorded for this conversation is shown, so that a second one is not begun
    // for the same failure.
    if (const Json* recorded = recordedRepair()) {
        if (const std::string* run = jsonText(*recorded, "run")) {
            if (onShowRepair) onShowRepair(*run);
            return;
        }
    }
    const std::string* launch = jsonText(current_, "launch");
    // Only a failed launch with a well-formed id can be handed over for repair.
    if (state() == "failed" && launch && isUuid(*launch) && onRepair) onRepair(*launch);
}

// Applying a project state.

void ProjectRunView::render(const Json& input) {
    // Anything but an object is taken as an empty state, which reads as "idle".
    const Json record = input.is_object() ? input : Json::object();
    if (const auto revision = jsonInteger(record, "revision")) {
        // Replies can overtake each other: after revision 7 a state of revision 6 is dropped,
        // while another 7 is applied again. A state without a revision is applied unchecked.
        if (*revision < projectRevision_) return;
        projectRevision_ = *revision;
    }
    current_ = record;
    statusKnown_ = true;
    statusFailure_.reset();
    const std::string* launch = jsonText(current_, "launch");
    const std::string* preview = jsonText(current_, "preview");
    if (autoOpenCenterLaunch_ && state() == "running" && launch &&
        *launch == *autoOpenCenterLaunch_ && preview && previewURL(*preview)) {
        inAppPreviewEnabled_ = true;
        // Used once, so later polls of the same launch do not open the preview again.
        autoOpenCenterLaunch_.reset();
    } else if (!running()) {
        autoOpenCenterLaunch_.reset();
    }
    // The pop-up follows what really runs, even if it was started elsewhere or discovery does not
    // list it; in that case it is added at the end.
    if (running()) {
        const Json* target =
            jsonObject(current_, "target") ? jsonMember(current_, "target") : nullptr;
        const std::string* id = target ? jsonText(*target, "id") : nullptr;
        if (id != nullptr) {
            auto found = std::ranges::find_if(options_, [id](const Json& option) {
                const std::string* optionId = jsonText(option, "id");
                return optionId && *optionId == *id;
            });
            if (found == options_.end()) {
                options_.push_back(*target);
                const std::string* title = jsonText(*target, "title");
                popupTitles_.push_back(title ? *title : std::string("Running command"));
                // Taken anew because push_back may have moved the list. The id and target stay
                // valid, as they point into current_.
                found = options_.end() - 1;
            }
            selectedIndex_ = static_cast<int>(found - options_.begin());
            if (!draftChanged_) resetDraft();
        }
    }
    updateCommand();
    // Comes after current_ is replaced, since running() and healingActive() decide whether the
    // timer goes on.
    updateTimer();
    const std::string* output = jsonText(current_, "output");
    applyConsoleText(output ? *output : std::string());
    updateControls();
    // Called last, so the listener sees the selection, console and controls already updated.
    if (onState) onState();
}

void ProjectRunView::applyConsoleText(const std::string& text) {
    if (text == consoleText_) return;
    // Worked out before consoleText_ is overwritten, as it needs the old text.
    const ConsoleTextChange change = consoleTextChange(consoleText_, text);
    consoleText_ = text;
    if (onConsoleText) onConsoleText(change);
}

// Derived values.

std::string ProjectRunView::state() const {
    const std::string* value = jsonText(current_, "state");
    // A state that is absent or not text reads as "idle", for example before the first status.
    return value ? *value : std::string("idle");
}

bool ProjectRunView::running() const {
    const std::string* value = jsonText(current_, "state");
    // A run that is still stopping counts, so a new start has to wait until it has ended.
    return value && (*value == "running" || *value == "stopping");
}

const Json* ProjectRunView::healing() const {
    return jsonObject(current_, "healing") ? jsonMember(current_, "healing") : nullptr;
}

bool ProjectRunView::healingActive() const {
    const Json* record = healing();
    const std::string* phase = record ? jsonText(*record, "phase") : nullptr;
    // Other phases, and a missing record, mean that no automatic repair is under way.
    return phase && (*phase == "waiting" || *phase == "repairing" || *phase == "restarting");
}

const Json* ProjectRunView::failureDetail() const {
    return jsonObject(current_, "failure") ? jsonMember(current_, "failure") : nullptr;
}

const Json* ProjectRunView::recordedRepair() const {
    if (!repairConversation) return nullptr;
    const std::string* conversation = jsonText(current_, "conversation");
    // A repair that belongs to another conversation is treated as if there were none.
    if (!conversation || *conversation != *repairConversation) return nullptr;
    return jsonObject(current_, "repair") ? jsonMember(current_, "repair") : nullptr;
}

bool ProjectRunView::repairInProgress() const {
    const Json* recorded = recordedRepair();
    const std::string* value = recorded ? jsonText(*recorded, "state") : nullptr;
    if (value == nullptr) return false;
    // The end states are listed, so an unfamiliar state counts as still in progress and keeps
    // run() and save() back.
    return *value != "completed" && *value != "failed" && *value != "cancelled" &&
           *value != "interrupted" && *value != "timed_out";
}

// The pointer leads into options_ and holds only until that list is next changed.
const Json* ProjectRunView::selectedTarget() const {
    if (selectedIndex_ < 0 || static_cast<std::size_t>(selectedIndex_) >= options_.size())
        return nullptr;
    return &options_[static_cast<std::size_t>(selectedIndex_)];
}

const Json* ProjectRunView::targetInQuestion() const {
    // During a run its own target answers, whatever the pop-up shows; otherwise the selection
    // does.
    if (running() && jsonObject(current_, "target")) return jsonMember(current_, "target");
    return selectedTarget();
}

bool ProjectRunView::staticPreview() const {
    const Json* target = targetInQuestion();
    const std::string* kind = target ? jsonText(*target, "kind") : nullptr;
    return kind && *kind == "static";
}

bool ProjectRunView::isPreviewReady() const {
    // A state that says nothing about readiness counts as ready.
    return jsonBool(current_, "previewReady").value_or(true);
}

std::optional<std::string> ProjectRunView::availablePreview() const {
    // No address is offered while an action is open or the status is uncertain, as it may belong
    // to a run that is ending.
    if (!connected() || !statusKnown_ || busy_ || state() != "running") return std::nullopt;
    const std::string* preview = jsonText(current_, "preview");
    return preview ? previewURL(*preview) : std::nullopt;
}

bool ProjectRunView::isInAppPreviewVisible() const {
    // With a centre host the enabled flag alone decides. Without one, the preview must also hold
    // an address and not be hidden by the user.
    return inAppPreviewEnabled_ &&
           (static_cast<bool>(onInAppPreviewChanged) ||
            (!inAppPreviewHidden_ && inAppPreview_->currentURL().has_value()));
}

} // namespace vaveviv::core
