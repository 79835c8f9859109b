// The tuner: the strongest sounding note's name and its distance in cents, as text ("A4 +10")
// and as a needle on a scale of ±50 cents, green when within kInTuneCents.
#pragma once

#include <QWidget>

#include "analysis/harmonic/tuner.h"

namespace kelvane {

inline constexpr int kInTuneCents = 3;

class TunerView : public QWidget {
  Q_OBJECT

 public:
  explicit TunerView(QWidget* parent = nullptr);

  // Window thread; repaints.
  void ShowReading(const TunerReading& reading);
  // "A4 +10", "E2 -5", "A4 +0", or "-" with nothing sounding.
  QString Text() const;
  // Where the needle stands for `cents` (-50..50).
  int NeedleX(int cents) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TunerReading reading_;
};

// The reading as the tuner writes it.
QString TunerText(const TunerReading& reading);

}  // namespace kelvane
