// Two commands of the workspace options that talk to the engine and report in the window: the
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

#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowGuardedRequest.hpp"
#include "VavevivCodeCore/workspace/AgentProfileReply.hpp"

namespace vaveviv::app {

using core::Json;

void WorkspaceWindow::switchAgentProfile(const std::string& identifier) {
    if (!model_->client().isReady()) return;
    sendGuarded(this, *model_, "profile.set", Json{{"id", identifier}},
                [identifier](WorkspaceWindow&, core::WorkspaceWindowModel& m,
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

void WorkspaceWindow::runDazCiGate() {
    if (!model_->client().isReady()) return;
    model_->showNotice(std::string(core::CiGateReport::kRunning));
    sendGuarded(
        this, *model_, "ci_gate.run", Json::object(),
        [](WorkspaceWindow& w, core::WorkspaceWindowModel& m, const core::RequestResult& result) {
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
void WorkspaceWindow::presentGateReport(const core::CiGateReport& report) {
    model_->inspector().beginInspection();
    if (pane().binaryDocumentLoader) pane().binaryDocumentLoader->cancel();
    pane().binaryDocumentLoader.reset();
    saveViewport();
    pane().currentViewport.reset();
    model_->inspector().setCurrentViewport(std::nullopt);
    model_->inspector().setInspected(std::nullopt, false);
    adoptShownTextPage(std::nullopt);
    pane().editorDirty = false;
    pane().saveFileButton->setEnabled(false);
    pane().saveFileButton->hide();
    pane().documents->hide();
    pane().inspection->show();
    pane().inspectionFind->setEnabled(true);
    const auto title = qt(report.title());
    pane().inspectorTitle->setText(title);
    pane().inspectorTitle->setToolTip(title);
    const auto status = qt(report.statusLine());
    pane().pageLabel->setText(status);
    pane().pageLabel->setToolTip(status);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    mono.setWeight(QFont::Normal);
    pane().inspection->setReadOnly(true);
    pane().inspection->setFont(mono);
    pane().inspection->setPlainText(qt(report.body()));
    pane().inspection->verticalScrollBar()->setValue(0);
    pane().inspector->show();
    adapt();
}

} // namespace vaveviv::app
