// Qt ends the process with abort() and several lines of its own when no platform plugin can
// start: a display that does not answer (DISPLAY naming no server, a WAYLAND_DISPLAY that is
// not there) or a platform it does not know. While a guard lives, that failure becomes one
// line, "kelvane: ...; --headless runs without windows", and exit status 2, and the platform
// messages that lead up to it are held back. Only for the making of the application object.
#pragma once

#include <QtGlobal>
#include <string>

namespace kelvane {

class PlatformGuard {
 public:
  PlatformGuard();
  ~PlatformGuard();
  PlatformGuard(const PlatformGuard&) = delete;
  PlatformGuard& operator=(const PlatformGuard&) = delete;

 private:
  static void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);

  QtMessageHandler previous_ = nullptr;
  std::string reason_;  // the first platform message held back
};

}  // namespace kelvane
