#pragma once
// The palette window a workspace window opens over itself, as the commands see it: shown once
// and dismissed once. The window that draws it comes with the palette's own feature.

namespace vaveviv::core {

// At most one per window; until the palette's feature draws one, a window makes none.
class ActionPalette {
public:
    virtual ~ActionPalette() = default;
    virtual void present() = 0;
    // Closes once; later calls do nothing. With `restoreFocus` the focus goes back.
    virtual void dismiss(bool restoreFocus) = 0;
};

} // namespace vaveviv::core
