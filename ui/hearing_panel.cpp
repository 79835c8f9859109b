/*
 * Splits each HeardState among child widgets: notes to the strip, level and gate to the meter,
 * reading to the tuner. The children have the panel as parent, so Qt deletes them with it, and
 * resizeEvent gives them their places. The last gate and octave shift are held so that Clear can
 * blank the display without losing them. The free functions word the delay figures for the main
 * window's status bar.
 */
#include "ui/hearing_panel.h"

#include <algorithm>
#include <cmath>

#include "ui/design_scale.h"
#include "ui/level_meter.h"
#include "ui/note_strip.h"
#include "ui/tuner_view.h"

namespace kelvane {

namespace {

constexpr int kStripHeight = 44;
constexpr int kGap = 4;
constexpr int kLowerHeight = 56;
constexpr int kMeterHeight = 16;
constexpr int kScaleHeight = 13;
constexpr int kTunerWidth = 150;

}  // namespace

int HearingPanel::PanelHeight() {
  return Designed(kStripHeight + kGap + kLowerHeight);
}

HearingPanel::HearingPanel(QWidget* parent)
    : QWidget(parent),
      strip_(new NoteStrip(this)),
      meter_(new LevelMeter(this)),
      scale_(new LevelScale(this)),
      tuner_(new TunerView(this)) {
  setObjectName(QStringLiteral("HearingPanel"));
}

void HearingPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int stripHeight = Designed(kStripHeight);
  const int lowerTop = stripHeight + Designed(kGap);
  const int lowerHeight = height() - lowerTop;
  const int tunerWidth = Designed(kTunerWidth);
  strip_->setGeometry(0, 0, width(), stripHeight);
  const int meterHeight = Designed(kMeterHeight);
  const int scaleHeight = Designed(kScaleHeight);
  // Centres meter and scale as one block: in design units 56 - 16 - 13 leaves 27, so 13 above. The
  // max keeps the meter from rising into the strip when the panel is too short.
  const int meterTop = lowerTop + std::max(0, (lowerHeight - meterHeight - scaleHeight) / 2);
  const int meterWidth = width() - tunerWidth - Designed(kGap);
  meter_->setGeometry(0, meterTop, meterWidth, meterHeight);
  scale_->setGeometry(0, meterTop + meterHeight, meterWidth, scaleHeight);
  tuner_->setGeometry(width() - tunerWidth, lowerTop, tunerWidth, lowerHeight);
}

void HearingPanel::ShowState(const HeardState& state) {
  gate_ = state.gate;
  octaveShift_ = state.octaveShift;
  strip_->ShowNotes(state.notes, state.octaveShift);
  meter_->ShowLevel(state.level, state.gate);
  tuner_->ShowReading(state.tuner);
}

void HearingPanel::Clear() {
  strip_->ShowNotes({}, octaveShift_);
  meter_->ShowLevel({}, gate_);
  tuner_->ShowReading({});
}

QString DelayText(float milliseconds) {
  // NaN, infinite and negative delays give an empty text; 44.6 gives "Delay 45 ms".
  if (!std::isfinite(milliseconds) || milliseconds < 0) return QString();
  return QStringLiteral("Delay %1 ms").arg(std::lround(milliseconds));
}

QString DelayParts(const HeardState& state) {
  auto ms = [](float value) {
    // A part that is not finite reads 0, since lround has no defined result for it.
    return QString::number(std::isfinite(value) ? std::lround(value) : 0);
  };
  return QStringLiteral(
             "From a pluck to its Note On: the audio device's buffer %1 ms, the analysis' "
             "decision %2 ms (its median on recorded guitar) and its time per hop %3 ms")
      .arg(ms(state.bufferMs), ms(state.decisionMs), ms(state.analysisMs));
}

}  // namespace kelvane
