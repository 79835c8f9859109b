/*
 * Draws the input level and the scale beneath it. ShowLevel stores the latest level and gate and
 * asks for a repaint; paintEvent later turns the stored values into pixels. Meter and scale both
 * place their levels through MeterX, so the marks match the bar only while the two widgets have
 * the same width and left edge, as HearingPanel lays them out.
 */
#include "ui/level_meter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/design_scale.h"

namespace kelvane {

namespace {

// One decimal, always with a point whatever the locale.
QString Db(double db) {
  if (db <= kSilenceDb) return QStringLiteral("-inf");
  return QString::number(db, 'f', 1);
}

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LevelMeter"));
  setToolTip(Text());
}

QSize LevelMeter::sizeHint() const {
  return {Designed(200), Designed(18)};
}

void LevelMeter::ShowLevel(const InputLevel& level, Decibels gate) {
  level_ = level;
  gate_ = gate;
  setToolTip(Text());
  update();
}

// The gate is rounded to whole decibels, while peak and RMS keep one decimal.
QString LevelMeter::Text() const {
  return QStringLiteral("Peak %1 dBFS, RMS %2 dBFS, gate %3 dBFS%4")
      .arg(Db(level_.peakDb), Db(level_.rmsDb), QString::number(std::lround(gate_.value)),
           level_.clipping ? QStringLiteral(", clipping") : QString());
}

int MeterX(double db, int width) {
  // Clamps first, so the share runs from 0 at the floor to 1 at full scale. The last pixel is
  // width - 1: for a width of 201, -36 dB gives 0.5 * 200 = 100.
  const double share = (std::clamp(db, kMeterFloorDb, 0.0) - kMeterFloorDb) / -kMeterFloorDb;
  return static_cast<int>(std::lround(share * (width - 1)));
}

int LevelMeter::XForDb(double db) const {
  return MeterX(db, width());
}

QColor LevelMeter::BarColour(bool clipping) {
  return clipping ? QColor(220, 30, 30) : QColor(40, 170, 60);
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = rect();
  p.fillRect(area, QColor(30, 30, 30));
  // The RMS as the bar, the peak as a line: the bar is the loudness, the line how near the
  // input came to full scale.
  const int rms = XForDb(level_.rmsDb);
  // A level at or below the floor maps to x 0, where the bar would still be one pixel wide, so it
  // is not drawn at all.
  if (level_.rmsDb > kMeterFloorDb) {
    p.fillRect(QRect(0, 0, rms + 1, area.height()), BarColour(level_.clipping));
  }
  if (level_.peakDb > kMeterFloorDb) {
    p.fillRect(QRect(XForDb(level_.peakDb) - 1, 0, 2, area.height()),
               level_.clipping ? QColor(255, 60, 60) : QColor(250, 210, 60));
  }
  // The gate: a white tick from top and bottom, leaving the bar visible between.
  const int gate = XForDb(gate_.value);
  // At a height of 16 each tick is 5 pixels long, which leaves 6 between them.
  const int tick = std::max(3, area.height() / 3);
  p.fillRect(QRect(gate - 1, 0, 2, tick), Qt::white);
  p.fillRect(QRect(gate - 1, area.height() - tick, 2, tick), Qt::white);
}

LevelScale::LevelScale(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LevelScale"));
  setToolTip(QStringLiteral("The input level in dBFS: 0 is full scale"));
}

const std::vector<int>& LevelScale::Marks() {
  static const std::vector<int> marks{-72, -60, -48, -36, -24, -12, 0};
  return marks;
}

QSize LevelScale::sizeHint() const {
  return {Designed(200), Designed(12)};
}

void LevelScale::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont small = font();
  // The font follows the widget's height, but never falls below 7 pixels.
  small.setPixelSize(std::max(7, height() - 3));
  p.setFont(small);
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics(small);
  const int tick = std::max(2, height() / 4);
  for (const int db : Marks()) {
    const int x = MeterX(db, width());
    p.drawLine(x, 0, x, tick);
    const QString label = QString::number(db);
    // The label is centred on its mark, then held within the widget; the inner max keeps the
    // clamp's upper bound from going below 0 when the label is wider than the widget.
    const int w = metrics.horizontalAdvance(label);
    // The labels at the ends stay inside.
    const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
    p.drawText(QRect(left, tick, w, height() - tick), Qt::AlignCenter, label);
  }
}

}  // namespace kelvane
