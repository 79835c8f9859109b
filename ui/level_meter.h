// The input level: a bar for the RMS and a line for the peak, in dBFS from kMeterFloorDb to 0,
// red while the input clips, with the gate's level marked (no note starts below it).
#pragma once

#include <QWidget>
#include <vector>

#include "analysis/harmonic/gate.h"
#include "analysis/input_level.h"

namespace kelvane {

inline constexpr double kMeterFloorDb = -72;

// Where `db` lies along a meter or scale `width` pixels wide (levels below the floor at its
// start, above full scale at its end).
int MeterX(double db, int width);

class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  explicit LevelMeter(QWidget* parent = nullptr);

  // Window thread; repaints.
  void ShowLevel(const InputLevel& level, Decibels gate);
  // "Peak -6.0 dBFS, RMS -9.0 dBFS, gate -60 dBFS", as the tooltip has it.
  QString Text() const;

  // Where a level lies along the bar (levels below the floor at its start).
  int XForDb(double db) const;
  static QColor BarColour(bool clipping);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  InputLevel level_;
  Decibels gate_ = kDefaultGate;
};

// The meter's scale, laid under it at the same width: a tick and a label at each of Marks().
class LevelScale : public QWidget {
  Q_OBJECT

 public:
  explicit LevelScale(QWidget* parent = nullptr);
  // The levels marked, in dBFS.
  static const std::vector<int>& Marks();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvane
