/*
 * Draws a note text above a cents scale with a needle. ShowReading stores a changed reading and
 * schedules a repaint; paintEvent later draws from that stored reading. Ticks and needle both get
 * their x from NeedleX, so they stay aligned at any width.
 */
#include "ui/tuner_view.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "ui/design_scale.h"

namespace kelvane {

QString TunerText(const TunerReading& reading) {
  if (!reading.sounding) return QStringLiteral("-");
  char name[12];
  // QString::number writes the minus itself, so only zero and positive cents need a plus.
  return QString::fromLatin1(NoteName(reading.note, name)) +
         (reading.cents < 0 ? QStringLiteral(" ") : QStringLiteral(" +")) +
         QString::number(reading.cents);
}

TunerView::TunerView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TunerView"));
  setToolTip(QStringLiteral("Tuner: the strongest note and how many cents it is off"));
}

QSize TunerView::sizeHint() const {
  return {Designed(150), Designed(56)};
}

void TunerView::ShowReading(const TunerReading& reading) {
  if (reading.sounding == reading_.sounding && reading.note == reading_.note &&
      reading.cents == reading_.cents) {
    return;
  }
  reading_ = reading;
  update();
}

QString TunerView::Text() const {
  return TunerText(reading_);
}

int TunerView::NeedleX(int cents) const {
  const int margin = Designed(4);
  const int span = width() - 2 * margin;
  // With a margin of 4 and a width of 208 the span is 200: -50 lands at 4, 0 at 104, +10 at 124.
  // Cents beyond the scale stop at its ends.
  return margin + (std::clamp(cents, -50, 50) + 50) * span / 100;
}

void TunerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // At height 56 the scale takes 22, the text area 32 and the font 30 pixels.
  const int scaleHeight = std::max(8, height() * 2 / 5);
  const QRect textArea(0, 0, width(), height() - scaleHeight - 2);
  const bool inTune = reading_.sounding && std::abs(reading_.cents) <= kInTuneCents;
  QFont big = font();
  big.setPixelSize(std::max(8, textArea.height() - 2));
  big.setBold(true);
  p.setFont(big);
  p.setPen(inTune ? QColor(20, 140, 40) : palette().color(QPalette::WindowText));
  p.drawText(textArea, Qt::AlignCenter, Text());

  // The scale: ticks at -50, -25, 0, +25, +50 cents, the needle where the note stands.
  const int top = height() - scaleHeight;
  p.setPen(palette().color(QPalette::Mid));
  for (const int cents : {-50, -25, 0, 25, 50}) {
    const int x = NeedleX(cents);
    p.drawLine(x, top + (cents == 0 ? 0 : scaleHeight / 2), x, height() - 1);
  }
  // Without a note the text and ticks are already drawn; only the needle is left out.
  if (!reading_.sounding) return;
  // The needle: a bar the scale's height with a pointer on top, to be read from a distance.
  const QColor needle = inTune ? QColor(20, 160, 40) : QColor(220, 120, 20);
  const int x = NeedleX(reading_.cents);
  const int half = std::max(2, Designed(3));
  p.fillRect(QRect(x - half / 2, top, std::max(3, half), scaleHeight), needle);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(needle);
  // With half = 3 the triangle runs from x - 6 to x + 6 along the scale's top, its tip 6 pixels
  // lower.
  const QPoint pointer[] = {{x - 2 * half, top}, {x + 2 * half, top}, {x, top + 2 * half}};
  p.drawPolygon(pointer, 3);
}

}  // namespace kelvane
