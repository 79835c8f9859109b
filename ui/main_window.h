// The main window: the latching Start/Stop button, Settings, About and Exit, the status texts,
// the MIDI strip under them (ui/midi_panel.h), the status bar with the hint under the pointer,
// and the spectrum graph in the free area.
//
// The analysis thread reaches the window only through AnalysisHost. Its per-block calls store
// into fixed state (atomics and the curve mailbox); a timer at screen rate, running only during
// a run, picks that state up and repaints. The rare stop-with-message is queued as an event.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "analysis/classic/analysis_thread.h"
#include "analysis/harmonic/heard_state.h"
#include "analysis/latest_mailbox.h"
#include "session/run_control.h"
#include "session/session.h"
#include "ui/dialog_owner.h"
#include "ui/message_boxes.h"
#include "ui/spectrum_graph.h"

class QFrame;
class QLabel;
class QStatusBar;
class QTimer;

namespace kelvane {

class TwDevices;
class TAboutBox;
class HearingPanel;
class MidiPanel;

// The text after the first '|', or the whole hint when it has none: what the status bar shows.
QString LongHint(const QString& hint);
// The text before the first '|': the tooltip.
QString ShortHint(const QString& hint);

// A flat button with a picture per look: up, disabled, being pressed and latched down.
class SpeedButton : public QToolButton {
  Q_OBJECT

 public:
  enum class Look { kUp, kDisabled, kPressed, kLatched };

  SpeedButton(QWidget* parent, const QPixmap& up, const QPixmap& disabled, const QPixmap& pressed,
              const QPixmap& latched);

  // The full hint, "short|long"; the tooltip shows the short part.
  void SetHint(const QString& hint);
  QString Hint() const { return hint_; }
  Look CurrentLook() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ShowLook();

  QPixmap up_, disabled_, pressed_, latched_;
  QString hint_;
};

class TMain : public QWidget, public RunView, public AnalysisHost, public DialogOwner {
  Q_OBJECT

 public:
  // Creates the controls.
  // Its message boxes go to `boxes`, which outlives it.
  explicit TMain(const MessageBoxes& boxes, QWidget* parent = nullptr);
  // Stops the timer that collects from the analysis (FormDestroy).
  ~TMain() override;

  // The session this window drives and the settings dialog, both made after this window, and
  // the About box. Detach before either goes; from then on nothing can start a run.
  void Attach(Session* session, TwDevices* devices);
  void Detach();
  void SetAboutBox(TAboutBox* about) { about_ = about; }

  void FormActivate();
  void FormDestroy();
  void Start1Click();
  void Stop1Click() override;
  void ExitItemClick();
  void About1Click();
  void wDevicesItemClick();
  void ShowHint(const QString& hint);

  bool Running() const override;
  const GraphState& Graph() const { return graph_; }
  // The check box of the dialog, mirrored for the analysis thread.
  void SetGraphSwitch(bool on) override;
  // Window thread: sets st1 and lets it grow to fit.
  void SetSt1(const QString& text) override;

  // DialogOwner
  QWidget* OwnerWidget() override { return this; }

  // RunView
  void SetRunButton(bool down, const char* hint) override;
  bool GraphEnabled() override;
  void GraphStarted(int32_t bins, int32_t semitones) override;
  void GraphStopped() override;
  // The harmonic run's thread: into the mailbox the timer empties.
  void ShowHeard(const HeardState& state) override;

  // What the harmonic mode shows: the notes, level and tuner under the status texts, the delay
  // in the status bar. Hidden in the classic mode.
  HearingPanel* Hearing() const { return hearing_; }
  QLabel* DelayLabel() const { return delay_; }
  // The MIDI strip under them: activity light, monitor, Panic and Record.
  MidiPanel* Midi() const { return midi_; }

  // AnalysisHost (analysis thread)
  void SetLostBlocks(int32_t count) override;
  void ShowCurve(const uint16_t* magnitudes, int32_t binCount) override;
  void StopWithMessage(const char* message) override;
  void ReportFailure(const char* what) override;

  QFrame* SpeedPanel;
  SpeedButton* ExitBtn;
  QStatusBar* StatusBar;
  SpeedButton* SpeedButton1;
  QLabel* st1;
  QLabel* st2;
  SpeedButton* SpeedButton2;
  SpeedButton* SpeedButton3;

 signals:
  // The window was closed; the program ends.
  void closed();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Takes what the analysis thread left since the last turn and repaints when it changed.
  void CollectFromAnalysis();
  // After a run ended or failed to begin: the last count, no curve, the timer stopped.
  void EndRunDisplay();
  void SetStatusText(QLabel* label, const QString& text);
  // The window's width that shows both status texts whole, within the screen.
  int StatusTextsWidth() const;
  void FitOuterSize();
  // Shows or hides the harmonic mode's panel, growing or shrinking the window by its height.
  void ShowHearing(bool on);
  // Where the window's content ends: the status texts or the panel, then the status bar.
  int ContentBottom() const;
  // The window's height for the graph switch and the panel.
  void FitHeight();
  // The buttons side by side, each as wide as its picture and label need.
  void LayOutButtons();
  // The MIDI strip under the lowest of the texts and the panel.
  void PlaceMidiPanel();

  const MessageBoxes& boxes_;
  Session* session_ = nullptr;
  TwDevices* devices_ = nullptr;
  TAboutBox* about_ = nullptr;
  QTimer* collector_ = nullptr;
  GraphState graph_;
  bool shown_ = false;
  bool outerFitted_ = false;

  // Written by the analysis thread, read by the timer.
  std::atomic<bool> graphOn_{false};
  std::atomic<int32_t> lostBlocks_{0};
  std::atomic<bool> lostPending_{false};
  CurveMailbox curves_;
  std::mutex failureLock_;  // the analysis thread only ever tries it
  char failureText_[160] = {};
  std::atomic<bool> failurePending_{false};
  HearingPanel* hearing_ = nullptr;
  int hearingGrowth_ = 0;  // what the window grew by for the panel
  QLabel* delay_ = nullptr;
  MidiPanel* midi_ = nullptr;
  LatestMailbox<HeardState> heard_;
};

}  // namespace kelvane
