#pragma once
// The code tutor of one file: its outline, lessons, recent changes and a mentor conversation.
// The window draws and binds; the outline, the git work, its stale results and the conversation
// are the core's TutorOutlineModel, TutorRecentChanges, TutorBackgroundWork and
// TutorConversation. Git and the read of another changed file run on the pool; their results
// come back to this thread and are applied only while the window lives (and a diff only while
// its file is still the one shown).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/tutor/TutorBackgroundWork.hpp"
#include "VavevivCodeCore/tutor/TutorConversation.hpp"
#include "VavevivCodeCore/tutor/TutorOutlineModel.hpp"
#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTextBrowser;
class QTextEdit;
class QToolButton;

namespace vaveviv::app {

class KeyboardListView;

class CodeTutorWindow : public QWidget {
    Q_OBJECT
public:
    using Answer = std::function<void(std::expected<std::string, std::string>)>;
    using Jump = std::function<void(const core::CodeDeclaration&)>;
    using AskInChat = std::function<void(std::optional<core::CodeDeclaration>)>;
    using AskTutor = std::function<void(const std::string& question, Answer)>;

    CodeTutorWindow(std::string fileName, std::string filePath, std::string repoFolder,
                    std::string sourceText, std::vector<core::CodeDeclaration> declarations,
                    Jump onJump, AskInChat onAskInChat, AskTutor onAskTutor,
                    QWidget* parent = nullptr);
    // The same with the git to run (tests give a stand-in or an isolated environment).
    CodeTutorWindow(std::string fileName, std::string filePath, std::string repoFolder,
                    std::string sourceText, std::vector<core::CodeDeclaration> declarations,
                    Jump onJump, AskInChat onAskInChat, AskTutor onAskTutor, core::TutorGit git,
                    QWidget* parent = nullptr);
    ~CodeTutorWindow() override;

    void present();
    // Closes the window and drops its callbacks.
    void dispose();

    // Called once the user has closed the window (its close button, Ctrl+W or Escape), so the
    // window that opened it can take the focus back; not called by `dispose()`.
    std::function<void()> onClosed;

    const core::TutorOutlineModel& outline() const { return outline_; }
    const core::TutorConversation& conversation() const { return conversation_; }
    const std::vector<std::string>& recentChangedFiles() const { return recentChangedFiles_; }

#ifdef VAVEVIV_CORE_TEST_HOOKS
    // What the window shows, read back by tests and the probe.
    struct Diagnostics {
        std::string title;
        std::string badge;
        std::string category;
        std::string counter;
        std::string jump;
        std::vector<std::string> popup;
        int turns = 0;
        std::string status;
    };
    Diagnostics diagnostics() const;
    // Git runs and file reads started and not yet applied.
    int backgroundWork() const { return background_.outstanding(); }
    // The widgets tests drive.
    struct Controls {
        QAbstractButton* overviewTab;
        QAbstractButton* tutorTab;
        QComboBox* recentFiles;
        QPushButton* previous;
        QPushButton* next;
        QPushButton* jump;
        QLineEdit* search;
        QButtonGroup* categories;
        KeyboardListView* list;
        QWidget* overviewPage;
        QWidget* tutorPage;
        QWidget* mentorCard;
        QLabel* detailTitle;
        QLabel* detailBadge;
        QLabel* analogy;
        QTextEdit* snippet;
        QLineEdit* input;
        QPushButton* ask;
        QPushButton* discuss;
        QPushButton* sendToMain;
        std::vector<QPushButton*> chips;
        QTextBrowser* transcript;
        QLabel* contextLabel;
    };
    Controls controls() const;
#endif

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUI();
    QWidget* buildOverviewPage();
    QWidget* buildTutorPage();
    void refreshBanner();
    // The outline list, the category tabs and the detail, from the model.
    void reloadOutline();
    void updateDetail();
    void rowSelected(int row);
    void switchPage(int page);
    void jumpToSelected();
    void renderTranscript();
    void setTutorBusy(bool busy);
    void updateTutorContextLabel();
    void sendTutorPrompt(const std::string& display, const std::string& instruction);
    void openTutorForSelected();
    void submitTutorQuestion();
    void sendToMainChat();
    void setBadge(const std::string& text, std::optional<bool> green);

    // Recent changes.
    void loadRecentChangedFiles();
    void loadRecentDiff();
    void fillRecentFiles();
    void retitleRecentFiles();
    void selectRecentFile(int index);
    // Runs `work` on the pool and `apply` with its result here, while the window lives.
    template <class Work, class Apply>
    void inBackground(Work work, Apply apply);

    std::string repoFolder_;
    core::TutorGit git_;
    core::TutorOutlineModel outline_;
    core::TutorConversation conversation_;
    Jump onJump_;
    AskInChat onAskInChat_;
    std::vector<std::string> recentChangedFiles_;
    std::string badgeText_;
    core::TutorBackgroundWork background_;
    bool reloading_ = false;

    QButtonGroup* pageTabs_ = nullptr;
    QComboBox* recentFilesPopup_ = nullptr;
    QPushButton* prevStepButton_ = nullptr;
    QLabel* stepCounterLabel_ = nullptr;
    QPushButton* nextStepButton_ = nullptr;
    QPushButton* jumpButton_ = nullptr;
    QWidget* overviewPage_ = nullptr;
    QWidget* tutorPage_ = nullptr;
    QLabel* zoneBadge_ = nullptr;
    QLabel* bannerHeading_ = nullptr;
    QLabel* bannerRoleText_ = nullptr;
    QLabel* changesBadge_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QButtonGroup* categoryTabs_ = nullptr;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    QFrame* mentorCard_ = nullptr;
    QLabel* detailCategoryBadge_ = nullptr;
    QLabel* detailTitle_ = nullptr;
    QLabel* analogyLabel_ = nullptr;
    QLabel* mentorIntentLabel_ = nullptr;
    QLabel* mentorViabilityLabel_ = nullptr;
    QLabel* mentorTakeawayLabel_ = nullptr;
    QTextEdit* mentorDiffField_ = nullptr;
    QLabel* purposeBody_ = nullptr;
    QLabel* ioBody_ = nullptr;
    QLabel* conceptBody_ = nullptr;
    QLabel* contextBody_ = nullptr;
    QTextEdit* snippetField_ = nullptr;
    QPushButton* startTutorButton_ = nullptr;
    QLabel* tutorContextLabel_ = nullptr;
    QTextBrowser* tutorTranscript_ = nullptr;
    QLabel* tutorStatus_ = nullptr;
    QProgressBar* tutorSpinner_ = nullptr;
    QLineEdit* tutorInput_ = nullptr;
    QPushButton* tutorSendButton_ = nullptr;
    QPushButton* sendToMainButton_ = nullptr;
    std::vector<QPushButton*> promptChips_;
};

} // namespace vaveviv::app
