/*
 * Runs LacksDisplay over a table of platform, display and Wayland settings. In these rows a
 * display is lacking only when both display names are null or empty and the platform list is
 * unset, empty or made up of xcb and wayland entries.
 */
#include "app/live/display_check.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

struct DisplayCase {
  // Null stands for unset. One other entry is enough for false: "xcb;offscreen" lacks nothing,
  // "wayland-egl;xcb" does.
  const char* platform;
  const char* display;
  const char* wayland;
  bool lacks;
};

TEST(DisplayCheck, OnlyXAndWaylandWithoutADisplayNameLackOne) {
  const DisplayCase cases[] = {
      {nullptr, nullptr, nullptr, true},
      {"", "", "", true},
      {"xcb", nullptr, nullptr, true},
      {"wayland", nullptr, nullptr, true},
      {"wayland-egl;xcb", nullptr, nullptr, true},
      {"xcb:nograb", nullptr, nullptr, true},
      {nullptr, ":0", nullptr, false},
      {nullptr, nullptr, "wayland-0", false},
      {"xcb", ":1", nullptr, false},
      {"offscreen", nullptr, nullptr, false},
      {"minimal", nullptr, nullptr, false},
      {"xcb;offscreen", nullptr, nullptr, false},
      {"eglfs", nullptr, nullptr, false},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(LacksDisplay(c.platform, c.display, c.wayland), c.lacks)
        << (c.platform ? c.platform : "(unset)") << " / " << (c.display ? c.display : "(unset)")
        << " / " << (c.wayland ? c.wayland : "(unset)");
  }
}

}  // namespace
}  // namespace kelvane
