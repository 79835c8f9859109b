#include "ui/hearing_panel.h"

#include <cmath>

#include "ui/level_meter.h"
#include "ui/note_strip.h"
#include "ui/tuner_view.h"
#include "ui/windows_app.h"

namespace kelvane {

namespace {

constexpr int kStripHeight = 44;
constexpr int kGap = 4;
constexpr int kLowerHeight = 40;
constexpr int kMeterHeight = 16;
constexpr int kTunerWidth = 110;

}  // namespace

int HearingPanel::PanelHeight() {
  return Designed(kStripHeight + kGap + kLowerHeight);
}

HearingPanel::HearingPanel(QWidget* parent)
    : QWidget(parent),
      strip_(new NoteStrip(this)),
      meter_(new LevelMeter(this)),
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
  meter_->setGeometry(0, lowerTop + (lowerHeight - meterHeight) / 2,
                      width() - tunerWidth - Designed(kGap), meterHeight);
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
  if (!std::isfinite(milliseconds) || milliseconds < 0) return QString();
  return QStringLiteral("Delay %1 ms").arg(std::lround(milliseconds));
}

}  // namespace kelvane
