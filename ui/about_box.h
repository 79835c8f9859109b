// The About box: the program's name, version, date, maker and contact, and an OK button.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace kelvane {

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* lbDate;
  QLabel* Maker;
  QLabel* Contact;
  QPushButton* OKButton;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace kelvane
