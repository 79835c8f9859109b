#include "app/live/headless.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/classic/analysis_thread.h"
#include "analysis/classic/tracker.h"
#include "app/file_rules.h"
#include "app/live/device_choice.h"
#include "app/live/signal_watch.h"
#include "devices/audio/audio_file.h"
#include "devices/audio/file_wave_in.h"
#include "devices/midi/midi_file_out.h"
#include "devices/midi/output_file.h"
#include "session/int_text.h"
#include "session/kept_devices.h"
#include "session/session.h"

namespace kelvane {

namespace {

void Line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

class HeadlessUi : public DevicesUi {
 public:
  // The dialog's caption says nothing on a command line; the program's name does.
  void ShowError(const std::string& text, const std::string&) override {
    Line("kelvane: " + text);
    failed = true;
  }
  // The session sets its status again each time it applies the settings (at the start and
  // at every open); on a terminal the same status twice over only repeats itself.
  void SetSt1(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (text == last_) return;
    last_ = text;
    if (holding_) {
      held_.push_back(text);
    } else {
      Line(text);
    }
  }
  // While a run starts, what it reports is held back: a start that fails says why in one
  // line, one that succeeds says everything.
  void HoldLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void ReleaseLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    for (const std::string& text : held_) Line(text);
    held_.clear();
  }
  // The last line held back, as the reason for a start that failed; "" for none.
  std::string TakeReason() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    std::string reason = held_.empty() ? std::string() : held_.back();
    held_.clear();
    return reason;
  }

  bool failed = false;

 private:
  std::mutex mutex_;
  std::string last_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

// Counts what the analysis thread reports; the main loop prints it, so the analysis thread
// never blocks on the terminal.
class HeadlessHost : public AnalysisHost, public RunView {
 public:
  void SetLostBlocks(int32_t count) override {
    if (count > 0) lost.fetch_add(count, std::memory_order_relaxed);
  }
  bool GraphEnabled() override { return false; }
  void ShowCurve(const uint16_t*, int32_t) override {}
  void StopWithMessage(const char* message) override {
    Line(message);
    stopRequested.store(true);
  }
  void ReportFailure(const char* what) override { Line(std::string("Analysis failed: ") + what); }
  void SetRunButton(bool, const char*) override {}
  void GraphStarted(int32_t, int32_t) override {}
  void GraphStopped() override {}

  std::atomic<int64_t> lost{0};
  std::atomic<bool> stopRequested{false};
};

}  // namespace

int RunHeadless(const Options& options, const KeptSettings& kept) {
  // Before anything that may block: a FIFO without a writer holds the first open for good.
  SignalWatch signals;

  // Found now rather than when the run's file is written at the end.
  if (auto refusal =
          CheckLiveFiles(options.inputFile, IsMidiFilePath(options.midiOut) ? options.midiOut : "",
                         options.settings.Harmonic())) {
    Line("kelvane: " + *refusal);
    return 2;
  }
  auto jack = std::make_shared<JackLink>();
  DeviceChoice choice = ChooseDevices(options, jack);
  std::unique_ptr<WaveInDriver> waveIn = MakeWaveInDriver(choice.audioApi, options.inputFile, jack);
  std::unique_ptr<MidiOutDriver> midiOut = MakeMidiOutDriver(choice.midiApi, choice.midiFile, jack);
  if (!waveIn || !midiOut) {
    Line("kelvane: the chosen audio or MIDI system is not available");
    return 2;
  }
  // A FIFO's header is read only now: a recording it cannot play is the file's fault, said
  // before any device is opened.
  if (auto* file = dynamic_cast<FileWaveInDriver*>(waveIn.get());
      file != nullptr && file->GetNumDevs() == 0) {
    Line("kelvane: " + options.inputFile + ": " + file->Refusal());
    return 2;
  }

  HeadlessHost host;
  HeadlessUi ui;
  Session session(ui, host, host);
  WaveInDriver& input = *waveIn;
  session.UseWaveIn(std::move(waveIn));
  session.UseMidiOut(std::move(midiOut));
  WaveDevices& devices = session.Devices();
  RunControl& run = session.Run();

  devices.SetSettings(options.settings);
  if (!devices.wInInit()) return 2;
  // The tuner alone sends nothing, so it needs no MIDI output.
  const bool sends = !(options.settings.Harmonic() && options.settings.tunerOnly);
  std::vector<std::string> entries;
  if (!devices.Port().mOutDevicesInit(&entries) && sends) {
    Line("kelvane: no MIDI output device");
    return 2;
  }
  const std::vector<std::string> inputs = InputNames(input);
  const KeptDeviceChoice keptChoice =
      ChooseKeptDevices(options.inputFile.empty() ? kept.audioInput : "", inputs,
                        options.midiOut.empty() ? kept.midiOutput : "", entries);
  if (!keptChoice.gone.empty()) Line("kelvane: " + keptChoice.gone);
  Settings settings = options.settings;
  settings.audioInput = EntryChoice(inputs, keptChoice.audioInput.value_or(0));
  if (sends) {
    std::optional<int> entry =
        keptChoice.midiOutput ? keptChoice.midiOutput : ChooseMidiEntry(options.midiOut, entries);
    if (!entry) {
      Line("kelvane: no MIDI output matches '" + options.midiOut + "'");
      return 2;
    }
    settings.midiOutput = EntryChoice(entries, *entry);
    Line("MIDI output: " + entries[*entry]);
  }
  devices.SetSettings(settings);

  ui.HoldLines();
  run.Start1Click();
  if (!run.Running()) {
    run.Stop1Click();
    const std::string reason = ui.TakeReason();
    // A reason already given is the one line; a second would only repeat it.
    if (!ui.failed) Line("kelvane: " + (reason.empty() ? "the run could not start" : reason));
    return 2;
  }
  ui.ReleaseLines();
  // Only a server can leave a close waiting for good; elsewhere a stop may take its time.
  std::string lateLine;
  if (choice.audioApi == AudioApi::kJack || choice.midiApi == MidiApi::kJack) {
    lateLine = "kelvane: the JACK server did not answer; stopped without it";
  } else if (choice.audioApi == AudioApi::kPulse) {
    lateLine = "kelvane: the PulseAudio server did not answer; stopped without it";
  }
  signals.Started(lateLine);
  Line("Running; Ctrl+C stops.");

  int64_t shownLost = 0;
  bool midiLost = false;
  for (;;) {
    if (signals.WaitForStop(std::chrono::milliseconds(200))) break;
    if (signals.TakePanic()) {
      devices.Midi().Panic();
      Line("Panic: All Notes Off on every channel.");
    }
    if (host.stopRequested.load() || !devices.Capture().wInGetOpen()) break;
    if (devices.Midi().Lost()) {
      Line("kelvane: the MIDI output is gone: its JACK server shut down");
      midiLost = true;
      break;
    }
    int64_t lost = host.lost.load(std::memory_order_relaxed);
    if (lost != shownLost) {
      shownLost = lost;
      Line("Lost Samples  = " + std::to_string(lost));
    }
  }
  run.Stop1Click();
  devices.Capture().WaitClosed(std::chrono::milliseconds(2000));
  signals.Closed();
  Line("Stopped.");
  if (midiLost) return 1;
  if (auto* file = dynamic_cast<MidiFileOutDriver*>(session.CurrentMidiOut())) {
    if (!file->Written()) {
      Line("kelvane: " + file->Path() + ": " + file->Error());
      return 1;
    }
  }
  return 0;
}

int ListInputs(const Options& options) {
  auto jack = std::make_shared<JackLink>();
  DeviceChoice choice = ChooseDevices(options, jack);
  std::unique_ptr<WaveInDriver> waveIn = MakeWaveInDriver(choice.audioApi, options.inputFile, jack);
  unsigned count = waveIn ? waveIn->GetNumDevs() : 0;
  for (unsigned i = 0; i < count; ++i) {
    std::printf("%u: %s\n", i, waveIn->DeviceName(i).c_str());
  }
  if (count == 0) {
    Line("kelvane: " + (options.inputFile.empty() ? std::string("no audio input device")
                                                  : options.inputFile + ": no audio input"));
  }
  return count > 0 ? 0 : 1;
}

}  // namespace kelvane
