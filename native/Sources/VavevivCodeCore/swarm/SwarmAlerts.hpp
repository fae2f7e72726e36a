#pragma once
// The alerts of the swarm, command-recovery and swarm-settings dialogs, described without a
// screen: a message, a plain-text informative text, stacked accessory controls and buttons in
// order. A presenter shows one and answers once, later, with the button chosen (1000 for the
// first, 1001 for the second, …) and the controls as the user left them. The window presents
// them as application-modal alerts without a nested event loop; tests answer from a script.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

// The answer of the first button; the n-th button (from 0) answers 1000 + n.
inline constexpr int kAlertFirstButton = 1000;

struct AlertControl {
    enum class Kind { checkbox, popup, textField };
    Kind kind = Kind::textField;
    std::string id;
    // A checkbox's title; a pop-up's row label (empty: the pop-up stands alone).
    std::string title;
    std::string placeholder;
    std::string accessibilityLabel;
    std::vector<std::string> items; // a pop-up's titles, in order
    int selected = -1; // a pop-up's selected item; -1 selects none
    bool checked = false;
    std::string text;
    bool enabled = true;
    double width = 0; // points; 0 leaves the size to the presenter
    double height = 0;
    // A text field the first button needs: while it holds only white space that button is
    // refused with this reason and the alert stays open. Empty: the field may stay empty.
    std::string requiredReason;

    static AlertControl checkbox(std::string id, std::string title, bool checked,
                                 std::string accessibility = {});
    static AlertControl popup(std::string id, std::string label, std::vector<std::string> items,
                              int selected, std::string accessibility = {});
    static AlertControl textField(std::string id, std::string placeholder,
                                  std::string accessibility = {});
    AlertControl sized(double w, double h) &&;
    AlertControl required(std::string reason) &&;
};

// The controls as the user left them.
struct AlertControls {
    std::vector<AlertControl> controls;
    AlertControl* find(std::string_view id);
    const AlertControl* find(std::string_view id) const;
    bool checked(std::string_view id) const;
    int selected(std::string_view id) const;
    // The selected pop-up item's title; empty when none is selected.
    std::string selectedTitle(std::string_view id) const;
    std::string text(std::string_view id) const;
};

struct SwarmAlert {
    std::string message;
    std::string informativeText; // always shown as plain text
    std::vector<std::string> buttons;
    AlertControls accessory; // stacked top to bottom
    double accessorySpacing = 8;
    double accessoryWidth = 0;
    double accessoryHeight = 0;
    // Runs on the main thread each time the user toggles checkbox `id`; may change the state
    // and enabling of the other controls, which the presenter then shows.
    std::function<void(const std::string& id, AlertControls& controls)> onToggle;

    // The title of the button that `response` names; empty for any other answer.
    std::string buttonTitle(int response) const;
    // Why `response` cannot be chosen with `controls` as they stand (the first button while a
    // required field is empty); empty when it can.
    std::string refusal(int response, const AlertControls& controls) const;
    bool refusesAnyAnswer() const;
};

struct AlertAnswer {
    int response = 0;
    AlertControls controls;
};

class SwarmAlertPresenter {
public:
    virtual ~SwarmAlertPresenter() = default;
    // Shows the alert and returns at once; `answered` runs at most once, on the main thread,
    // when the user chose a button. An alert closed without a button never answers, which
    // ends its chain as Cancel would.
    virtual void present(SwarmAlert alert, std::function<void(AlertAnswer)> answered) = 0;
};

} // namespace vaveviv::core
