// Whether the windowed program can have a display at all, asked before Qt is: Qt aborts the
// process when its platform finds no display.
#pragma once

namespace kelvane {

// True when Qt would look for an X or Wayland display and none is named. `platform` is
// QT_QPA_PLATFORM, `display` DISPLAY and `waylandDisplay` WAYLAND_DISPLAY; null for unset.
// Other platforms (offscreen, eglfs, vnc, ...) need no display and are left to Qt.
bool LacksDisplay(const char* platform, const char* display, const char* waylandDisplay);

// The same for this process's environment.
bool LacksDisplay();

}  // namespace kelvane
