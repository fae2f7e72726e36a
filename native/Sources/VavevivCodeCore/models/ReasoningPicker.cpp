/*
 * Keeps one held selection and a few flags, and derives all that is shown from them in `refresh`.
 * `select` sends a change and `checkSaved` a read. Their replies reach `finishSelect` and
 * `finishCheck`, which take a selection through `receive` only after `acceptable` has passed it. A
 * change that is not confirmed goes straight on to a check, so the control stays pending until the
 * saved setting has been read or that read has failed. State is updated before host callbacks and
 * requests run, because these may call back into the picker.
 */
#include "VavevivCodeCore/models/ReasoningPicker.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vaveviv::core {
namespace {

struct LevelText {
    std::string_view level;
    std::string_view label;
    std::string_view description;
};

// Keyed by wire name. It has a row for "default", which is a choice here although the selection's
// own list of reasoning levels leaves it out.
constexpr std::array<LevelText, 8> kLevels{{
    {"default", "Default", "Use the model\u2019s default"},
    {"none", "None", "No reasoning"},
    {"minimal", "Minimal", "Least reasoning"},
    {"low", "Low", "Faster responses"},
    {"medium", "Medium", "Balance speed and depth"},
    {"high", "High", "More thorough reasoning"},
    {"xhigh", "Extra High", "Deeper reasoning \u00b7 more time"},
    {"max", "Maximum", "Most reasoning \u00b7 more time and tokens"},
}};

const LevelText* levelText(std::string_view level) {
    const auto found = std::ranges::find(kLevels, level, &LevelText::level);
    return found == kLevels.end() ? nullptr : &*found;
}

} // namespace

// Gives the title, items and tooltip values before the host has bound anything. A virtual call in
// a constructor reaches this class's `refresh`, not an override.
ReasoningPicker::ReasoningPicker() {
    refresh(false);
}

ReasoningPicker::~ReasoningPicker() = default;

// A level without a row is shown under its wire name, so an unknown level still gets a readable
// title.
std::string ReasoningPicker::label(std::string_view level) {
    const auto* text = levelText(level);
    return std::string(text ? text->label : level);
}

std::string_view ReasoningPicker::description(std::string_view level) {
    const auto* text = levelText(level);
    return text ? text->description : std::string_view();
}

// Rebuilds from the flags without changing them, apart from `supported_`, so it can be repeated at
// any time. Callers must set `pending_`, `reconciled_` and `selection_` first.
void ReasoningPicker::refresh(bool supported) {
    supported_ = supported;
    items_.clear();
    const std::string name =
        reconciled_ ? label(selection_ ? selection_->reasoningEffort : "default")
                    : std::string("Check Setting");
    title_ = pending_ ? "Saving Reasoning…" : "Reasoning: " + name;
    // "default" is put in front because parsed options cannot contain it. Options "low" and "high"
    // with a saved effort of "high" give three items, Default, Low and High, with High checked.
    if (reconciled_ && selection_) {
        std::vector<std::string> levels{"default"};
        levels.insert(levels.end(), selection_->reasoningOptions.begin(),
                      selection_->reasoningOptions.end());
        for (const auto& level : levels) {
            items_.push_back(Item{label(level) + " — " + std::string(description(level)), level,
                                  level == selection_->reasoningEffort});
        }
    } else {
        // The only item while the saved level is in doubt; its level "refresh" is what leads
        // `select` to `checkSaved`.
        items_.push_back(Item{"Check Saved Setting", "refresh", false});
    }
    // Calling an empty std::function throws, so its presence is tested first; without one no
    // change is allowed.
    const bool allowed = canApply && canApply();
    const bool adjustable = selection_ && !selection_->reasoningOptions.empty();
    // An unreconciled control stays enabled even when `canApply` says no, since a check only
    // reads. Once reconciled, it also needs permission and at least one option besides "default".
    enabled_ = supported_ && !pending_ && !blocked_ && (!reconciled_ || (allowed && adjustable));
    // The first matching reason wins, so a blocked workspace with a save under way shows the
    // saving text.
    if (pending_) {
        tooltip_ = "Saving the reasoning level for future instructions…";
    } else if (blocked_) {
        tooltip_ = "Reopen this workspace to recover its saved settings.";
    } else if (!reconciled_) {
        tooltip_ = "Check the saved reasoning level before changing it.";
    } else if (!allowed) {
        tooltip_ = "Finish or stop active and queued work before changing reasoning.";
    } else if (selection_ && selection_->reasoningOptions.empty()) {
        tooltip_ = "This model uses its default reasoning. Adjustable levels are not known for "
                   "this model.";
    } else {
        tooltip_ = "Choose how much reasoning this model uses for future instructions. Higher "
                   "levels can take longer and use more tokens.";
    }
    accessibilityValue_ = pending_ ? "Saving" : name;
    // Comes last so that the widget reads a finished set of values.
    if (onRender) onRender();
}

void ReasoningPicker::pendingChanged() {
    if (onPending) onPending();
}

// Unsupported, pending or blocked calls return without a trace; later refusals redraw from the
// held state, which puts the check mark back on the saved level. Nothing is sent in either case.
void ReasoningPicker::select(const std::string& level) {
    if (!supported_ || pending_ || blocked_) return;
    const auto refuse = [this] { refresh(supported_); };
    if (level == "refresh") {
        // Once reconciled, "refresh" falls through and is refused further down, because it is
        // neither "default" nor an offered option.
        if (!reconciled_) {
            checkSaved();
            return;
        }
    } else if (!reconciled_) {
        return refuse();
    }
    if (!canApply || !canApply()) return refuse();
    if (!selection_) return refuse();
    if (level != "default" && std::ranges::find(selection_->reasoningOptions, level) ==
                                  selection_->reasoningOptions.end())
        return refuse();
    if (level == selection_->reasoningEffort) return refuse();
    if (!request) return refuse();

    // Pending state and token are in place before the request goes out, so a reply delivered
    // inside the `request` call is handled like a later one, and a second `select` returns at
    // once.
    pending_ = true;
    const auto token = ++token_;
    refresh(supported_);
    pendingChanged();
    // Sends the held revision with the change, so the engine can tell which state the choice was
    // based on.
    Json params{{"provider", selection_->provider},
                {"model", selection_->model},
                {"revision", selection_->revision},
                {"reasoningEffort", level}};
    // `life_` dies with the picker, so the weak pointer tells a late reply that `this` is gone. It
    // must be tested before any member is touched.
    std::weak_ptr<int> alive = life_;
    request("models.select", std::move(params),
            [this, alive, token, level](RequestResult result) {
                if (alive.expired()) return;
                finishSelect(token, level, result);
            });
}

// Equal revisions pass: with revision 7 held, a reply at 6 is refused while 7 and 8 are taken.
// Failed requests, non-objects and selections that do not parse give nothing.
std::optional<WorkspaceModelSelection> ReasoningPicker::acceptable(
    const RequestResult& result) const {
    if (!result || !result->is_object()) return std::nullopt;
    auto parsed = WorkspaceModelSelection::parse(*result);
    if (!parsed) return std::nullopt;
    if (selection_ && parsed->revision < selection_->revision) return std::nullopt;
    return parsed;
}

void ReasoningPicker::finishSelect(std::uint64_t token, const std::string& level,
                                   const RequestResult& result) {
    // Returns without clearing `pending_`, which by now belongs to a newer request or was already
    // reset by `connectionLost`.
    if (token != token_) return;
    auto parsed = acceptable(result);
    // The engine may answer a superseded change with the unchanged selection: only a reply
    // that carries the level asked for confirms it.
    if (parsed && parsed->reasoningEffort == level) {
        // Cleared before `receive`, whose redraw would otherwise still show the saving title.
        pending_ = false;
        receive(*parsed);
        if (onSelection) onSelection(*result);
        pendingChanged();
        return;
    }
    // `pending_` stays true here, so no new change can slip in between the failed save and the
    // check that follows.
    reconciled_ = false;
    if (onError) onError(std::string(kUnconfirmed));
    checkSaved();
}

// Taking a new token also retires the reply of an earlier request that is still out.
void ReasoningPicker::checkSaved() {
    if (!request) return;
    pending_ = true;
    const auto token = ++token_;
    refresh(supported_);
    pendingChanged();
    std::weak_ptr<int> alive = life_;
    request("models.list", Json::object(), [this, alive, token](RequestResult result) {
        if (alive.expired()) return;
        finishCheck(token, result);
    });
}

void ReasoningPicker::finishCheck(std::uint64_t token, const RequestResult& result) {
    if (token != token_) return;
    pending_ = false;
    if (auto parsed = acceptable(result)) {
        receive(*parsed);
        if (onSelection) onSelection(*result);
        // The notice line carries the good result too, so this callback does not by itself mean
        // failure.
        if (onError)
            onError("Saved reasoning: " + label(parsed->reasoningEffort) +
                    ". Choose a level to change it.");
    } else {
        reconciled_ = false;
        if (onError) onError(std::string(kCheckFailed));
    }
    // The failure branch has not redrawn yet; after a success this repeats the redraw done in
    // `receive`.
    refresh(supported_);
    pendingChanged();
}

// A selection with the held revision replaces it. `pending_` is left alone, so a selection pushed
// during a save updates the level without ending the save.
void ReasoningPicker::receive(const WorkspaceModelSelection& selection) {
    if (selection_ && selection.revision < selection_->revision) return;
    selection_ = selection;
    blocked_ = selection.blocked.has_value();
    reconciled_ = true;
    refresh(supported_);
}

// Dropping the selection also drops the revision floor: the next one received is taken whatever
// its revision, even if the engine counts from a lower number after reconnecting.
void ReasoningPicker::connectionLost() {
    ++token_;
    pending_ = false;
    reconciled_ = false;
    selection_.reset();
    refresh(false);
    pendingChanged();
}

// "value" reads "default" when no selection is held, so it means a saved level only together with
// "reconciled".
Json ReasoningPicker::diagnostics() const {
    return Json{{"value", selection_ ? selection_->reasoningEffort : std::string("default")},
                {"options", selection_ ? selection_->reasoningOptions : std::vector<std::string>{}},
                {"pending", pending_},
                {"reconciled", reconciled_},
                {"enabled", enabled_},
                {"title", title_}};
}

} // namespace vaveviv::core
