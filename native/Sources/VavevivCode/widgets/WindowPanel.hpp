#pragma once
// Panels a feature puts in a window. A feature registers a factory for a place; the window makes
// what is registered for each place when it lays itself out, in the order of registration, and
// tells the panels when it redraws and when it goes. The factory binds the feature's own model
// and the few services the panel needs, so the window knows the panel only as a widget.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace vaveviv::app {

class WindowPanel {
public:
    virtual ~WindowPanel() = default;
    virtual QWidget* widget() const = 0;
    // The window has laid itself out again; the panel may follow what it now shows.
    virtual void render() {}
    // The window is going: the panel lets go of what may outlive it.
    virtual void dispose() {}
};

// Where a panel sits in the window.
enum class PanelPlace { conversationList, contextColumn };

class PanelRegistry {
public:
    using Factory = std::function<std::unique_ptr<WindowPanel>(QWidget* parent)>;

    void add(std::string name, PanelPlace place, Factory make) {
        entries_.push_back({std::move(name), place, std::move(make)});
    }
    // Makes every panel registered for `place`; a factory that makes nothing is left out.
    std::vector<std::unique_ptr<WindowPanel>> make(PanelPlace place, QWidget* parent) const {
        std::vector<std::unique_ptr<WindowPanel>> made;
        for (const auto& entry : entries_) {
            if (entry.place != place) continue;
            if (auto panel = entry.make(parent)) made.push_back(std::move(panel));
        }
        return made;
    }
    std::vector<std::string> names(PanelPlace place) const {
        std::vector<std::string> out;
        for (const auto& entry : entries_)
            if (entry.place == place) out.push_back(entry.name);
        return out;
    }

private:
    struct Entry {
        std::string name;
        PanelPlace place;
        Factory make;
    };
    std::vector<Entry> entries_;
};

} // namespace vaveviv::app
