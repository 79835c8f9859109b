// The windows' message boxes: modal ones, or, where tests hand the windows a sink, a call to it,
// so that no box ever waits for a click.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <utility>

class QWidget;

namespace kelvane {

struct MessageBoxRequest {
  QMessageBox::Icon icon = QMessageBox::Critical;
  QString caption;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};
using MessageBoxSink = std::function<void(QWidget* parent, const MessageBoxRequest& request)>;

class MessageBoxes {
 public:
  // An empty sink: real, modal boxes.
  explicit MessageBoxes(MessageBoxSink sink = {}) : sink_(std::move(sink)) {}
  void Show(QWidget* parent, const MessageBoxRequest& request) const;

 private:
  MessageBoxSink sink_;
};

}  // namespace kelvane
