#pragma once
// The composer's attached files, in order, as the workspace window reads and clears them. The
// window's bar draws them; until it does, this list is all there is.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vaveviv::core {

class AttachmentTokenBar {
public:
    virtual ~AttachmentTokenBar() = default;

    // File-system paths of the attached files, in order.
    const std::vector<std::string>& urls() const { return urls_; }
    // Called after the list changed.
    std::function<void()> onChange;

    // Adds a file unless it is already attached.
    void add(const std::string& path) {
        if (std::find(urls_.begin(), urls_.end(), path) != urls_.end()) return;
        urls_.push_back(path);
        render();
        if (onChange) onChange();
    }
    // Detaches every file.
    void removeAll() {
        urls_.clear();
        render();
        if (onChange) onChange();
    }
    // Redraws the tokens.
    virtual void render() {}

    // Called with a path the user or the host removed, before onChange.
    std::function<void(const std::string&)> onRemove;
    // Replaces the list (equal entries kept once) and redraws; calls nothing back.
    void setUrls(const std::vector<std::string>& paths) {
        urls_.clear();
        for (const auto& path : paths)
            if (std::find(urls_.begin(), urls_.end(), path) == urls_.end()) urls_.push_back(path);
        render();
    }
    // Removes every entry equal to `path`, redraws, then calls onRemove and onChange, also when
    // the path was not attached.
    void remove(const std::string& path) {
        urls_.erase(std::remove(urls_.begin(), urls_.end(), path), urls_.end());
        render();
        if (onRemove) onRemove(path);
        if (onChange) onChange();
    }

private:
    std::vector<std::string> urls_;
};

} // namespace vaveviv::core
