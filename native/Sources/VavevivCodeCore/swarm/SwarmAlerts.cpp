/*
 * Builds the controls of the swarm alerts and reads back what the user left in them. The factories
 * set only the fields their kind uses, and sizes or requirements are chained onto the result.
 * After an answer, the readers look a control up by id and fall back to a neutral value when it is
 * absent, so callers need no null checks. `SwarmAlert` maps responses to buttons and decides
 * whether the first one may be chosen.
 */
#include "VavevivCodeCore/swarm/SwarmAlerts.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

AlertControl AlertControl::checkbox(std::string id, std::string title, bool checked,
                                    std::string accessibility) {
    AlertControl control;
    control.kind = Kind::checkbox;
    control.id = std::move(id);
    control.title = std::move(title);
    control.checked = checked;
    control.accessibilityLabel = std::move(accessibility);
    return control;
}

AlertControl AlertControl::popup(std::string id, std::string label, std::vector<std::string> items,
                                 int selected, std::string accessibility) {
    AlertControl control;
    control.kind = Kind::popup;
    control.id = std::move(id);
    control.title = std::move(label);
    control.items = std::move(items);
    control.selected = selected;
    control.accessibilityLabel = std::move(accessibility);
    return control;
}

AlertControl AlertControl::textField(std::string id, std::string placeholder,
                                     std::string accessibility) {
    AlertControl control;
    control.kind = Kind::textField;
    control.id = std::move(id);
    control.placeholder = std::move(placeholder);
    control.accessibilityLabel = std::move(accessibility);
    return control;
}

// Callable only on a temporary or a moved control, so a factory call can be chained and its
// strings are moved along, not copied.
AlertControl AlertControl::sized(double w, double h) && {
    width = w;
    height = h;
    return std::move(*this);
}

AlertControl AlertControl::required(std::string reason) && {
    requiredReason = std::move(reason);
    return std::move(*this);
}

// The first match wins if ids repeat. The pointer refers into `controls` and is lost when that
// vector reallocates.
AlertControl* AlertControls::find(std::string_view id) {
    const auto it = std::find_if(controls.begin(), controls.end(),
                                 [&](const AlertControl& c) { return c.id == id; });
    return it == controls.end() ? nullptr : &*it;
}

const AlertControl* AlertControls::find(std::string_view id) const {
    return const_cast<AlertControls*>(this)->find(id);
}

bool AlertControls::checked(std::string_view id) const {
    const auto* control = find(id);
    return control != nullptr && control->checked;
}

// A missing control answers -1, the same as a pop-up with nothing selected.
int AlertControls::selected(std::string_view id) const {
    const auto* control = find(id);
    return control != nullptr ? control->selected : -1;
}

std::string AlertControls::selectedTitle(std::string_view id) const {
    const auto* control = find(id);
    if (control == nullptr || control->selected < 0 ||
        static_cast<std::size_t>(control->selected) >= control->items.size())
        return {};
    return control->items[static_cast<std::size_t>(control->selected)];
}

std::string AlertControls::text(std::string_view id) const {
    const auto* control = find(id);
    return control != nullptr ? control->text : std::string();
}

std::string SwarmAlert::buttonTitle(int response) const {
    // Response 1001 gives index 1, the second button; responses below 1000 go negative and get an
    // empty title.
    const int index = response - kAlertFirstButton;
    if (index < 0 || static_cast<std::size_t>(index) >= buttons.size()) return {};
    return buttons[static_cast<std::size_t>(index)];
}

std::string SwarmAlert::refusal(int response, const AlertControls& controls) const {
    if (response != kAlertFirstButton) return {};
    for (const auto& control : accessory.controls) {
        if (control.kind != AlertControl::Kind::textField || control.requiredReason.empty())
            continue;
        // The requirement comes from the alert's own accessory, the text from the `controls`
        // passed in. A field missing there reads as empty and is refused too. The first unmet
        // field supplies the reason.
        if (trimWhiteSpace(controls.text(control.id)).empty()) return control.requiredReason;
    }
    return {};
}

bool SwarmAlert::refusesAnyAnswer() const {
    return std::ranges::any_of(accessory.controls,
                               [](const AlertControl& c) { return !c.requiredReason.empty(); });
}

} // namespace vaveviv::core
