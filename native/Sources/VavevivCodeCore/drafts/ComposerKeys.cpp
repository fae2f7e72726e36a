/*
 * Maps a key press to submit, step or edit; composition is tested first, so Return then only edits
 * the preedit text.
 */
#include "VavevivCodeCore/drafts/ComposerKeys.hpp"

namespace vaveviv::core {

ComposerKeys::Action ComposerKeys::decide(Key key, bool shift, bool composing) {
    if (composing) return Action::edit;
    switch (key) {
    case Key::returnKey: return shift ? Action::edit : Action::submit;
    case Key::backtab: return Action::stepPosture;
    case Key::keypadEnter:
    case Key::other: return Action::edit;
    }
    return Action::edit;
}

} // namespace vaveviv::core
