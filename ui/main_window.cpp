#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>

#include "session/int_text.h"
#include "ui/about_box.h"
#include "ui/design_scale.h"
#include "ui/devices_dialog.h"
#include "ui/hearing_panel.h"
#include "ui/icons.h"
#include "ui/midi_panel.h"
#include "ui/status_text.h"

namespace kelvane {

namespace {

constexpr int kImageSize = 16;
// The free space the status texts keep to the window's right edge, and where the harmonic
// mode's panel begins, under them.
constexpr int kStatusMargin = 8;
constexpr int kHearingTop = 88;
// PaintGraph's upper axis lies this far above the frame's bottom edge; the panel stays above it.
constexpr int kGraphUpperAxis = 208;
constexpr int kHearingGap = 4;
constexpr int kBarHeight = 25;
// The designed outer size, with the graph.
constexpr int kDesignedWidth = 329;
constexpr int kDesignedHeight = 311;
const char* const kThreeBlanks = "   ";

// Between a screen's frame rate and half of it: faster is never seen, slower looks jerky.
int CollectInterval(const QScreen* screen) {
  const double rate = screen != nullptr ? screen->refreshRate() : 60.0;
  const int interval = rate > 0 ? static_cast<int>(1000.0 / rate) : 16;
  return std::clamp(interval, 16, 33);
}

}  // namespace

QString LongHint(const QString& hint) {
  const qsizetype bar = hint.indexOf(u'|');
  return bar < 0 ? hint : hint.mid(bar + 1);
}

QString ShortHint(const QString& hint) {
  const qsizetype bar = hint.indexOf(u'|');
  return bar < 0 ? hint : hint.left(bar);
}

SpeedButton::SpeedButton(QWidget* parent, const QPixmap& up, const QPixmap& disabled,
                         const QPixmap& pressed, const QPixmap& latched)
    : QToolButton(parent), up_(up), disabled_(disabled), pressed_(pressed), latched_(latched) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setIconSize(QSize(Designed(kImageSize), Designed(kImageSize)));
  // The picture and what it does, for whoever does not read pictures.
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(this, &QToolButton::pressed, this, &SpeedButton::ShowLook);
  connect(this, &QToolButton::released, this, &SpeedButton::ShowLook);
  connect(this, &QToolButton::toggled, this, &SpeedButton::ShowLook);
  ShowLook();
}

void SpeedButton::SetHint(const QString& hint) {
  hint_ = hint;
  setToolTip(ShortHint(hint));
}

SpeedButton::Look SpeedButton::CurrentLook() const {
  if (!isEnabled()) return Look::kDisabled;
  if (isDown()) return Look::kPressed;
  if (isChecked()) return Look::kLatched;
  return Look::kUp;
}

void SpeedButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) ShowLook();
}

void SpeedButton::ShowLook() {
  QIcon icon;
  switch (CurrentLook()) {
    case Look::kUp:
      icon.addPixmap(up_);
      break;
    case Look::kPressed:
      icon.addPixmap(pressed_);
      break;
    case Look::kLatched:
      icon.addPixmap(latched_);
      break;
    case Look::kDisabled:
      break;
  }
  // The style would otherwise grey the normal picture itself.
  icon.addPixmap(disabled_, QIcon::Disabled, QIcon::Off);
  icon.addPixmap(disabled_, QIcon::Disabled, QIcon::On);
  setIcon(icon);
}

TMain::TMain(const MessageBoxes& boxes, QWidget* parent) : QWidget(parent), boxes_(boxes) {
  setObjectName(QStringLiteral("Main"));
  setWindowTitle(QStringLiteral("Kelvane"));
  setWindowIcon(AppIcon());
  QFont formFont = font();
  formFont.setPixelSize(Designed(16));
  setFont(formFont);

  SpeedPanel = new QFrame(this);
  SpeedPanel->setObjectName(QStringLiteral("SpeedPanel"));
  SpeedPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  SpeedPanel->setAutoFillBackground(true);
  SpeedPanel->setFocusPolicy(Qt::StrongFocus);

  auto makeButton = [this](const char* name, const QPixmap& picture, const char* hint,
                           const char* label) {
    auto* button = new SpeedButton(SpeedPanel, picture, DisabledLook(picture), picture, picture);
    button->setObjectName(QString::fromLatin1(name));
    button->SetHint(QString::fromLatin1(hint));
    button->setText(QString::fromLatin1(label));
    button->installEventFilter(this);
    return button;
  };
  const int image = Designed(kImageSize);
  ExitBtn = makeButton("ExitBtn", ExitImage(image), "Exit|", "Exit");

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setAutoFillBackground(true);
  QFont barFont = StatusBar->font();
  barFont.setPixelSize(Designed(15));
  StatusBar->setFont(barFont);
  QPalette barPalette = StatusBar->palette();
  barPalette.setColor(QPalette::WindowText, Qt::black);
  StatusBar->setPalette(barPalette);

  SpeedButton1 = new SpeedButton(SpeedPanel, StartImage(image), StartDisabledImage(image),
                                 StartPressedImage(image), StopImage(image));
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setCheckable(true);
  SpeedButton1->SetHint(QStringLiteral("Start"));
  SpeedButton1->setText(QStringLiteral("Start"));
  SpeedButton1->installEventFilter(this);

  auto makeStatic = [this](const char* name, int left, int top) {
    auto* label = new QLabel(QString::fromLatin1(kThreeBlanks), this);
    label->setObjectName(QString::fromLatin1(name));
    label->setAutoFillBackground(true);
    label->setMinimumSize(Designed(16), Designed(24));
    label->move(Designed(left), Designed(top));
    label->adjustSize();
    return label;
  };
  st1 = makeStatic("st1", 38, 40);
  st2 = makeStatic("st2", 36, 60);

  SpeedButton2 = makeButton("SpeedButton2", SettingsImage(image), "Settings", "Settings");
  SpeedButton3 = makeButton("SpeedButton3", AboutImage(image), "About", "About");

  connect(SpeedButton1, &QToolButton::clicked, this, &TMain::Start1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TMain::wDevicesItemClick);
  connect(SpeedButton3, &QToolButton::clicked, this, &TMain::About1Click);
  connect(ExitBtn, &QToolButton::clicked, this, &TMain::ExitItemClick);

  hearing_ = new HearingPanel(this);
  // Opaque, so that the graph painted under it cannot show through.
  hearing_->setAutoFillBackground(true);
  hearing_->hide();
  delay_ = new QLabel(StatusBar);
  delay_->setObjectName(QStringLiteral("DelayLabel"));
  // Room for the longest delay from the start: a status bar shown before the first text would
  // otherwise keep the label as narrow as its first letter.
  delay_->setMinimumWidth(StatusTextWidth(delay_, DelayText(888.0F)));
  StatusBar->addPermanentWidget(delay_);
  delay_->hide();
  midi_ = new MidiPanel(this);

  collector_ = new QTimer(this);
  collector_->setTimerType(Qt::PreciseTimer);
  connect(collector_, &QTimer::timeout, this, &TMain::CollectFromAnalysis);

  LayOutButtons();
  resize(Designed(kDesignedWidth), Designed(kDesignedHeight));
  move(Designed(240), Designed(3));
  PlaceMidiPanel();
  // The graph starts off: the window holds its controls and texts, no more.
  FitHeight();
}

TMain::~TMain() {
  FormDestroy();
}

void TMain::FormDestroy() {
  collector_->stop();
}

void TMain::Attach(Session* session, TwDevices* devices) {
  session_ = session;
  devices_ = devices;
  midi_->SetOutput(session != nullptr ? &session->Devices().Midi() : nullptr);
}

void TMain::Detach() {
  midi_->SetOutput(nullptr);
  session_ = nullptr;
  devices_ = nullptr;
}

void TMain::FormActivate() {
  if (session_ != nullptr) session_->Run().ZeroMagnitudes();
}

bool TMain::Running() const {
  return session_ != nullptr && session_->Run().Running();
}

void TMain::Start1Click() {
  if (session_ == nullptr) return;
  // What the dialog's Ok took last: nothing is read from its controls here.
  if (!Running()) midi_->ClearMonitor();
  session_->Run().Start1Click();
  if (Running()) {
    ShowHearing(session_->Run().Harmonic());
    collector_->start(CollectInterval(screen()));
    midi_->SetRunning(session_->Devices().Port().mOutGetOpen(),
                      session_->Devices().CurrentSettings().recordFolder);
  } else {
    EndRunDisplay();
  }
}

void TMain::Stop1Click() {
  if (session_ == nullptr) return;
  session_->Run().Stop1Click();
  if (!Running()) EndRunDisplay();
}

void TMain::EndRunDisplay() {
  // After the run's last messages: a take ends with them.
  midi_->SetRunning(false);
  collector_->stop();
  CollectFromAnalysis();
  curves_.Discard();
  hearing_->Clear();
  delay_->clear();
  if (graph_.curve) {
    graph_.curve = false;
    update();
  }
}

void TMain::ExitItemClick() {
  Stop1Click();
  close();
}

void TMain::About1Click() {
  if (about_ != nullptr) about_->exec();
}

void TMain::wDevicesItemClick() {
  Stop1Click();
  if (devices_ == nullptr) return;
  devices_->show();
  devices_->raise();
  devices_->activateWindow();
}

void TMain::ShowHint(const QString& hint) {
  if (hint.isEmpty()) {
    StatusBar->clearMessage();
  } else {
    StatusBar->showMessage(hint);
  }
}

void TMain::SetGraphSwitch(bool on) {
  const bool was = graphOn_.exchange(on);
  // Unticked, the graph shows no curve; ticked again, the next block brings one.
  if (!on && graph_.curve) {
    graph_.curve = false;
    update();
  }
  if (was != on) FitHeight();
}

int TMain::ContentBottom() const {
  return midi_->geometry().bottom() + 1 + Designed(kStatusMargin) + Designed(kBarHeight);
}

void TMain::PlaceMidiPanel() {
  const QWidget* lowest = hearing_->isVisible() ? static_cast<const QWidget*>(hearing_) : st2;
  const int margin = Designed(4);
  midi_->setGeometry(margin, lowest->geometry().bottom() + 1 + Designed(kHearingGap),
                     width() - 2 * margin, MidiPanel::PanelHeight());
}

void TMain::FitHeight() {
  setMinimumHeight(ContentBottom());
  // With the graph, the designed size and the panel's growth; without, no more than what the
  // window holds, so that no empty area stays where the graph would be.
  if (graphOn_.load()) {
    const int frame = std::max(0, frameGeometry().height() - height());
    resize(width(),
           std::max(ContentBottom(), Designed(kDesignedHeight) - frame +
                                         (hearing_->isVisible() ? hearingGrowth_ : 0) +
                                         MidiPanel::PanelHeight() + Designed(kHearingGap)));
  } else {
    resize(width(), ContentBottom());
  }
}

void TMain::LayOutButtons() {
  int left = Designed(4);
  for (SpeedButton* button : {SpeedButton1, SpeedButton2, SpeedButton3, ExitBtn}) {
    const int w = std::max(Designed(32), button->sizeHint().width());
    button->setGeometry(left, Designed(4), w, Designed(32));
    left += w + Designed(4);
  }
  setMinimumWidth(left);
}

void TMain::SetSt1(const QString& text) {
  SetStatusText(st1, text);
}

void TMain::SetStatusText(QLabel* label, const QString& text) {
  // The window grows to the text as far as the screen allows; beyond, the text is elided and
  // the whole of it is the tooltip.
  FitStatusText(label, text, width() - label->x() - Designed(kStatusMargin));
  // Resizing fits both texts anew.
  const int wanted = StatusTextsWidth();
  if (wanted > width()) resize(wanted, height());
}

int TMain::StatusTextsWidth() const {
  int wanted = 0;
  for (const QLabel* label : {st1, st2}) {
    wanted = std::max(wanted, label->x() + StatusTextWidth(label, WholeStatusText(label)) +
                                  Designed(kStatusMargin));
  }
  const QScreen* where = screen();
  if (where == nullptr) return wanted;
  const int frame = std::max(0, frameGeometry().width() - width());
  return std::min(wanted, where->availableGeometry().width() - frame);
}

void TMain::ShowHearing(bool on) {
  if (on == hearing_->isVisible()) return;
  hearing_->setVisible(on);
  delay_->setVisible(on);
  if (on) {
    // With the graph, the window grows until the graph's area begins under the panel.
    const int panelBottom =
        Designed(kHearingTop) + HearingPanel::PanelHeight() + Designed(kHearingGap);
    const int graphTop = Designed(kDesignedHeight) - kGraphUpperAxis;
    hearingGrowth_ = std::max(HearingPanel::PanelHeight(), panelBottom - graphTop);
  }
  PlaceMidiPanel();
  FitHeight();
}

void TMain::ShowHeard(const HeardState& state) {
  heard_.Post(state);
}

void TMain::SetRunButton(bool down, const char* hint) {
  SpeedButton1->setChecked(down);
  SpeedButton1->SetHint(QString::fromLatin1(hint));
  SpeedButton1->setText(QString::fromLatin1(hint));
  LayOutButtons();
  if (SpeedButton1->underMouse()) ShowHint(LongHint(SpeedButton1->Hint()));
}

bool TMain::GraphEnabled() {
  return graphOn_.load();
}

void TMain::GraphStarted(int32_t bins, int32_t semitones) {
  graph_.axes = true;
  graph_.axesBins = bins;
  graph_.axesSemitones = semitones;
  graph_.graphStep = GraphStepFor(frameGeometry().width(), bins);
  update();
}

void TMain::GraphStopped() {
  curves_.Discard();
  if (graph_.curve) {
    graph_.curve = false;
    update();
  }
}

void TMain::SetLostBlocks(int32_t count) {
  lostBlocks_.store(count, std::memory_order_relaxed);
  lostPending_.store(true, std::memory_order_release);
}

void TMain::ShowCurve(const uint16_t* magnitudes, int32_t binCount) {
  curves_.Post(magnitudes, binCount);
}

void TMain::StopWithMessage(const char* message) {
  const QString text = QString::fromUtf8(message);
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        Stop1Click();
        boxes_.Show(this, {QMessageBox::Critical, windowTitle(), text,
                           QMessageBox::Ok | QMessageBox::Cancel});
      },
      Qt::QueuedConnection);
}

void TMain::ReportFailure(const char* what) {
  // Never waits: while the window is reading the last report, this one is dropped.
  std::unique_lock<std::mutex> lock(failureLock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::strncpy(failureText_, what, sizeof failureText_ - 1);
  failureText_[sizeof failureText_ - 1] = '\0';
  failurePending_.store(true, std::memory_order_release);
}

void TMain::CollectFromAnalysis() {
  if (lostPending_.exchange(false, std::memory_order_acquire)) {
    SetStatusText(
        st2, QStringLiteral("Lost Samples  = %1").arg(lostBlocks_.load(std::memory_order_relaxed)));
  }
  if (failurePending_.exchange(false, std::memory_order_acquire)) {
    QString text;
    {
      std::lock_guard<std::mutex> lock(failureLock_);
      text = QString::fromUtf8(failureText_);
    }
    SetSt1(QStringLiteral("Analysis failed: ") + text);
  }
  // A capture that ended by itself (the device went away, an input file ran out) ends the
  // run as Stop would, so that the notes still sounding are silenced.
  if (Running() && !session_->Devices().Capture().wInGetOpen()) {
    Stop1Click();
    return;
  }
  // So does a MIDI output whose server went away: nothing sent would arrive any more.
  if (Running() && session_->Devices().Midi().Lost()) {
    Stop1Click();
    SetSt1(QStringLiteral("MIDI output lost: its JACK server shut down."));
    return;
  }
  HeardState heard;
  if (heard_.Take(&heard) && hearing_->isVisible()) {
    hearing_->ShowState(heard);
    delay_->setText(DelayText(heard.delayMs));
    delay_->setToolTip(DelayParts(heard));
  }
  // A curve that arrives after the switch went off or the run ended is not shown.
  if (curves_.Take(&graph_) && Running() && graphOn_.load()) {
    graph_.curve = true;
    update();
  }
}

bool TMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    SpeedPanel->setFocus();
  }
  if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) FitOuterSize();
  return QWidget::event(event);
}

void TMain::FitOuterSize() {
  // The design gives the outer size, frame included; the frame is known only once a window
  // manager has decorated the window.
  if (outerFitted_) return;
  const QSize frame = frameGeometry().size() - size();
  if (frame.width() <= 0 && frame.height() <= 0) return;
  outerFitted_ = true;
  const int width = Designed(kDesignedWidth) - frame.width();
  resize(std::max({width, StatusTextsWidth(), minimumWidth()}), height());
  FitHeight();
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
  if (auto* button = qobject_cast<SpeedButton*>(watched)) {
    if (event->type() == QEvent::Enter) ShowHint(LongHint(button->Hint()));
    if (event->type() == QEvent::Leave) ShowHint(QString());
  }
  return QWidget::eventFilter(watched, event);
}

void TMain::paintEvent(QPaintEvent*) {
  // Switched off, the graph has no area of its own to be drawn in.
  if (!graphOn_.load()) return;
  QPainter painter(this);
  const QRect outer = frameGeometry();
  PaintGraph(painter, outer.width(), outer.height(), graph_);
}

void TMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SpeedPanel->setGeometry(0, 0, width(), Designed(38));
  // The graph spans the window's width, as it does at the start of a run.
  if (graph_.axes) graph_.graphStep = GraphStepFor(frameGeometry().width(), graph_.axesBins);
  const int barHeight = Designed(kBarHeight);
  StatusBar->setGeometry(0, height() - barHeight, width(), barHeight);
  const int margin = Designed(4);
  hearing_->setGeometry(margin, Designed(kHearingTop), width() - 2 * margin,
                        HearingPanel::PanelHeight());
  for (QLabel* label : {st1, st2}) {
    FitStatusText(label, WholeStatusText(label), width() - label->x() - Designed(kStatusMargin));
  }
  PlaceMidiPanel();
}

void TMain::closeEvent(QCloseEvent* event) {
  // Closing from the frame ends the program: the run must stop first, as Exit does.
  Stop1Click();
  event->accept();
  emit closed();
}

}  // namespace kelvane
