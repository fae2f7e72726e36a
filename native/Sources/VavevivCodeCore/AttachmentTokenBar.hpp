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

private:
    std::vector<std::string> urls_;
};

} // namespace vaveviv::core
