/*
 * Builds a fixed-size dialog from places given in design pixels, then corrects the labels for the
 * fonts in use. The constructor sets the font first, places the labels, and only then measures
 * their texts and widens or moves them within the panel. Showing the box centres it on its screen
 * and puts the focus on OK.
 */
#include "ui/about_box.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "kelvane_version.h"
#include "ui/design_scale.h"
#include "ui/icons.h"

namespace kelvane {

namespace {

// The place and size are in design pixels and are scaled here, so callers must not scale them
// first. The parent owns the label.
QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                   int width, int height) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(Designed(left), Designed(top), Designed(width), Designed(height));
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  QFont f = font();
  // Set before the labels are made: they inherit this font, and their size hints below depend on
  // it.
  f.setPixelSize(Designed(11));
  setFont(f);
  setFixedSize(Designed(298), Designed(174));

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setGeometry(Designed(8), Designed(8), Designed(281), Designed(117));

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setGeometry(Designed(16), Designed(20), Designed(33), Designed(33));
  ProgramIcon->setPixmap(QPixmap::fromImage(AppIconImage(Designed(32))));

  ProductName = PlaceLabel(Panel1, "ProductName", QStringLiteral("Kelvane"), 88, 16, 156, 13);
  Version = PlaceLabel(Panel1, "Version",
                       QStringLiteral("Version ") + QString::fromLatin1(kVersion), 88, 40, 80, 13);
  // The package has no release date of its own to show.
  lbDate = PlaceLabel(Panel1, "lbDate", QString(), 176, 40, 48, 13);
  Maker =
      PlaceLabel(Panel1, "Maker", QStringLiteral("The Kelvane developers, 2026"), 116, 60, 67, 13);
  Contact = PlaceLabel(Panel1, "Contact",
                       QStringLiteral("Free software under the GNU GPL, version 3 or later"), 60,
                       84, 189, 13);
  Contact->setWordWrap(true);
  // Texts wider than their designed boxes (the fonts here are wider than the design's) grow,
  // and move left as far as needed to stay inside the panel and clear of each other.
  const int inside = Panel1->width() - Designed(6);
  // Version comes before lbDate in the list because lbDate is placed from Version's final right
  // edge.
  for (QLabel* label : {ProductName, Version, lbDate, Maker}) {
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
    if (label == lbDate) {
      label->move(std::max(label->x(), Version->geometry().right() + Designed(8)), label->y());
    }
    if (label->geometry().right() > inside) {
      // At 120 dpi the panel is 281 wide and `inside` is 275, so a label grown to 200 moves to x =
      // 75. One too wide even for that starts at 6.
      label->move(std::max(Designed(6), inside - label->width()), label->y());
    }
  }
  // This text wraps, so it keeps its width and grows downwards instead.
  Contact->resize(Contact->width(),
                  std::max(Contact->height(), Contact->heightForWidth(Contact->width())));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(Designed(120), Designed(134), Designed(65), Designed(33));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Done on each show, after the base class has handled the event, with the frame included so that
  // the title bar counts in the centring.
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
  OKButton->setFocus();
}

}  // namespace kelvane
