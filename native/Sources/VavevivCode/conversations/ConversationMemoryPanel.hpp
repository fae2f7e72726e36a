#pragma once
// The conversation memory window: a tool window over its workspace window in which the user
// reviews and edits the saved memory of one conversation. It creates the editor's state,
// draws it (ConversationMemoryPanelState decides every enabled flag and text) and forwards the
// user's actions to it; it owns only the layout, the keys, the two confirmations and closing.
// Keys, values, titles and previews are plain text.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCodeCore/conversations/ConversationMemoryModel.hpp"
#include "VavevivCodeCore/conversations/ConversationMemoryPanelState.hpp"
#include "VavevivCodeCore/conversations/ConversationMemoryWindow.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;

namespace vaveviv::app {

class KeyboardListView;

class ConversationMemoryPanel : public QWidget, public core::ConversationMemoryWindow {
    Q_OBJECT
public:
    using Request = core::ConversationMemoryState::Request;
    using Predicate = core::ConversationMemoryState::Predicate;

    static constexpr int kInitialWidth = 760;
    static constexpr int kInitialHeight = 560;
    static constexpr int kTopOffset = 35;

    // `workspace` is the parent window; only the last component of `folder` is shown. Nothing
    // is sent until the first present().
    ConversationMemoryPanel(QWidget* workspace, const QString& folder, std::string conversation,
                            const QString& title, Request request, Predicate available,
                            Predicate writable);
    ~ConversationMemoryPanel() override;

    // core::ConversationMemoryWindow
    core::ConversationMemoryWork state() const override { return state_->work(); }
    // Shows the panel over its workspace window (placed on the first call only), focuses the
    // draft when it holds work or else the search, and loads an empty, clean editor.
    void present() override;
    void render() override;

    // Closes the panel for good; it is never shown again.
    void dismiss();
    bool closed() const { return closed_; }
    const std::string& conversation() const { return state_->conversation(); }
    core::ConversationMemoryState& model() { return *state_; }
    const core::ConversationMemoryState& model() const { return *state_; }
    // The Find command: the search field takes focus with its text selected.
    void findMemory();
    // A close request (the close button, Esc in an empty search): asks first while the draft
    // holds work, does nothing while a save is outstanding or an alert is up.
    void requestClose();
    // The alert attached to the panel, if one is up.
    AlertDialog* sheet() const { return sheet_; }

    // Actions of the buttons.
    void addMemory();
    void reload();
    void previousPage();
    void nextPage();
    void saveMemory();
    void removeMemory();
    void discardDraft();
    void copyDraft();
    void compareSaved();
    void useSavedVersion();
    void keepMyDraft();
    // Down or Return in the search field; true when the key was handled.
    bool searchKey(int key);

    // Probe hooks (probe/ConversationMemoryPanelProbe.cpp, only in builds with test hooks).
    core::Json diagnostics() const;
    void navigateProbe(const std::string& step);

    struct Controls {
        QLineEdit* search = nullptr;
        KeyboardListView* table = nullptr;
        QLineEdit* name = nullptr;
        QComboBox* category = nullptr;
        QPlainTextEdit* content = nullptr;
        QPlainTextEdit* savedContent = nullptr;
        QLabel* draftHeading = nullptr;
        QLabel* savedHeading = nullptr;
        QLabel* metadata = nullptr;
        QWidget* comparison = nullptr;
        QWidget* compareActions = nullptr;
        QPushButton* compare = nullptr;
        QPushButton* useSaved = nullptr;
        QPushButton* keepDraft = nullptr;
        QLabel* status = nullptr;
        QLabel* availability = nullptr;
        QLabel* count = nullptr;
        QPushButton* add = nullptr;
        QPushButton* refresh = nullptr;
        QPushButton* previous = nullptr;
        QPushButton* next = nullptr;
        QPushButton* save = nullptr;
        QPushButton* remove = nullptr;
        QPushButton* discard = nullptr;
        QPushButton* copy = nullptr;
    };
    const Controls& controls() const { return c_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape that no control used (the editor, a button): as in the search field.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build(const QString& title);
    QWidget* buildListColumn();
    QWidget* buildEditorColumn();
    void forwardFields();
    void selectionChanged();
    void enforceMinimumSize();
    void showSheet(const QString& message, const QString& informative, const QStringList& buttons,
                   std::function<void(int)> done);

    Request request_; // the same function the state sends through
    std::shared_ptr<core::ConversationMemoryState> state_;
    Controls c_;
    QStandardItemModel* rows_ = nullptr;
    core::DateTimeFormatter dateFormat_;
    bool rendering_ = false;
    std::vector<core::ConversationMemoryEntry> shownEntries_;
    bool closed_ = false;
    bool attached_ = false;
    bool searchComposing_ = false; // an input method's unfinished text is in the search field
    int minimumHeight_ = core::ConversationMemoryPanelState::kMinimumHeight;
    QPointer<QWidget> previousResponder_;
    QPointer<AlertDialog> sheet_;
    QStringList sheetButtons_;
};

} // namespace vaveviv::app
