// What the settings dialog asks of the window it belongs to: the main window implements it, so
// that the dialog knows that window by no more than this.
#pragma once

#include <QString>

class QWidget;

namespace kelvane {

class DialogOwner {
 public:
  virtual ~DialogOwner() = default;
  // The window itself: where the dialog goes and what its boxes belong to while it is hidden.
  virtual QWidget* OwnerWidget() = 0;
  virtual bool Running() const = 0;
  virtual void Stop1Click() = 0;
  // Window thread only.
  virtual void SetSt1(const QString& text) = 0;
  // The dialog's Graphics switch.
  virtual void SetGraphSwitch(bool on) = 0;
};

}  // namespace kelvane
