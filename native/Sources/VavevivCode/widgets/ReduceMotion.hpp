#pragma once
// Whether the desktop asks applications to reduce motion: GNOME's "enable-animations" setting
// as the XDG settings portal reports it over the session bus (false means reduce). Without a
// bus, a portal or the key, motion is not reduced. No change notice exists for it, so callers
// read it again when a panel comes on screen.

namespace vaveviv::app {

bool desktopReducesMotion();

} // namespace vaveviv::app
