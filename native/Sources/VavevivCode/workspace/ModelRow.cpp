/*
 * Builds a row with a model button, a status line, an optional picker and a posture button, and
 * connects the clicks to functions supplied from outside. Installing fills in those functions and
 * registers a factory; the factory makes the row when the window asks for it, and present() then
 * sets the texts. The widgets belong to their Qt parent and may go before or after this object, so
 * teardown first cuts the callbacks and touches a widget only if the row still exists.
 */
#include "VavevivCode/workspace/ModelRow.hpp"

#include <QLabel>
#include <QPushButton>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/models/ReasoningPickerButton.hpp"
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCode/workspace/PostureButton.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"

namespace vaveviv::app {

ModelRow::ModelRow(std::weak_ptr<const core::PostureControl> postureControl, Services services,
                   QWidget* parent)
    : postureControl_(std::move(postureControl)), services_(std::move(services)),
      connections_(std::make_unique<QObject>()) {
    // The controls call the services through `s`, which lives as long as this row; dispose()
    // takes the posture button's callback back and the connections go with `connections_`.
    auto& s = services_;
    row = new QWidget(parent);
    row->setObjectName(QStringLiteral("modelRow"));
    alive_ = row;
    auto* layout = controlRow(8);
    row->setLayout(layout);
    // The doubled marker is drawn as one "&"; present() gets the same effect from literalLabel().
    modelButton = namedButton(QStringLiteral("Model && Provider…"), row, "modelButton");
    modelButton->setAccessibleName(QStringLiteral("Choose model and provider"));
    modelButton->setMinimumWidth(80);
    modelButton->setMaximumWidth(240);
    QObject::connect(modelButton, &QPushButton::clicked, connections_.get(), [&s] {
        if (s.showModels) s.showModels();
    });
    activeModelLabel = namedLabel(QStringLiteral("Active: Preparing…"), row, "activeModelLabel");
    QFont small = activeModelLabel->font();
    small.setPixelSize(11);
    activeModelLabel->setFont(small);
    activeModelLabel->setForegroundRole(QPalette::PlaceholderText);
    // With its width ignored, a long text cannot widen the row; the label just takes the space the
    // other controls leave.
    activeModelLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    posture = new PostureButton(row);
    posture->onStep = [&s] {
        if (s.stepPosture) s.stepPosture();
    };
    if (s.makeReasoningPicker) reasoningPicker = s.makeReasoningPicker(row);
    if (reasoningPicker != nullptr)
        reasoningPicker->setObjectName(QStringLiteral("reasoningPicker"));
    layout->addWidget(modelButton);
    layout->addWidget(activeModelLabel, 1);
    if (reasoningPicker != nullptr) layout->addWidget(reasoningPicker);
    layout->addWidget(posture);
}

ModelRow::~ModelRow() { dispose(); }

void ModelRow::registerIn(PanelRegistry& registry,
                          std::weak_ptr<const core::PostureControl> postureControl,
                          Services services) {
    registry.add("modelRow", PanelPlace::modelRow,
                 [postureControl = std::move(postureControl),
                  services = std::move(services)](QWidget* parent) {
                     // The captures are copied rather than moved, so the factory can be called
                     // more than once.
                     return std::make_unique<ModelRow>(postureControl, services, parent);
                 });
}

void installModelRow(FeaturePanelSite& site) {
    ModelRow::Services services;
    // The screen is looked up at each click, whereas the posture control on the next line is found
    // now and held weakly.
    services.showModels = site.later(&core::WorkspaceScreen::chooseModel);
    services.stepPosture = site.step(&core::PostureControl::stepPosture);
    services.makeReasoningPicker = site.window().makeReasoningPicker;
    ModelRow::registerIn(site.panels(), site.feature<core::PostureControl>(),
                         std::move(services));
}

// Uses the widgets directly, so call it only while the row widget exists. The window has to call
// it, as render() is not overridden here.
void ModelRow::present(const core::ModelRowPresentation& model, bool enabled) {
    modelButton->setText(literalLabel(qt(model.buttonTitle)));
    modelButton->setToolTip(plainToolTip(model.buttonTooltip));
    modelButton->setEnabled(enabled);
    // An empty text keeps the accessible name set before, so the button is never left without one.
    if (!model.buttonAccessibility.empty())
        modelButton->setAccessibleName(qt(model.buttonAccessibility));
    activeModelLabel->setText(qt(model.activeLabel));
    activeModelLabel->setToolTip(plainToolTip(model.activeTooltip));
    if (const auto control = postureControl_.lock()) posture->present(control->presentation());
}

void ModelRow::dispose() {
    // The null pointer marks a row already disposed, so the destructor may follow an explicit
    // call.
    if (!connections_) return;
    // The click handler refers to services_, so its connection goes before the services are
    // emptied.
    connections_.reset();
    services_ = {};
    // onStep is a plain function, not a connection, so it has to be cleared by hand; a button
    // outliving this object would otherwise call through a dangling reference.
    if (alive_) posture->onStep = nullptr;
}

} // namespace vaveviv::app
