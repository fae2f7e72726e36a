#pragma once
// The reasoning-level control beside the model button: shows the saved reasoning effort of the
// workspace's current model and asks the engine to change it. The engine owns the setting, so
// the control never shows a level the engine has not confirmed; after any doubt it offers only
// a check of the saved setting. Every request carries a fresh token and a reply with another
// token is ignored, so a lost connection or a newer request retires older replies; a reply or a
// pushed selection older than the held revision is never taken. The widget draws what this
// holds; the workspace window drives it through the virtual members.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"

namespace vaveviv::core {

class ReasoningPicker {
public:
    using Request = std::function<void(const std::string& method, Json params, Completion)>;

    struct Item {
        std::string title;
        std::string level; // the wire name, or "refresh" for the check
        bool checked = false;

        friend bool operator==(const Item&, const Item&) = default;
    };

    static constexpr std::string_view kUnconfirmed =
        "The reasoning change could not be confirmed. Checking the saved setting…";
    static constexpr std::string_view kCheckFailed =
        "Could not read the saved reasoning level. Use Reasoning → Check Saved Setting to try "
        "again.";

    ReasoningPicker();
    virtual ~ReasoningPicker();
    ReasoningPicker(const ReasoningPicker&) = delete;
    ReasoningPicker& operator=(const ReasoningPicker&) = delete;

    // What the window the picker sits in binds it with (workspace/window/ModelPickerHooks.hpp
    // makes it): the engine requests, whether a change may be applied now, what a confirmed
    // selection updates, and the window's hold on the picker, which reads its pending save:
    // `adopt` when the picker is made, `release` when it has gone (the pointer only names it).
    struct Binding {
        Request request;
        std::function<bool()> canApply;
        std::function<void(const Json&)> onSelection;
        std::function<void(ReasoningPicker&)> adopt;
        std::function<void(const ReasoningPicker*)> release;
    };

    // The host's collaborators, assigned after construction.
    Request request;
    std::function<bool()> canApply = [] { return false; };
    std::function<void(const Json&)> onSelection; // the raw reply of a confirmed selection
    std::function<void()> onPending;
    std::function<void(const std::string&)> onError; // the host's notice line
    // For the widget: the presentation changed.
    std::function<void()> onRender;

    virtual bool pending() const { return pending_; }
    virtual void receive(const WorkspaceModelSelection& selection);
    // Rebuilds everything shown; `supported` = connected and "reasoning-selection-v1" offered.
    virtual void refresh(bool supported);
    virtual void connectionLost();
    // A level by its wire name, or "refresh" for a check of the saved setting.
    void select(const std::string& level);

    static std::string label(std::string_view level);
    static std::string_view description(std::string_view level);

    // What the widget draws.
    bool isSupported() const { return supported_; }
    bool hidden() const { return !supported_; }
    const std::string& title() const { return title_; }
    const std::vector<Item>& items() const { return items_; }
    bool enabled() const { return enabled_; }
    const std::string& tooltip() const { return tooltip_; }
    const std::string& accessibilityValue() const { return accessibilityValue_; }
    bool reconciled() const { return reconciled_; }
    bool blocked() const { return blocked_; }
    const std::optional<WorkspaceModelSelection>& selection() const { return selection_; }
    Json diagnostics() const;

private:
    void checkSaved();
    void finishSelect(std::uint64_t token, const std::string& level, const RequestResult& result);
    void finishCheck(std::uint64_t token, const RequestResult& result);
    std::optional<WorkspaceModelSelection> acceptable(const RequestResult& result) const;
    void pendingChanged();

    bool pending_ = false;
    std::optional<WorkspaceModelSelection> selection_;
    bool blocked_ = false;
    bool reconciled_ = false;
    std::uint64_t token_ = 0;
    bool supported_ = false;

    std::string title_;
    std::vector<Item> items_;
    bool enabled_ = false;
    std::string tooltip_;
    std::string accessibilityValue_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace vaveviv::core
