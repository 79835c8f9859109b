// The session's device side: applying the settings, the wave input capture and the MIDI output,
// whose thread (session/midi_output.h) is where both analyses send their messages. What it tells
// the user goes through DevicesUi, which the settings dialog and headless mode implement and tests
// replace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/classic/handoff.h"
#include "devices/contract/midi_out_driver.h"
#include "devices/contract/sample_consumer.h"
#include "devices/contract/wave_format.h"
#include "devices/contract/wave_in_driver.h"
#include "session/midi_output.h"
#include "session/settings.h"

namespace kelvane {

class ClassicCapture;

inline const char* const kWaveInOpenError = "Wave In Open Error";
inline const char* const kNoMemoryForDevice = "There is no memory for open device.";
inline const char* const kNoMidiOutput = "No MIDI output device";
inline const char* const kMidiNotOpened = "The MIDI output could not be opened";

class DevicesUi {
 public:
  virtual ~DevicesUi() = default;
  // Window thread only.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  // Any thread; the window implementation queues it to the window thread.
  virtual void SetSt1(const std::string& text) = 0;
};

class WaveDevices {
 public:
  // The hand-off outlives this object: the analysis thread that reads it may end later.
  WaveDevices(WaveInDriver& waveIn, MidiOutDriver& midiOut, DevicesUi& ui, BlockHandoff& handoff);
  ~WaveDevices();
  WaveDevices(const WaveDevices&) = delete;
  WaveDevices& operator=(const WaveDevices&) = delete;

  // The settings the next ApplySettings applies, the devices chosen included (the MIDI output
  // opens the one they choose); the session's owner hands them over once they are read, and
  // they stay until the next hand-over.
  void SetSettings(const Settings& settings) { settings_ = settings; }
  const Settings& CurrentSettings() const { return settings_; }

  // Derives the analysis parameters from the settings, replaces the analysis and its block
  // buffer, builds the note table and asks wave input device 0 whether it accepts the
  // format. Settings that CheckSettings refuses are shown as "Invalid Setting" and nothing
  // changes. In the harmonic mode it leaves the classic analysis as it is; the device is
  // asked when it is opened.
  bool ApplySettings();
  // What the settings applied last chose.
  bool Harmonic() const { return harmonic_; }
  const Settings& HarmonicSettings() const { return applied_; }

  // Wave input capture.
  bool wInInit();
  void wInSetOpen(bool open);
  bool wInGetOpen() const;
  void wInOpen();
  void wInClose();
  // Waits until a requested close has completed; false when it did not within `limit`.
  bool WaitClosed(std::chrono::milliseconds limit);

  // The capture takes the float route: it is opened at the device's own rate, CaptureRate(). In
  // the classic mode wInOpen starts it at once, and the capture's consumer thread makes the
  // analysis' blocks (session/classic_capture.h). In the harmonic mode it starts only with
  // wInStartSamples, handing on stretches of `granularity` samples to the sample target. A
  // close is done at once.
  double CaptureRate() const { return captureRate_; }
  bool wInStartSamples(std::size_t granularity);
  // Where the float route's samples go; null drops them. Returns once no hand-on to the
  // target before is in progress, so never call it from the target itself.
  void SetSampleTarget(SampleConsumer* target);

  // MIDI output.
  bool mOutDevicesInit(std::vector<std::string>* entries);
  // The real devices the last mOutDevicesInit listed ("None" is not one).
  unsigned MidiDeviceCount() const { return mOutDeviceCount_; }
  void mOutSetOpen(bool open);
  bool mOutGetOpen() const;
  void mOutOpen();
  void mOutClose();
  // Gives the device back; Stop calls it after its All Notes Off.
  void mOutRelease();
  // Gives the device back from a run that never began: a file keeps nothing of it.
  void mOutAbandon();

  // From an open that got a handle until the device is given back.
  bool Holds() const { return holds_.load(std::memory_order_acquire); }
  // Where both analyses send; what it holds goes to the device held, else nowhere.
  MidiOutput& Midi() { return midiOutput_; }

  BlockHandoff& Handoff() { return handoff_; }
  DevicesUi& Ui() { return ui_; }
  WaveInDriver& WaveIn() { return waveIn_; }
  const WaveFormatEx* Format() const { return WaveFormat.get(); }

  std::atomic<WaveInHandle> hWaveIn{kNoWaveIn};
  std::atomic<MidiOutHandle> hMidiOut{kNoMidiOut};

 private:
  // The float route's consumer: hands samples on to the target, and ends the capture as a
  // lost device does.
  class SampleRoute : public SampleConsumer {
   public:
    explicit SampleRoute(WaveDevices& owner) : owner_(owner) {}
    void OnSamples(const float* samples, std::size_t count) override;
    void OnInputEnded() override;
    void OnCaptureEnded(const char* reason) override;

   private:
    WaveDevices& owner_;
  };

  void wInOpenSamples();
  void OnDeviceLost(const char* reason);
  void FinishClose();
  void FreeCaptureBuffers();

  WaveInDriver& waveIn_;
  MidiOutDriver& midiOut_;
  DevicesUi& ui_;
  BlockHandoff& handoff_;
  MidiOutput midiOutput_{midiOut_};
  std::unique_ptr<WaveFormatEx> WaveFormat;
  // The classic mode's blocks from the open capture; replaced only while it is closed.
  std::unique_ptr<ClassicCapture> classic_;
  // Wake WaitClosed once a close has completed.
  std::mutex closedMutex_;
  std::condition_variable closedCv_;
  bool midiMarkedOpen_ = false;
  std::atomic<bool> holds_{false};
  bool harmonic_ = false;
  Settings settings_;
  Settings applied_;
  double captureRate_ = 0;
  std::atomic<SampleConsumer*> sampleTarget_{nullptr};
  std::atomic<int> forwarding_{0};
  SampleRoute sampleRoute_{*this};
  // The list mOutDevicesInit built: entries 0 .. count - 1 are real devices; with none, entry 0
  // is "None".
  std::vector<std::string> mOutEntries_;
  unsigned mOutDeviceCount_ = 0;
};

}  // namespace kelvane
