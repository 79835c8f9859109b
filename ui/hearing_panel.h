// What the window shows of a harmonic run: the note strip on top, the input level meter and
// the tuner beneath it. It shows the snapshots the window takes from the run's mailbox; it
// keeps no state of its own beyond the last one.
#pragma once

#include <QString>
#include <QWidget>

#include "analysis/harmonic/heard_state.h"

namespace kelvane {

class LevelMeter;
class LevelScale;
class NoteStrip;
class TunerView;

class HearingPanel : public QWidget {
  Q_OBJECT

 public:
  explicit HearingPanel(QWidget* parent = nullptr);

  // Window thread.
  void ShowState(const HeardState& state);
  // The run ended: no notes, no reading, a silent meter.
  void Clear();

  NoteStrip* Strip() const { return strip_; }
  LevelMeter* Meter() const { return meter_; }
  TunerView* Tuning() const { return tuner_; }

  // The height the panel takes in the window, in pixels.
  static int PanelHeight();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  NoteStrip* strip_;
  LevelMeter* meter_;
  LevelScale* scale_;
  TunerView* tuner_;
  Decibels gate_ = kDefaultGate;
  int octaveShift_ = 0;
};

// The status bar's text for the delay from a pluck to its Note On: "Delay 45 ms".
QString DelayText(float milliseconds);
// What the delay is made of, for its tooltip.
QString DelayParts(const HeardState& state);

}  // namespace kelvane
