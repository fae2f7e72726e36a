// ctest-labels: s19
// The panel registry: a window makes, for each place, the panels registered for it, in the
// order they were registered.
#include <memory>
#include <string>
#include <vector>

#include <QWidget>
#include <gtest/gtest.h>

#include "VavevivCode/widgets/WindowPanel.hpp"

namespace {

namespace app = vaveviv::app;

// A panel that carries its name as the widget's object name, so that a test can read back which
// factory made it. The parent owns the widget and the panel keeps a plain pointer, valid only
// while that parent lives.
class NamedPanel final : public app::WindowPanel {
public:
    NamedPanel(const std::string& name, QWidget* parent) : widget_(new QWidget(parent)) {
        widget_->setObjectName(QString::fromStdString(name));
    }
    QWidget* widget() const override { return widget_; }

private:
    QWidget* widget_;
};

app::PanelRegistry::Factory named(const std::string& name) {
    // The name is captured by value because the factory runs later, when the argument may be gone.
    return [name](QWidget* parent) { return std::make_unique<NamedPanel>(name, parent); };
}

TEST(PanelRegistry, MakesThePanelsOfAPlaceInTheOrderTheyWereRegistered) {
    app::PanelRegistry registry;
    // The names are registered out of alphabetical order, so a registry that sorted them would
    // fail.
    registry.add("second", app::PanelPlace::contextColumn, named("second"));
    registry.add("none", app::PanelPlace::contextColumn,
                 [](QWidget*) { return std::unique_ptr<app::WindowPanel>(); });
    registry.add("first", app::PanelPlace::contextColumn, named("first"));
    EXPECT_EQ(registry.names(app::PanelPlace::contextColumn),
              (std::vector<std::string>{"second", "none", "first"}));

    // Declared before the panels, so it is destroyed after them and their widget pointers stay
    // valid.
    QWidget window;
    const auto panels = registry.make(app::PanelPlace::contextColumn, &window);
    // A factory that makes nothing leaves no gap.
    std::vector<std::string> made;
    for (const auto& panel : panels) {
        EXPECT_EQ(panel->widget()->parentWidget(), &window);
        made.push_back(panel->widget()->objectName().toStdString());
    }
    // "none" is still listed by names, but its null panel is dropped here, so three registrations
    // give two panels.
    EXPECT_EQ(made, (std::vector<std::string>{"second", "first"}));
}

TEST(PanelRegistry, AnEmptyRegistryMakesNothing) {
    const app::PanelRegistry registry;
    QWidget window;
    EXPECT_TRUE(registry.make(app::PanelPlace::contextColumn, &window).empty());
    EXPECT_TRUE(registry.names(app::PanelPlace::contextColumn).empty());
}

} // namespace
