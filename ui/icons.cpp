/*
 * Paints the pictures with QPainter in small design grids that are scaled to the pixel size asked
 * for. The button images go through Draw, which prepares a transparent pixmap and runs the given
 * lambda on it; DisabledLook then works on the pixels of a finished picture. The application icon
 * has its own 64 x 64 grid and is painted into a QImage, which AppIcon collects at several sizes.
 * No state is kept between calls.
 */
#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <functional>

namespace kelvane {

namespace {

constexpr double kGrid = 16.0;

// The painter is scaled before `paint` runs, so pen widths grow with the shapes: at size 32 the
// factor is 2, and a pen of 1.2 covers 2.4 pixels.
QPixmap Draw(int size, const std::function<void(QPainter&)>& paint) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined, so it must be cleared before anything is drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);
  paint(p);
  return pixmap;
}

QPolygonF Triangle() {
  return QPolygonF({QPointF(4, 2), QPointF(13, 8), QPointF(4, 14)});
}

}  // namespace

QPixmap StartImage(int size) {
  return Draw(size, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(Triangle());
  });
}

QPixmap StartDisabledImage(int size) {
  return Draw(size, [](QPainter& p) {
    p.setPen(QPen(QColor(128, 128, 128), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(Triangle());
  });
}

QPixmap StartPressedImage(int size) {
  return Draw(size, [](QPainter& p) {
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3.5, 3.5, 9, 9));
  });
}

QPixmap StopImage(int size) {
  return Draw(size, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(QRectF(3, 3, 10, 10));
  });
}

QPixmap SettingsImage(int size) {
  return Draw(size, [](QPainter& p) {
    QPen pen(QColor(255, 0, 0), 2.6);
    // Round caps reach half the pen's width, 1.3, past the end points; the tick still stays inside
    // the grid, from 1.2 to 14.8 across.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
  });
}

QPixmap AboutImage(int size) {
  return Draw(size, [](QPainter& p) {
    p.setPen(QPen(QColor(160, 120, 0), 0.8));
    p.setBrush(QColor(255, 230, 0));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    QPen pen(QColor(255, 0, 0), 2.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // drawPath also fills with the current brush, even an open path; without this the hook would
    // be filled in yellow.
    p.setBrush(Qt::NoBrush);
    QPainterPath hook;
    hook.moveTo(5.5, 6.0);
    hook.cubicTo(5.5, 2.5, 10.5, 2.5, 10.5, 5.5);
    hook.cubicTo(10.5, 7.5, 8.0, 7.8, 8.0, 10.0);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 0, 0));
    p.drawEllipse(QPointF(8.0, 12.6), 1.2, 1.2);
  });
}

QPixmap ExitImage(int size) {
  return Draw(size, [](QPainter& p) {
    // The frame, then the door swung half open into the room.
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(QRectF(3.5, 1.5, 9, 13));
    p.setBrush(QColor(150, 90, 40));
    p.drawPolygon(
        QPolygonF({QPointF(3.5, 1.5), QPointF(9.5, 3.0), QPointF(9.5, 15.5), QPointF(3.5, 14.5)}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 215, 0));
    p.drawEllipse(QPointF(8.2, 8.8), 0.8, 0.8);
  });
}

QPixmap DisabledLook(const QPixmap& picture) {
  // Format_ARGB32 keeps colour apart from alpha, so the loop can change each on its own; in a
  // premultiplied format no channel may exceed the alpha.
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Lifts the grey into the upper half of the range: black becomes 128, white 128 + 127 = 255.
      // Halving the alpha takes opaque 255 to 127 and leaves transparent pixels transparent.
      const int grey = 128 + qGray(line[x]) / 2;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
    }
  }
  return QPixmap::fromImage(image);
}

QImage AppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  QLinearGradient tile(0, 0, 0, 64);
  tile.setColorAt(0, QColor(40, 70, 140));
  tile.setColorAt(1, QColor(15, 30, 70));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  // A plucked string's wave on the left turning into note bars on the right: sound in,
  // MIDI out.
  QPainterPath wave;
  wave.moveTo(6, 32);
  for (int i = 1; i <= 24; ++i) {
    const double x = 6 + i;
    // The swing shrinks from 29/30 of its height at the first step to 1/5 at the last, where x is
    // 30, short of the bars that begin at 35.
    const double decay = 1.0 - i / 30.0;
    wave.lineTo(x, 32 - 14 * decay * std::sin(i * 0.9));
  }
  QPen wavePen(QColor(255, 220, 90), 3.0);
  wavePen.setJoinStyle(Qt::RoundJoin);
  wavePen.setCapStyle(Qt::RoundCap);
  p.setPen(wavePen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255));
  p.drawRoundedRect(QRectF(35, 16, 22, 6), 2, 2);
  p.setBrush(QColor(120, 220, 255));
  p.drawRoundedRect(QRectF(35, 29, 14, 6), 2, 2);
  p.setBrush(QColor(255, 255, 255));
  p.drawRoundedRect(QRectF(43, 42, 14, 6), 2, 2);
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  // Each size is painted anew, so an icon shown at one of these sizes need not be scaled from
  // another.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
  }
  return icon;
}

}  // namespace kelvane
