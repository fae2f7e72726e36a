/*
 * Shows one model and provider window per workspace window and connects its widgets to a
 * core::ModelPicker. Edits and clicks go to picker_, and render() copies the picker's presentation
 * back into the widgets, so decisions stay out of the widget code. Closing hides the window, and
 * show() finds and presents the same one again. The probe functions drive and describe the same
 * picker through text steps and JSON. Teardown order matters, because modelChoice_ refers to a
 * list model that belongs to picker_.
 */
#include "VavevivCode/models/ModelProviderWindow.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VavevivCode/accounts/ChatGPTAccountsHub.hpp"
#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/models/ModelChoiceList.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCodeCore/foundation/ShortTimeFormat.hpp"
#include "VavevivCodeCore/workspace/window/ModelPickerHooks.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"

namespace vaveviv::app {

namespace {

// Caps the label at maxLines lines plus 4 pixels: three lines at a line spacing of 15 give 49.
// Longer text is cut off, and for status_ and detail_ render() repeats the full text in the
// tooltip.
QLabel* lines(int pixels, bool secondary, int maxLines) {
    auto* label = JourneyStyle::label(QString(), pixels, false, secondary);
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 4);
    return label;
}

// Skips equal text because QLineEdit::setText() moves the cursor to the end and clears the undo
// history, which would disturb someone typing in the middle of a field each time render() runs.
void setText(QLineEdit* field, const std::string& text) {
    const auto wanted = qt(text);
    if (field->text() == wanted) return;
    const QSignalBlocker quiet(field);
    field->setText(wanted);
}

void setLabelWithToolTip(QLabel* label, const std::string& text, const std::string& tooltip) {
    label->setText(qt(text));
    label->setToolTip(qt(tooltip));
}

} // namespace

// Creates the window on first use and presents it through the picker in both cases. The
// workspace's hooks, adopt and release are each optional, and all three matter only on creation; a
// reused window keeps the hooks it was built with.
ModelProviderWindow& ModelProviderWindow::show(QWidget* workspaceWindow,
                                               const core::ModelPickerSite& workspace,
                                               const AppServices& services) {
    auto* window = existing(workspaceWindow);
    if (!window) {
        auto hooks = workspace.hooks ? workspace.hooks() : core::ModelPicker::Hooks{};
        // This and the two hooks set below replace whatever the workspace supplied for them.
        // services is captured by copy, since the hook outlives the reference passed to this call.
        hooks.openChatGPTAccounts = [services] {
            ChatGPTAccountsWindow::shared(services).present();
        };
        hooks.formatTime = core::makeShortTimeFormatter({});
        // The status lives as long as the window whose picker reads it.
        auto onDevice = std::make_shared<core::PlaygroundOnDeviceModel>(services.onDevice);
        hooks.onDevice = onDevice.get();
        window = new ModelProviderWindow(std::move(hooks), workspaceWindow);
        // The empty slot exists for its capture: hooks.onDevice is a raw pointer, and this
        // connection holds the shared owner behind it. destroyed is emitted from the QObject
        // destructor, after picker_ is gone, so the status outlives its reader. Without this line
        // the status would die at the end of the block.
        QObject::connect(window, &QObject::destroyed, [onDevice] {});
        if (workspace.adopt) workspace.adopt(window->picker());
        // When destroyed fires, the picker member has already been destructed. The pointer handed
        // to release can identify the picker but must not be dereferenced.
        if (workspace.release)
            QObject::connect(window, &QObject::destroyed,
                             [release = workspace.release, picker = &window->picker()] {
                                 release(picker);
                             });
    }
    window->picker().present();
    return *window;
}

// The parent link made in the constructor is the only registry of open windows. A hidden window is
// found too, which is what makes reuse work; the result is null before the first show().
// workspaceWindow itself must not be null.
ModelProviderWindow* ModelProviderWindow::existing(QWidget* workspaceWindow) {
    return workspaceWindow->findChild<ModelProviderWindow*>(QString(), Qt::FindDirectChildrenOnly);
}

// Returns true for a step it recognises, even when there is no window or picker to act on, and
// false for an unknown one. A true result therefore does not prove that anything changed.
bool ModelProviderWindow::probeStep(QWidget* workspaceWindow,
                                    const core::ModelPickerSite& workspace,
                                    const AppServices& services, const std::string& step) {
    // Returns the rest of the step after the prefix: "model-search:abc" with its 13-character
    // prefix gives "abc". A bare prefix gives an empty string rather than nullopt, so the step
    // still counts as recognised and passes on empty text.
    const auto argument = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!step.starts_with(prefix)) return std::nullopt;
        return step.substr(prefix.size());
    };
    // The one branch that can create the window; the later ones act on an existing window and
    // otherwise do nothing.
    if (step == "models" || step == "models-reopen") {
        show(workspaceWindow, workspace, services);
        return true;
    }
    if (const auto level = argument("reasoning:")) {
        auto* picker = workspace.reasoningPicker ? workspace.reasoningPicker() : nullptr;
        if (picker) picker->select(*level);
        return true;
    }
    auto* window = existing(workspaceWindow);
    if (const auto id = argument("model-select:")) {
        if (window) window->picker().list().selectProbe(*id);
        return true;
    }
    if (const auto text = argument("model-draft:")) {
        if (window) window->picker().editProbe(*text);
        return true;
    }
    if (const auto text = argument("model-search:")) {
        if (window) window->picker().list().searchProbe(*text);
        return true;
    }
    if (step == "models-close") {
        if (window) window->picker().dismiss(true);
        return true;
    }
    if (step == "models-refresh" || step == "models-refresh-retry") {
        // A forced discovery, unless one is already on its way.
        if (window) window->picker().refreshProviderModels();
        return true;
    }
    // Tried last, so the fixed step names and prefixes above take precedence.
    if (const auto provider = core::probeStepProvider(step)) {
        if (window) window->picker().providerProbe(std::string(*provider));
        return true;
    }
    return false;
}

// Reports without creating anything: a key appears only when its picker exists, so with neither
// the result is an empty object.
core::Json ModelProviderWindow::probeLayout(QWidget* workspaceWindow,
                                            const core::ModelPickerSite& workspace) {
    auto layout = core::Json::object();
    if (auto* window = existing(workspaceWindow))
        layout["modelPicker"] = window->picker().diagnostics();
    if (auto* picker = workspace.reasoningPicker ? workspace.reasoningPicker() : nullptr)
        layout["reasoningPicker"] = picker->diagnostics();
    return layout;
}

// picker_ is initialised before the body runs because build() hands its list model to
// ModelChoiceList. The widgets in turn must exist before setView() and render(), which work on
// them.
ModelProviderWindow::ModelProviderWindow(core::ModelPicker::Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Tool), picker_(std::move(hooks)) {
    setWindowTitle(QStringLiteral("Model & Provider"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(kWidth, kHeight);
    build();
    // The hub is a shared instance, so this serves as the connection's context and ends it when
    // the window goes.
    connect(&ChatGPTAccountsHub::instance(), &ChatGPTAccountsHub::didChange, this,
            [this](QObject*) { picker_.accountsChanged(); });
    picker_.setView(&screen_);
    render();
}

// The picker is disposed while the widgets still exist. Deleting modelChoice_ by hand also removes
// it from its parent's children, so it is not deleted a second time later.
ModelProviderWindow::~ModelProviderWindow() {
    picker_.dispose();
    // The list widget unhooks itself from the picker's list model, which goes before the
    // children would.
    delete modelChoice_;
    modelChoice_ = nullptr;
}

// Creates the widgets once, from top to bottom; render() only changes their content and state
// afterwards. Each optional row sits in a container widget of its own, so a single setVisible()
// shows or hides the whole row, and these rows start hidden.
void ModelProviderWindow::build() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);

    stack->addWidget(JourneyStyle::label(QStringLiteral("Choose Model"), 20, true, false));
    stack->addWidget(JourneyStyle::label(
        QStringLiteral("Choose a model to switch immediately in this workspace."), 12, false,
        true));
    status_ = lines(12, false, 3);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(status_);

    recentRow_ = new QWidget;
    recentLayout_ = new QHBoxLayout(recentRow_);
    recentLayout_->setContentsMargins(0, 0, 0, 0);
    recentRow_->hide();
    stack->addWidget(recentRow_);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    stack->addWidget(line);

    stack->addWidget(JourneyStyle::label(QStringLiteral("Provider"), 12, true, false));
    providerFilter_ = new QLineEdit;
    providerFilter_->setPlaceholderText(qt(core::ModelPicker::kFilterPlaceholder));
    providerFilter_->setAccessibleName(QStringLiteral("Filter providers"));
    // textEdited fires for user typing and not for setText(), so text written by render() does not
    // return to the picker as an edit. The key and model fields rely on the same signal.
    connect(providerFilter_, &QLineEdit::textEdited, this,
            [this](const QString& text) { picker_.editFilter(text.toStdString()); });
    stack->addWidget(providerFilter_);

    provider_ = new QComboBox;
    provider_->setAccessibleName(QStringLiteral("Provider"));
    // activated is emitted when the user picks an entry, not when render() sets the index. The
    // index is a position in the provider items last rendered, so the picker must read it against
    // that same list.
    connect(provider_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) picker_.chooseProvider(static_cast<std::size_t>(index));
    });
    stack->addWidget(provider_);
    detail_ = lines(12, true, 3);
    stack->addWidget(detail_);

    credentialsRow_ = new QWidget;
    auto* credentials = new QVBoxLayout(credentialsRow_);
    credentials->setContentsMargins(0, 0, 0, 0);
    credentials->setSpacing(6);
    auto* keyLine = new QHBoxLayout;
    keyLine->setSpacing(8);
    apiKey_ = new QLineEdit;
    apiKey_->setEchoMode(QLineEdit::Password);
    connect(apiKey_, &QLineEdit::textEdited, this,
            [this](const QString& text) { picker_.editKey(text.toStdString()); });
    connect(apiKey_, &QLineEdit::returnPressed, this, [this] { picker_.storeKey(); });
    keyLine->addWidget(apiKey_, 1);
    saveKey_ = new JourneyButton(QStringLiteral("Save Key"), std::nullopt,
                                 [this] { picker_.storeKey(); });
    removeKey_ = new JourneyButton(QStringLiteral("Remove Key"), std::nullopt,
                                   [this] { picker_.clearKey(); });
    keyLine->addWidget(saveKey_);
    keyLine->addWidget(removeKey_);
    credentials->addLayout(keyLine);
    keyStatus_ = lines(11, true, 2);
    credentials->addWidget(keyStatus_);
    credentialsRow_->hide();
    stack->addWidget(credentialsRow_);

    onDeviceRow_ = new QWidget;
    auto* onDevice = new QHBoxLayout(onDeviceRow_);
    onDevice->setContentsMargins(0, 0, 0, 0);
    // As many lines as the sentence takes beside the button: a cap would cut it top and bottom.
    onDeviceStatus_ = JourneyStyle::label(QString(), 11, false, true);
    onDeviceStatus_->setObjectName(QStringLiteral("onDeviceStatus"));
    // The sentence wraps within the width left beside the fixed-size button instead of making the
    // window wider.
    onDeviceStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    onDevice->addWidget(onDeviceStatus_, 1);
    openOnDevice_ = new JourneyButton(QStringLiteral("Open On-Device Model Settings…"),
                                      std::nullopt, [this] { picker_.showOnDeviceSettings(); });
    openOnDevice_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    onDevice->addWidget(openOnDevice_);
    onDeviceRow_->hide();
    stack->addWidget(onDeviceRow_);

    accountsRow_ = new QWidget;
    auto* accounts = new QHBoxLayout(accountsRow_);
    accounts->setContentsMargins(0, 0, 0, 0);
    accounts->addStretch(1);
    auto* openAccounts = new JourneyButton(QStringLiteral("Manage ChatGPT accounts…"),
                                           std::nullopt, [this] { picker_.showChatGPTAccounts(); });
    openAccounts->setToolTip(
        QStringLiteral("See plan and usage-limit status, switch accounts, or add another"));
    accounts->addWidget(openAccounts);
    accountsRow_->hide();
    stack->addWidget(accountsRow_);

    // The widget keeps a reference to the picker's list model, which is why the destructor removes
    // it explicitly. Its stretch of 1 gives it the spare height of the window.
    modelChoice_ = new ModelChoiceList(picker_.list());
    stack->addWidget(modelChoice_, 1);

    customRow_ = new QWidget;
    auto* custom = new QHBoxLayout(customRow_);
    custom->setContentsMargins(0, 0, 0, 0);
    model_ = new QLineEdit;
    model_->setPlaceholderText(QStringLiteral("Exact model ID"));
    model_->setAccessibleName(QStringLiteral("Custom model ID"));
    connect(model_, &QLineEdit::textEdited, this,
            [this](const QString& text) { picker_.editModel(text.toStdString()); });
    // Return in the field and the Switch Model button both apply the typed ID through save().
    connect(model_, &QLineEdit::returnPressed, this, [this] { picker_.save(); });
    custom->addWidget(model_, 1);
    apply_ = new JourneyButton(QStringLiteral("Switch Model"), std::nullopt,
                               [this] { picker_.save(); });
    apply_->setToolTip(QStringLiteral("Switch to this exact model ID for future instructions"));
    custom->addWidget(apply_);
    customRow_->hide();
    stack->addWidget(customRow_);

    modelInformation_ = lines(11, true, 2);
    stack->addWidget(modelInformation_);
    availability_ = lines(11, true, 2);
    stack->addWidget(availability_);

    auto* bottom = new QHBoxLayout;
    catalogStatus_ = lines(11, true, 2);
    catalogStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(catalogStatus_, 1);
    reload_ = new JourneyButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                [this] { picker_.refreshProviderModels(); });
    reload_->setToolTip(QStringLiteral("Refresh the saved selection and this provider\u2019s "
                                       "model list. Your custom entry is preserved."));
    bottom->addWidget(reload_);
    stack->addLayout(bottom);
}

// render() calls this on each pass, so unchanged titles return early; rebuilding would delete a
// chip that has the focus or is being pressed. On the first pass an empty list equals the empty
// chipTitles_, and the row simply stays hidden as build() left it.
void ModelProviderWindow::renderChips(const std::vector<std::string>& titles) {
    if (titles == chipTitles_) return;
    chipTitles_ = titles;
    // takeAt() hands over the layout item but not its widget, so both are deleted. The trailing
    // stretch has no widget, and deleting null does nothing. chips_ is cleared right after, as its
    // pointers are now stale.
    while (auto* item = recentLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    chips_.clear();
    if (titles.empty()) {
        recentRow_->hide();
        return;
    }
    recentLayout_->addWidget(JourneyStyle::label(QStringLiteral("Recent:"), 11, false, true));
    for (std::size_t tag = 0; tag < titles.size(); ++tag) {
        // Each chip captures its position by value: for the titles "a" and "b" the second chip
        // calls selectRecentChip(1). Two equal titles therefore still lead to different entries.
        auto* chip = new JourneyButton(qt(titles[tag]), std::nullopt,
                                       [this, tag] { picker_.selectRecentChip(tag); });
        chip->setFlat(true);
        chip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        recentLayout_->addWidget(chip, 1);
        chips_.push_back(chip);
    }
    recentLayout_->addStretch(1);
    recentRow_->show();
}

// Copies the picker's presentation to the widgets in one direction and can run any number of
// times. The model rows are not drawn here; ModelChoiceList redraws them when its own model asks
// for a reload.
void ModelProviderWindow::render() {
    const auto& p = picker_.presentation();
    setLabelWithToolTip(status_, p.status, p.status);
    renderChips(p.recentChips);

    setText(providerFilter_, p.filterText);
    providerFilter_->setEnabled(p.filterEnabled);
    // The combo box is refilled only when the items differ. Clearing it loses the current entry,
    // so the index is set afterwards on every pass.
    if (p.providerItems != providerItems_) {
        providerItems_ = p.providerItems;
        const QSignalBlocker quiet(provider_);
        provider_->clear();
        for (const auto& item : p.providerItems) provider_->addItem(qt(item));
    }
    {
        const QSignalBlocker quiet(provider_);
        // An index of 2 selects the third provider; no index becomes -1, which leaves the combo
        // box without a current entry.
        provider_->setCurrentIndex(p.providerIndex ? static_cast<int>(*p.providerIndex) : -1);
    }
    provider_->setEnabled(p.providerEnabled);
    setLabelWithToolTip(detail_, p.detail, p.detail);

    credentialsRow_->setVisible(p.credentialsVisible);
    setText(apiKey_, p.apiKey);
    apiKey_->setPlaceholderText(qt(p.keyPlaceholder));
    apiKey_->setAccessibleName(qt(p.keyAccessibility));
    apiKey_->setEnabled(p.keyEnabled);
    saveKey_->setEnabled(p.saveKeyEnabled);
    removeKey_->setEnabled(p.removeKeyEnabled);
    keyStatus_->setText(qt(p.keyStatus));

    onDeviceRow_->setVisible(p.onDeviceVisible);
    onDeviceStatus_->setText(qt(p.onDeviceStatus));
    openOnDevice_->setVisible(p.onDeviceButtonVisible);
    accountsRow_->setVisible(p.accountsVisible);

    setText(model_, p.modelText);
    model_->setEnabled(p.modelEnabled);
    modelChoice_->setControlsEnabled(p.listEnabled);
    modelChoice_->custom()->setVisible(!p.listCustomHidden);
    customRow_->setVisible(p.customVisible);
    apply_->setEnabled(p.applyEnabled);
    setLabelWithToolTip(modelInformation_, p.modelInformation, p.modelInformationTooltip);
    modelInformation_->setVisible(p.modelInformationVisible);
    availability_->setText(qt(p.availability));
    // Hiding the empty label also takes it out of the layout, so it leaves no blank gap.
    availability_->setVisible(!p.availability.empty());
    setLabelWithToolTip(catalogStatus_, p.catalogStatus, p.catalogTooltip);
    reload_->setEnabled(p.reloadEnabled);
}

void ModelProviderWindow::presentOverParent() {
    // Taken before this window is shown and activated, so that orderOut() can later return the
    // focus to the widget that had it in the workspace.
    if (auto* parent = parentWidget()) previousFocus_ = parent->window()->focusWidget();
    // Qualified because the static show() of this class hides the inherited one.
    QWidget::show();
    syncPresentation(true);
    raise();
    activateWindow();
    focusModelSearch();
}

// Hides the window but keeps it for reuse. The workspace is activated only when the caller asks
// for it and the parent is visible, so dismissing does not bring up a hidden workspace.
void ModelProviderWindow::orderOut(bool restoreFocus) {
    hide();
    auto* parent = parentWidget();
    if (!restoreFocus || !parent || !parent->isVisible()) return;
    parent->window()->activateWindow();
    if (previousFocus_) previousFocus_->setFocus();
}

// Moves the window only when recenter is true and there is a parent; otherwise it stays where the
// user put it.
void ModelProviderWindow::syncPresentation(bool recenter) {
    auto* parent = parentWidget();
    if (!parent || !recenter) return;
    const auto frame = parent->window()->frameGeometry();
    auto* screen = parent->screen();
    // Without a screen the parent's own frame serves as the bounds.
    const auto visible = screen ? screen->availableGeometry() : frame;
    // Centred over the parent, kept inside the visible screen area.
    const int x = std::min(visible.right() + 1 - width(),
                           std::max(visible.left(), frame.center().x() - width() / 2));
    const int y = std::min(visible.bottom() + 1 - height(),
                           std::max(visible.top(), frame.center().y() - height() / 2));
    move(x, y);
}

void ModelProviderWindow::focusModelSearch() {
    modelChoice_->search()->setFocus();
}

void ModelProviderWindow::focusExactId() {
    model_->setFocus();
}

void ModelProviderWindow::closeEvent(QCloseEvent* event) {
    // Closing only orders the window out; it is reused for the next presentation.
    event->ignore();
    // Goes through the picker instead of hiding directly, the same path that Escape and the
    // models-close step take.
    picker_.dismiss(true);
}

// Sees Escape only when the focused child has not consumed it; in the model search field the
// list's event filter takes it first. Other keys go to the base class, so normal key handling
// continues.
void ModelProviderWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        picker_.dismiss(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vaveviv::app
