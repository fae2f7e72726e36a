// Two commands of the workspace options that talk to the engine and report in the inspector: the
// agent profile switch, which also takes over the profile's posture as the engine reports it,
// and the CI gate, whose verdict goes to the notice bar and, unless it passed without comment,
// to the inspector as a report.
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include "VavevivCode/inspector/InspectorPanel.hpp"

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/inspector/InspectorPanelRequest.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCodeCore/inspector/CiGateReport.hpp"
#include "VavevivCodeCore/workspace/AgentProfileReply.hpp"

namespace vaveviv::app {

using core::Json;

void InspectorPanel::switchAgentProfile(const std::string& identifier) {
    if (!workspace().client().isReady()) return;
    sendGuarded("profile.set", Json{{"id", identifier}},
                [identifier](InspectorPanel&, core::WorkspaceWindowModel& m,
                             const core::RequestResult& result) {
                    if (!result) {
                        m.showNotice(core::errorMessage(result.error()));
                        return;
                    }
                    const auto reply = core::AgentProfileReply::read(*result, identifier);
                    m.posture().adoptActiveProfile(reply.id);
                    // Taken over as the engine reported it; nothing is sent back.
                    if (reply.posture) m.posture().applyPosture(*reply.posture);
                    m.showNotice(reply.notice());
                });
}

void InspectorPanel::runDazCiGate() {
    if (!workspace().client().isReady()) return;
    workspace().showNotice(std::string(core::CiGateReport::kRunning));
    sendGuarded(
        "ci_gate.run", Json::object(),
        [](InspectorPanel& w, core::WorkspaceWindowModel& m, const core::RequestResult& result) {
            if (!result) {
                m.showNotice(core::errorMessage(result.error()));
                return;
            }
            const auto report = core::CiGateReport::read(*result);
            m.showNotice(report.notice());
            if (report.showsReport()) w.presentGateReport(report);
        });
}

// The report replaces whatever the inspector showed; it has no file and cannot be saved.
void InspectorPanel::presentGateReport(const core::CiGateReport& report) {
    workspace().inspector().beginInspection();
    if (binaryDocumentLoader) binaryDocumentLoader->cancel();
    binaryDocumentLoader.reset();
    saveViewport();
    currentViewport.reset();
    workspace().inspector().setCurrentViewport(std::nullopt);
    workspace().inspector().setInspected(std::nullopt, false);
    shownTextPage.reset();
    editorDirty = false;
    saveFileButton->setEnabled(false);
    saveFileButton->hide();
    documents->hide();
    inspection->show();
    inspectionFind->setEnabled(true);
    const auto title = qt(report.title());
    inspectorTitle->setText(title);
    inspectorTitle->setToolTip(title);
    const auto status = qt(report.statusLine());
    pageLabel->setText(status);
    pageLabel->setToolTip(status);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    mono.setWeight(QFont::Normal);
    inspection->setReadOnly(true);
    inspection->setFont(mono);
    inspection->setPlainText(qt(report.body()));
    inspection->verticalScrollBar()->setValue(0);
    inspector->show();
    window_->adapt();
}

} // namespace vaveviv::app
