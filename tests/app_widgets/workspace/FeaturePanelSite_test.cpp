// ctest-labels: s19
// What a feature's widgets are handed when they install themselves: the window's features by
// type, alive with the window's model, and the models a feature brings itself, kept as long as
// that model and found by the window's command rows.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"

namespace {

using vaveviv::app::FeaturePanelSite;
using vaveviv::app::PanelRegistry;
using vaveviv::core::CommandScope;

struct Approvals {
    int pending = 2;
    void approve() { --pending; }
    bool decline() { return --pending >= 0; }
};
struct Notes {
    bool shown = false;
};
// The window's model: it owns its features.
struct WindowModel {
    Approvals approvals;
};

TEST(FeaturePanelSite, HandsTheWindowsFeaturesAliveWithItsModelAndNothingElse) {
    PanelRegistry panels;
    CommandScope scope;
    auto model = std::make_shared<WindowModel>();
    scope.provide(model->approvals);
    std::weak_ptr<WindowModel> weak = model;
    std::shared_ptr<Approvals> approvals;
    {
        // The site lasts as long as the window installs its panels.
        FeaturePanelSite site(panels, scope, model, nullptr, {});
        approvals = site.feature<Approvals>();
        EXPECT_EQ(site.feature<Notes>(), nullptr) << "a feature the window does not have";
    }
    ASSERT_NE(approvals, nullptr);
    EXPECT_EQ(approvals.get(), &model->approvals);
    // A panel holding its feature holds the window's model, not a copy of the feature.
    model.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(approvals->pending, 2);
    approvals.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(FeaturePanelSite, KeepsAModelAFeatureBringsAndHandsItToTheCommands) {
    PanelRegistry panels;
    CommandScope scope;
    auto model = std::make_shared<WindowModel>();
    std::vector<std::shared_ptr<void>> kept;
    FeaturePanelSite site(panels, scope, model, nullptr,
                          [&kept](std::shared_ptr<void> feature) { kept.push_back(feature); });

    auto notes = std::make_shared<Notes>();
    std::weak_ptr<Notes> weakNotes = notes;
    site.provide(std::move(notes));
    site.provide(std::shared_ptr<Approvals>{}); // nothing to provide: nothing kept or found
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(scope.find<Notes>(), weakNotes.lock().get()) << "the command rows find it";
    EXPECT_EQ(scope.find<Approvals>(), nullptr);
    EXPECT_EQ(site.feature<Notes>().get(), weakNotes.lock().get());
    kept.clear();
    EXPECT_TRUE(weakNotes.expired()) << "the window's keeper owns it, not the site";
}

TEST(FeaturePanelSite, APanelsStepRunsOnItsFeatureOnlyWhileTheWindowsModelLives) {
    PanelRegistry panels;
    CommandScope scope;
    auto model = std::make_shared<WindowModel>();
    scope.provide(model->approvals);
    std::function<void()> approve;
    std::function<void()> decline;
    {
        // The site lasts as long as the window installs its panels.
        FeaturePanelSite site(panels, scope, model, nullptr, {});
        approve = site.step(&Approvals::approve);
        decline = site.step(&Approvals::decline); // its answer is dropped
        CommandScope empty;
        FeaturePanelSite bare(panels, empty, model, nullptr, {});
        bare.step(&Approvals::approve)(); // the window has no such feature: nothing runs
    }
    approve();
    decline();
    EXPECT_EQ(model->approvals.pending, 0);

    // The step holds the window's model only weakly: once it is gone the step does nothing.
    std::weak_ptr<WindowModel> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired());
    approve();
    decline();
}

// The window's screen: the window hands it to its commands only after its panels are made.
struct Screen {
    std::vector<std::string> asked;
    void show(const std::string& what) { asked.push_back(what); }
    void close() { asked.push_back("close"); }
};

TEST(FeaturePanelSite, AScreenServiceIsFoundWhenThePanelCallsItNotWhenItInstalls) {
    PanelRegistry panels;
    CommandScope scope;
    auto model = std::make_shared<WindowModel>();
    std::function<void(const std::string&)> show;
    std::function<void()> close;
    std::function<Screen*()> find;
    {
        FeaturePanelSite site(panels, scope, model, nullptr, {});
        show = site.later(&Screen::show);
        close = site.later(&Screen::close);
        find = site.finder<Screen>();
    }
    // Before the window has a screen the calls do nothing.
    show("early");
    close();
    EXPECT_EQ(find(), nullptr);

    Screen screen;
    scope.provide(screen);
    show("inspector");
    close();
    EXPECT_EQ(find(), &screen);
    EXPECT_EQ(screen.asked, (std::vector<std::string>{"inspector", "close"}));

    // Once the window's model is gone nothing is found, though the scope still names it.
    model.reset();
    show("late");
    close();
    EXPECT_EQ(find(), nullptr);
    EXPECT_EQ(screen.asked.size(), 2u);
}

} // namespace
