// The walkthrough panel's integration probe hooks.
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"

namespace vaveviv::app {

// Hands probe actions to the walkthrough's model, then redraws, and reads the model's diagnostics
// back; without the test hooks actions are ignored and diagnostics are empty.
void WalkthroughPanel::navigateProbe(const std::string& action) {
#ifdef VAVEVIV_CORE_TEST_HOOKS
    model_.navigateProbe(action);
    render();
#else
    (void)action;
#endif
}

core::Json WalkthroughPanel::diagnostics() const {
#ifdef VAVEVIV_CORE_TEST_HOOKS
    return model_.diagnostics();
#else
    return core::Json::object();
#endif
}

} // namespace vaveviv::app
