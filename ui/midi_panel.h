// The window's MIDI strip: an activity light and a small monitor of the messages sent last,
// Panic, and Record, which writes each take to a MIDI file of its own.
//
// Everything here goes through the MIDI output's own ways in (session/midi_output.h): Panic is
// a request its thread acts on, the monitor reads its lock-free log on a timer, and a take is a
// tap its thread feeds. So nothing here waits on the analysis, and the analysis never waits on
// the window or the disk.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace kelvane {

class MidiOutput;
class TakeRecorder;

class MidiPanel : public QWidget {
  Q_OBJECT

 public:
  // The messages the monitor shows.
  static constexpr int kLines = 8;

  explicit MidiPanel(QWidget* parent = nullptr);
  // Ends a take still being recorded.
  ~MidiPanel() override;

  // The output shown and driven; null for none. It outlives its use here: a take being recorded
  // ends before another output (or none) takes its place.
  void SetOutput(MidiOutput* output);
  // A run that sends began (true), or the run ended or sends nothing (false). Panic and Record
  // work only during one; its end ends the take, after the run's last messages.
  // `recordFolder` is the setting (empty for the default).
  void SetRunning(bool running, const std::string& recordFolder = {});

  // A new run shows only its own messages; the last run's stay until then.
  void ClearMonitor();

  void PanicClick();
  // Begins a take, or ends the one being recorded.
  void RecordClick();
  bool Recording() const { return take_ != nullptr; }
  // Where the last take went, or why it was not written; empty before the first.
  const QString& TakeResult() const { return takeResult_; }

  // Looks at what was sent since the last look: the light and the monitor. The timer calls it.
  void Look();
  bool LightOn() const { return lightOn_; }

  // The height the strip takes in the window, in pixels.
  static int PanelHeight();

  QLabel* Light;
  QPushButton* PanicButton;
  QPushButton* RecordButton;
  QLabel* TakeText;
  QLabel* Monitor;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EndTake();
  void ShowLight(bool on);
  void ShowTakeText(const QString& text);

  MidiOutput* output_ = nullptr;
  std::unique_ptr<TakeRecorder> take_;
  QTimer* timer_;
  uint64_t seen_ = 0;  // messages sent at the last look
  bool lightOn_ = false;
  bool running_ = false;
  std::string folder_;
  QString takeResult_;
};

}  // namespace kelvane
