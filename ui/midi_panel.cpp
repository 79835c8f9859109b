/*
 * Drives a MIDI output from a row of controls and polls its log of sent messages into a light and
 * a text monitor. SetOutput supplies the output and starts the polling timer, and SetRunning then
 * opens Panic and Record for the length of a run. A take is owned here while the output holds only
 * a plain pointer to it as its tap, so the paths that finish a take go through EndTake, which
 * removes the tap first. The count in seen_ separates messages already shown from new ones.
 */
#include "ui/midi_panel.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "session/midi_output.h"
#include "session/midi_text.h"
#include "session/take_recorder.h"
#include "ui/design_scale.h"
#include "ui/status_text.h"

namespace kelvane {

namespace {

constexpr int kRowHeight = 26;
constexpr int kLightSize = 12;
constexpr int kGap = 4;
constexpr int kMonitorFont = 12;
constexpr int kLineHeight = 15;
// Often enough that a message lights the light for a glance, seldom enough to cost nothing.
constexpr int kLookInterval = 100;

const char* const kLightOff = "background: #1e3a1e; border: 1px solid #555; border-radius: %1px;";
const char* const kLightLit = "background: #3f3; border: 1px solid #555; border-radius: %1px;";

}  // namespace

// The button row, a gap, the monitor's lines and a closing gap: 26 + 4 + 8 * 15 + 4 = 154 design
// units, scaled as one sum.
int MidiPanel::PanelHeight() {
  return Designed(kRowHeight + kGap + kLines * kLineHeight + kGap);
}

MidiPanel::MidiPanel(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("MidiPanel"));
  Light = new QLabel(this);
  Light->setObjectName(QStringLiteral("MidiLight"));
  Light->setToolTip(QStringLiteral("Lit while MIDI messages go out"));
  PanicButton = new QPushButton(QStringLiteral("Panic"), this);
  PanicButton->setObjectName(QStringLiteral("PanicButton"));
  PanicButton->setToolTip(
      QStringLiteral("All notes off on every channel now; the run goes on (All Notes Off, All "
                     "Sound Off and a centred Pitch Bend on channels 1 to 16)"));
  PanicButton->setFocusPolicy(Qt::NoFocus);
  RecordButton = new QPushButton(QStringLiteral("Record"), this);
  RecordButton->setObjectName(QStringLiteral("RecordButton"));
  RecordButton->setCheckable(true);
  RecordButton->setToolTip(
      QStringLiteral("Writes what is played to a MIDI file named by its date and time, in the "
                     "folder the settings name; latched while a take is recorded, press again "
                     "to end it"));
  RecordButton->setFocusPolicy(Qt::NoFocus);
  TakeText = new QLabel(this);
  TakeText->setObjectName(QStringLiteral("TakeText"));
  TakeText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Monitor = new QLabel(this);
  Monitor->setObjectName(QStringLiteral("MidiMonitor"));
  Monitor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Fixed to plain text, so that the label never tries to read a message as rich text.
  Monitor->setTextFormat(Qt::PlainText);
  Monitor->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  Monitor->setToolTip(QStringLiteral("The MIDI messages sent last, the latest at the bottom"));
  QFont small = Monitor->font();
  small.setPixelSize(Designed(kMonitorFont));
  Monitor->setFont(small);
  TakeText->setFont(small);
  ShowLight(false);
  SetRunning(false);

  connect(PanicButton, &QPushButton::clicked, this, &MidiPanel::PanicClick);
  connect(RecordButton, &QPushButton::clicked, this, &MidiPanel::RecordClick);
  connect(timer_, &QTimer::timeout, this, &MidiPanel::Look);
}

// The take ends while the child widgets still exist, since EndTake writes to the button and the
// label. An output that is still tapped must be alive here too.
MidiPanel::~MidiPanel() {
  EndTake();
}

void MidiPanel::SetOutput(MidiOutput* output) {
  if (output == output_) return;
  // Must come before output_ changes: EndTake removes the tap through output_, and the old output
  // would otherwise keep a pointer to a destroyed take.
  EndTake();
  output_ = output;
  // Starts from the new output's present count, so that messages it sent earlier do not light the
  // light at the first look.
  seen_ = output_ != nullptr ? output_->Sent().Count() : 0;
  Monitor->clear();
  ShowLight(false);
  if (output_ != nullptr) {
    timer_->start(kLookInterval);
  } else {
    timer_->stop();
    SetRunning(false);
  }
}

void MidiPanel::SetRunning(bool running, const std::string& recordFolder) {
  // Keeps the rule that running_ implies an output, which lets PanicClick and RecordClick use
  // output_ without a null test.
  running_ = running && output_ != nullptr;
  folder_ = recordFolder;
  if (!running_) EndTake();
  PanicButton->setEnabled(running_);
  RecordButton->setEnabled(running_);
}

void MidiPanel::ClearMonitor() {
  // What was sent so far belongs to the last run, which sent all of it before it ended.
  if (output_ != nullptr) seen_ = output_->Sent().Count();
  Monitor->clear();
  ShowLight(false);
}

void MidiPanel::PanicClick() {
  if (running_) output_->Panic();
}

void MidiPanel::RecordClick() {
  if (take_) {
    EndTake();
    return;
  }
  if (!running_) {
    // A checkable button has already toggled itself when clicked arrives, so a refused start has
    // to unlatch it again. The same holds when Begin fails below.
    RecordButton->setChecked(false);
    return;
  }
  std::string error;
  take_ = TakeRecorder::Begin(RecordFolder(folder_), &error);
  if (!take_) {
    RecordButton->setChecked(false);
    takeResult_ = QStringLiteral("No take: ") + QString::fromStdString(error);
    ShowTakeText(takeResult_);
    return;
  }
  // The tap is set only once the take exists. From here the output's thread may write to it, so
  // take_ must not be reset without clearing the tap first.
  output_->SetTap(take_.get());
  RecordButton->setChecked(true);
  ShowTakeText(QStringLiteral("Recording a take"));
}

// Does nothing without a take, so callers need not ask first. The outcome is kept in takeResult_
// with the full path or the error, whether or not the file could be written.
void MidiPanel::EndTake() {
  if (!take_) return;
  // The output's thread lets go of the take before its file is finished here.
  if (output_ != nullptr) output_->SetTap(nullptr);
  std::string result;
  const bool written = take_->End(&result);
  take_.reset();
  takeResult_ =
      written ? QStringLiteral("Take kept: ") + QString::fromStdString(result)
              : QStringLiteral("The take could not be written: ") + QString::fromStdString(result);
  RecordButton->setChecked(false);
  // The file's name; the whole path is the tooltip.
  ShowTakeText(written ? QStringLiteral("Take kept: ") +
                             QFileInfo(QString::fromStdString(result)).fileName()
                       : takeResult_);
  TakeText->setToolTip(takeResult_);
}

void MidiPanel::Look() {
  if (output_ == nullptr) return;
  const SentLog& log = output_->Sent();
  const uint64_t count = log.Count();
  // Lit if anything was sent since the previous look. With seen_ at 10 and a count of 13 the light
  // goes on and the monitor is rewritten; if the next look still finds 13, the light goes off and
  // the text stays.
  ShowLight(count != seen_);
  if (count == seen_) return;
  seen_ = count;
  uint32_t latest[kLines];
  // The count was read before this copy, so a message arriving in between may already be shown
  // here and is still counted as new at the next look. That costs one more refresh, while the
  // opposite order could miss it.
  const std::size_t taken = log.Latest(latest, kLines);
  QStringList lines;
  for (std::size_t i = 0; i < taken; ++i) {
    lines << QString::fromStdString(MidiMessageText(latest[i]));
  }
  Monitor->setText(lines.join(u'\n'));
}

void MidiPanel::ShowLight(bool on) {
  // A style sheet set again restyles the light: only a change is worth that.
  if (on == lightOn_ && !Light->styleSheet().isEmpty()) return;
  lightOn_ = on;
  // A radius of half the side turns the square label into a round light.
  Light->setStyleSheet(
      QString::fromLatin1(on ? kLightLit : kLightOff).arg(Designed(kLightSize) / 2));
}

void MidiPanel::ShowTakeText(const QString& text) {
  FitStatusText(TakeText, text, std::max(0, width() - TakeText->x()));
  TakeText->setGeometry(TakeText->x(), 0, TakeText->width(), Designed(kRowHeight));
}

void MidiPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int row = Designed(kRowHeight);
  const int light = Designed(kLightSize);
  Light->setGeometry(0, (row - light) / 2, light, light);
  int left = light + Designed(2 * kGap);
  for (QPushButton* button : {PanicButton, RecordButton}) {
    const int w = std::max(button->sizeHint().width(), Designed(60));
    button->setGeometry(left, 0, w, row);
    left += w + Designed(kGap);
  }
  TakeText->setGeometry(left, 0, std::max(0, width() - left), row);
  // Fitted again from the whole text, not from what the label shows now, so that a wider strip can
  // bring back what a narrow one cut off.
  ShowTakeText(WholeStatusText(TakeText));
  const int top = row + Designed(kGap);
  Monitor->setGeometry(0, top, width(), height() - top);
}

}  // namespace kelvane
