#pragma once
// A window as the layout model sees it, for tests of the layout and of what uses it.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"

namespace vaveviv::testing {

// A window as far as the layout sees it: what it reports is set by the test, what the layout
// asks of it is recorded.
struct RecordingLayoutHost final : core::WindowLayoutHost, core::WindowFacts {
    std::optional<double> width = 1440.0;
    bool contextPanel = true;
    bool centerPreview = false;
    bool screen = true;
    std::size_t rows = 0;
    bool runs = false;
    TranscriptExtent extent{500, 500};
    std::optional<bool> jumpButtonHidden;
    std::vector<std::string> calls;

    std::optional<double> windowWidth() const override { return width; }
    bool contextPanelVisible() const override { return contextPanel; }
    bool centerPreviewVisible() const override { return centerPreview; }
    void adaptLayout() override { calls.push_back("adapt"); }
    void syncModelPicker() override { calls.push_back("syncModelPicker"); }
    void selectChangesList() override { calls.push_back("selectChanges"); }
    void followCurrentInstruction() override { calls.push_back("follow"); }
    void switchOffInAppPreview() override { calls.push_back("switchOffInAppPreview"); }
    bool transcriptOnScreen() const override { return screen; }
    std::size_t transcriptRowCount() const override { return rows; }
    bool transcriptShowsRuns() const override { return runs; }
    void remeasureTranscript() override { calls.push_back("remeasure"); }
    void scrollTranscriptToRow(std::size_t row) override {
        calls.push_back("scrollTo " + std::to_string(row));
    }
    void scrollTranscriptToEnd() override { calls.push_back("scrollToEnd"); }
    void restoreTranscriptScroll(double x, double y) override {
        calls.push_back("restore " + std::to_string(static_cast<int>(x)) + "," +
                        std::to_string(static_cast<int>(y)));
    }
    TranscriptExtent transcriptExtent() const override { return extent; }
    void setJumpButtonHidden(bool hidden) override { jumpButtonHidden = hidden; }
    bool hasWindow() const override { return screen; }
    bool windowOnScreen() const override { return screen; }
    bool sheetAttached() const override { return false; }
    void redraw() override { calls.push_back("changed"); }
};

} // namespace vaveviv::testing
