/*
 * Intercepts Qt's messages between construction and destruction. Messages in the qt.qpa categories
 * are swallowed, the first being kept as the reason; a fatal message of any category prints that
 * reason and ends the process. The rest go to the previous handler, or to stderr if there is none.
 */
#include "ui/platform_guard.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvane {

namespace {

// Qt's message handler takes no argument of ours; one guard lives at a time.
PlatformGuard* active = nullptr;

}  // namespace

PlatformGuard::PlatformGuard() {
  active = this;
  previous_ = qInstallMessageHandler(&PlatformGuard::OnMessage);
}

PlatformGuard::~PlatformGuard() {
  // The handler goes first, so that it is not left installed with no guard to consult.
  qInstallMessageHandler(previous_);
  active = nullptr;
}

void PlatformGuard::OnMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& text) {
  PlatformGuard* guard = active;
  const bool platform =
      context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
  if (guard != nullptr && type == QtFatalMsg) {
    const std::string reason =
        guard->reason_.empty() ? "no Qt platform plugin could be started" : guard->reason_;
    std::fprintf(stderr, "kelvane: the windows cannot open (%s); --headless runs without windows\n",
                 reason.c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
  if (guard != nullptr && platform) {
    // Line breaks become single spaces, which keeps the final report on one line.
    if (guard->reason_.empty()) guard->reason_ = text.simplified().toStdString();
    return;
  }
  if (guard != nullptr && guard->previous_ != nullptr) {
    guard->previous_(type, context, text);
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace kelvane
