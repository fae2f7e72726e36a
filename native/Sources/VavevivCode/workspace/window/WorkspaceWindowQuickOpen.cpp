// The omnibar and the action palette over the workspace window: the model's factories make
// them as tool windows of this window, and the probe drives and reads them.
#include "VavevivCode/navigation/QuickOpenPanel.hpp"
#include "VavevivCode/workspace/ActionPalettePanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/ActionPalette.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"

namespace vaveviv::app {
namespace {

// What the model holds of a panel. The window owns the widget as its child; letting go of the
// handle lets go of the widget, and a handle outliving its window does nothing.
class QuickOpenHandle final : public core::QuickOpenWindow {
public:
    explicit QuickOpenHandle(QuickOpenPanel* panel) : panel_(panel) {}
    ~QuickOpenHandle() override {
        // The widget may already be gone with its window, in which case the pointer reads null and
        // nothing is deleted twice. Deletion waits for the event loop, so the handle can be
        // released from inside one of the panel's own callbacks.
        if (panel_ != nullptr) panel_->deleteLater();
    }
    void present(core::OmnibarMode mode) override {
        if (panel_ != nullptr) panel_->present(mode);
    }
    void dismiss(bool restoreFocus) override {
        if (panel_ != nullptr) panel_->dismiss(restoreFocus);
    }

private:
    // Clears itself when Qt destroys the widget; a raw pointer would dangle once the window
    // deletes its children.
    QPointer<QuickOpenPanel> panel_;
};

// Follows the same ownership rule as QuickOpenHandle, for the palette.
class PaletteHandle final : public core::ActionPalette {
public:
    explicit PaletteHandle(ActionPalettePanel* panel) : panel_(panel) {}
    ~PaletteHandle() override {
        if (panel_ != nullptr) panel_->deleteLater();
    }
    void present() override {
        if (panel_ != nullptr) panel_->present();
    }
    void dismiss(bool restoreFocus) override {
        if (panel_ != nullptr) panel_->dismiss(restoreFocus);
    }

private:
    QPointer<ActionPalettePanel> panel_;
};

// Prefixes of probe steps that carry a query: "palette-search:undo" searches the palette for
// "undo".
constexpr std::string_view kPaletteSearch = "palette-search:";
constexpr std::string_view kQuickOpenText = "quick-open:";

} // namespace

// Both factories live in the shared model, so they hold the window through a QPointer and return
// null once it is gone. Each gives the model the owning handle and keeps a second, non-owning
// reference in the window for the probe.
void WorkspaceWindow::bindQuickOpen() {
    QPointer<WorkspaceWindow> self(this);
    model_->commands().setActionPaletteFactory(
        [self](std::vector<core::WorkspaceAction> actions) -> std::shared_ptr<core::ActionPalette> {
            if (self == nullptr) return nullptr;
            auto* panel = new ActionPalettePanel(self, std::move(actions));
            // In a probe run the panel stays open when it loses activation, so later steps can
            // still reach it.
            panel->setClosesOnDeactivate(!self->probeRun_);
            self->actionPalettePanel_ = panel;
            return std::make_shared<PaletteHandle>(panel);
        });
    model_->commands().setQuickOpenFactory(
        [self](const std::string& folder,
               core::QuickOpenServices services) -> std::shared_ptr<core::QuickOpenWindow> {
            // The panel's constructor takes a reference to main_, so a null one must be turned
            // away here.
            if (self == nullptr || self->main_ == nullptr) return nullptr;
            auto* panel = new QuickOpenPanel(self, folder, std::move(services), *self->main_);
            panel->setClosesOnDeactivate(!self->probeRun_);
            self->quickOpenPanel_ = panel;
            return std::make_shared<QuickOpenHandle>(panel);
        });
}

QuickOpenPanel* WorkspaceWindow::quickOpenPanel() const { return quickOpenPanel_; }
ActionPalettePanel* WorkspaceWindow::actionPalettePanel() const { return actionPalettePanel_; }

bool WorkspaceWindow::quickOpenProbeStep(const std::string& name) {
    // A dismissed panel can still exist, so a non-null pointer alone does not mean it is open.
    const auto openPanel = [](const auto& panel) {
        return panel != nullptr && !panel->model().dismissed() ? panel.data() : nullptr;
    };
    if (name == "palette") {
        model_->commands().showActions();
    } else if (name.starts_with(kPaletteSearch)) {
        // Searches only a palette that is already open; otherwise the step does nothing yet still
        // counts as handled.
        if (auto* palette = openPanel(actionPalettePanel_))
            palette->searchProbe(name.substr(kPaletteSearch.size()));
    } else if (name == "palette-close") {
        if (auto* palette = openPanel(actionPalettePanel_)) palette->dismiss(true);
    } else if (name == "quick-open") {
        model_->commands().presentQuickOpen(core::OmnibarMode::files);
    } else if (name.starts_with(kQuickOpenText)) {
        // Must run before quickOpenPanel_ is read, because the factory sets that pointer when the
        // model makes a panel.
        model_->commands().presentQuickOpen(core::OmnibarMode::files);
        if (auto* omnibar = openPanel(quickOpenPanel_))
            omnibar->searchProbe(name.substr(kQuickOpenText.size()));
    } else if (name == "quick-open-select" || name == "quick-open-select-compact") {
        if (auto* omnibar = openPanel(quickOpenPanel_)) omnibar->choose();
    } else if (name == "quick-open-close") {
        if (auto* omnibar = openPanel(quickOpenPanel_)) omnibar->dismiss(true);
    } else {
        // False means the name is unknown here, not that a known step had no effect.
        return false;
    }
    return true;
}

void WorkspaceWindow::quickOpenProbeLayout(core::Json& layout) const {
    // Both keys are written every time, with an empty object for a missing panel. Dismissed panels
    // that still exist are reported too.
    layout["quickOpen"] =
        quickOpenPanel_ != nullptr ? quickOpenPanel_->diagnostics() : core::Json::object();
    layout["actionPalette"] =
        actionPalettePanel_ != nullptr ? actionPalettePanel_->diagnostics() : core::Json::object();
}

} // namespace vaveviv::app
