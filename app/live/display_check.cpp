#include "app/live/display_check.h"

#include <cstdlib>
#include <string_view>

namespace kelvane {

namespace {

bool Named(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

bool LacksDisplay(const char* platform, const char* display, const char* waylandDisplay) {
  if (Named(display) || Named(waylandDisplay)) return false;
  // Qt tries the platforms of a list in turn; one that needs no display is enough.
  std::string_view list = platform != nullptr ? platform : "";
  for (;;) {
    const std::size_t end = list.find(';');
    std::string_view name = list.substr(0, end);
    // Arguments of a platform follow a colon ("xcb:...").
    name = name.substr(0, name.find(':'));
    if (!name.empty() && name != "xcb" && name.substr(0, 7) != "wayland") return false;
    if (end == std::string_view::npos) return true;
    list.remove_prefix(end + 1);
  }
}

bool LacksDisplay() {
  return LacksDisplay(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                      std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace kelvane
