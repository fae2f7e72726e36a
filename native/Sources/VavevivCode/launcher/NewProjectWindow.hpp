#pragma once
// The New Project sheet: a folder name and a parent location, Create Project makes the folder
// with a git repository and hands it to the application; a failure stays in the sheet with its
// message until the user tries again or cancels. A window-modal dialog shown with open(), so
// nothing is handled inside a nested event loop.

#include <functional>
#include <optional>
#include <string>

#include <QDialog>

#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/launcher/ProjectCreation.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vaveviv::app {

class NewProjectWindow : public QDialog {
    Q_OBJECT
public:
    // `location` first, else the remembered one that still is a folder, else ~/Documents, else
    // `home`. Without `defaults` nothing is remembered.
    NewProjectWindow(QWidget* parent, std::optional<std::string> location,
                     core::SettingsStore* defaults, std::string home,
                     std::function<void(const std::string& folder)> onCreate,
                     core::GitInitialization git = {});

    std::function<void()> onClose;

    // Shows the location panel; a chosen folder becomes the location.
    void chooseLocation();
    void setLocation(const std::string& folder);
    void create();
    void cancel();
    // The name field's change: enables Create Project and shows the name rule.
    void nameChanged();

    QLineEdit* nameField() const { return name_; }
    QLabel* locationLabel() const { return locationLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QPushButton* createButton() const { return createButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    const std::string& location() const { return location_; }

protected:
    void reject() override;

private:
    void finish();
    void showError(const QString& text);

    std::string location_;
    core::SettingsStore* defaults_ = nullptr;
    std::function<void(const std::string&)> onCreate_;
    core::GitInitialization git_;
    QLineEdit* name_ = nullptr;
    QLabel* locationLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool closed_ = false;
};

} // namespace vaveviv::app
