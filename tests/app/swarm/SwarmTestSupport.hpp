#pragma once
// A presenter that keeps each swarm alert until the test answers it, as a person would: with a
// button (1000 for the first) after editing the controls, toggles reported as the screen does.
#include <deque>
#include <functional>

#include <gtest/gtest.h>

#include "VavevivCodeCore/swarm/SwarmAlerts.hpp"

namespace vaveviv::testing {

class ScriptedAlerts final : public core::SwarmAlertPresenter {
public:
    struct Shown {
        core::SwarmAlert alert;
        std::function<void(core::AlertAnswer)> answered;
    };
    std::deque<Shown> open;
    std::vector<core::SwarmAlert> history;

    void present(core::SwarmAlert alert, std::function<void(core::AlertAnswer)> answered) override {
        history.push_back(alert);
        open.push_back({std::move(alert), std::move(answered)});
    }
    bool empty() const { return open.empty(); }
    const core::SwarmAlert& current() const { return open.front().alert; }
    core::AlertControls& controls() { return open.front().alert.accessory; }
    // Clicks a checkbox as a person does: flips it, then the alert's toggle rule runs.
    void toggle(const std::string& id) {
        auto& shown = open.front().alert;
        auto* control = shown.accessory.find(id);
        ASSERT_NE(control, nullptr) << id;
        control->checked = !control->checked;
        if (shown.onToggle) shown.onToggle(id, shown.accessory);
    }
    void type(const std::string& id, const std::string& text) {
        auto* control = controls().find(id);
        ASSERT_NE(control, nullptr) << id;
        control->text = text;
    }
    void select(const std::string& id, int index) {
        auto* control = controls().find(id);
        ASSERT_NE(control, nullptr) << id;
        control->selected = index;
    }
    // Answers the oldest open alert with the button titled `button`.
    void answer(const std::string& button) {
        ASSERT_FALSE(open.empty()) << "no alert to answer with " << button;
        auto shown = std::move(open.front());
        open.pop_front();
        const auto& buttons = shown.alert.buttons;
        const auto it = std::find(buttons.begin(), buttons.end(), button);
        ASSERT_NE(it, buttons.end()) << button << " is not offered by " << shown.alert.message;
        shown.answered({core::kAlertFirstButton + static_cast<int>(it - buttons.begin()),
                        shown.alert.accessory});
    }
};

} // namespace vaveviv::testing
