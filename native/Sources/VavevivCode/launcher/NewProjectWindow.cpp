/*
 * Collects a project name and a parent folder in a sheet and turns them into a project through
 * core::ProjectCreation. The constructor settles the starting location; from then on location_ and
 * the name field are the inputs that create() reads. A failed creation fills the error label and
 * leaves the sheet open, while a successful one stores the location, closes the sheet and then
 * calls onCreate_. Cancel, Escape and success all leave through finish(), which closed_ limits to
 * a single run.
 */
#include "VavevivCode/launcher/NewProjectWindow.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {
namespace {

QLabel* fieldLabel(const QString& text) {
    auto* label = JourneyStyle::label(text, 12, false, false);
    auto font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

} // namespace

NewProjectWindow::NewProjectWindow(QWidget* parent, std::optional<std::string> location,
                                   core::SettingsStore* defaults, std::string home,
                                   std::function<void(const std::string&)> onCreate,
                                   core::GitInitialization git)
    : QDialog(parent), defaults_(defaults), onCreate_(std::move(onCreate)), git_(std::move(git)) {
    // An explicit location is taken as given and the stored setting is not read. Otherwise a
    // stored value counts only when it is a string; any other JSON type leaves remembered empty,
    // as if nothing had been stored.
    if (location) {
        location_ = *location;
    } else {
        std::optional<std::string> remembered;
        if (defaults_ != nullptr) {
            if (auto stored = defaults_->value(core::kProjectCreationLocationKey);
                stored && stored->is_string()) {
                remembered = stored->get<std::string>();
            }
        }
        location_ = core::ProjectCreation::initialLocation(remembered, home);
    }

    setWindowTitle(QStringLiteral("New Project"));
    setWindowModality(Qt::WindowModal);
    // CustomizeWindowHint turns off the default title-bar hints, so the title is requested without
    // a close button; the sheet is left through its own buttons or Escape.
    setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(520, 340);

    name_ = new QLineEdit(qt(core::ProjectCreation::suggestedName(location_)), this);
    name_->setPlaceholderText(QStringLiteral("Project name"));
    name_->setAccessibleName(QStringLiteral("Project name"));
    // Connected after the suggested name is already in the field, because nameChanged() uses
    // errorLabel_ and createButton_, which are still null here.
    connect(name_, &QLineEdit::textChanged, this, [this] { nameChanged(); });

    locationLabel_ = JourneyStyle::label(qt(location_), 12, false, true, this);
    locationLabel_->setWordWrap(false);
    locationLabel_->setToolTip(qt(location_));
    // With an ignored width hint a long path cannot ask for more room than the fixed 520-pixel
    // sheet has; the tooltip carries the whole path.
    locationLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* locationRow = new QHBoxLayout;
    locationRow->setSpacing(12);
    locationRow->addWidget(locationLabel_, 1);
    locationRow->addWidget(
        new JourneyButton(QStringLiteral("Choose…"), std::nullopt, [this] { chooseLocation(); }));

    errorLabel_ = JourneyStyle::label({}, 12, false, false, this);
    auto palette = errorLabel_->palette();
    palette.setColor(QPalette::WindowText, QColor(0xd7, 0x1f, 0x1f));
    errorLabel_->setPalette(palette);
    errorLabel_->setAccessibleName(QStringLiteral("Project creation error"));
    errorLabel_->hide();

    cancelButton_ = new JourneyButton(QStringLiteral("Cancel"), std::nullopt, [this] { cancel(); });
    cancelButton_->setShortcut(QKeySequence(Qt::Key_Escape));
    createButton_ =
        new JourneyButton(QStringLiteral("Create Project"), std::nullopt, [this] { create(); });
    createButton_->setDefault(true);
    JourneyStyle::accent(createButton_);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(12);
    buttonRow->addStretch(1);
    buttonRow->addWidget(cancelButton_);
    buttonRow->addWidget(createButton_);

    auto* heading = JourneyStyle::label(QStringLiteral("Create a project"), 22, true, false);
    auto* intro = JourneyStyle::label(
        QStringLiteral("Choose a name and location. Your new folder opens ready for your first "
                       "instruction."),
        13, false, true);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(10);
    stack->addWidget(heading);
    stack->addWidget(intro);
    stack->addWidget(fieldLabel(QStringLiteral("Project name")));
    stack->addWidget(name_);
    stack->addWidget(fieldLabel(QStringLiteral("Location")));
    stack->addLayout(locationRow);
    stack->addWidget(errorLabel_);
    stack->addStretch(1);
    stack->addLayout(buttonRow);
}

// Runs on each edit and after a location change. The rule text replaces whatever the label held,
// so an earlier creation failure disappears once either input changes. An empty name that fails
// the check disables the button but shows no message, so clearing the field to type a new name
// brings up no error.
void NewProjectWindow::nameChanged() {
    const auto text = name_->text().toStdString();
    const bool valid = core::ProjectCreation::validName(text);
    createButton_->setEnabled(valid);
    errorLabel_->setText(qt(core::kProjectNameRuleText));
    errorLabel_->setAccessibleDescription(errorLabel_->text());
    errorLabel_->setVisible(!valid && !text.empty());
}

void NewProjectWindow::chooseLocation() {
    auto* panel = new QFileDialog(this, QStringLiteral("Choose Project Location"), qt(location_));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Location"));
    panel->setWindowModality(Qt::WindowModal);
    // open() returns at once and the choice arrives later through fileSelected, so the handler
    // checks that the sheet still exists before using it.
    QPointer<NewProjectWindow> self(this);
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& folder) {
        if (self && !folder.isEmpty()) self->setLocation(folder.toStdString());
    });
    panel->open();
}

void NewProjectWindow::setLocation(const std::string& folder) {
    location_ = folder;
    locationLabel_->setText(qt(location_));
    locationLabel_->setToolTip(qt(location_));
    // Rechecking the name also clears a failure message that belonged to the previous folder.
    nameChanged();
}

void NewProjectWindow::create() {
    auto created = core::ProjectCreation::create(name_->text().toStdString(), location_, git_);
    if (!created) {
        showError(qt(core::ProjectCreation::failureMessage(created.error())));
        return;
    }
    // The location is remembered only after a success, so a folder where creation failed does not
    // become the next starting point.
    if (defaults_ != nullptr) {
        defaults_->setValue(core::kProjectCreationLocationKey, location_);
        defaults_->synchronize();
    }
    // onClose may let go of this window: keep what onCreate needs first.
    auto deliver = onCreate_;
    // From here on only the locals deliver and created are used, never a member, so the call below
    // still works if closing deletes the window.
    finish();
    if (deliver) deliver(*created);
}

void NewProjectWindow::showError(const QString& text) {
    errorLabel_->setText(text);
    // Qt has no announcement call: screen readers read the label's description when it changes.
    errorLabel_->setAccessibleDescription(text);
    errorLabel_->show();
}

void NewProjectWindow::cancel() { finish(); }

// QDialog routes Escape and close requests here; the override makes them run onClose just as the
// Cancel button does.
void NewProjectWindow::reject() { finish(); }

void NewProjectWindow::finish() {
    // Escape reaches both the Cancel button and the dialog: close once.
    if (closed_) return;
    closed_ = true;
    // The result code is Rejected even after a project was created, so a caller learns of success
    // from onCreate and not from the dialog's result.
    QDialog::done(QDialog::Rejected);
    hide();
    // Calling a local copy keeps the callable alive if the handler destroys this window and its
    // onClose member.
    if (auto close = onClose) close();
}

} // namespace vaveviv::app
