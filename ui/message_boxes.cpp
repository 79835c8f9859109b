/*
 * Hands each request to the sink when one is set; otherwise blocks in a modal box until it closes.
 */
#include "ui/message_boxes.h"

namespace kelvane {

void MessageBoxes::Show(QWidget* parent, const MessageBoxRequest& request) const {
  if (sink_) {
    sink_(parent, request);
    return;
  }
  QMessageBox box(request.icon, request.caption, request.text, request.buttons, parent);
  box.exec();
}

}  // namespace kelvane
