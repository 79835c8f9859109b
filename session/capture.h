// The wave input capture: the device opened on the float route at its own rate, started (at
// once for the classic analysis, whose blocks the capture's consumer thread makes and hands to
// the analysis thread, session/classic_capture.h; by the harmonic run otherwise), and closed,
// on request or because the device went away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "analysis/classic/handoff.h"
#include "devices/contract/sample_consumer.h"
#include "devices/contract/wave_in_driver.h"
#include "session/devices_ui.h"
#include "session/settings.h"

namespace kelvane {

class ClassicCapture;

class WaveCapture {
 public:
  // The hand-off outlives this object: the analysis thread that reads it may end later.
  WaveCapture(WaveInDriver& waveIn, DevicesUi& ui, BlockHandoff& handoff);
  // Closes a capture still open; one whose close does not complete in time is closed outright.
  ~WaveCapture();
  WaveCapture(const WaveCapture&) = delete;
  WaveCapture& operator=(const WaveCapture&) = delete;

  // Opens the input that the applied settings choose, for the analysis they choose; what
  // fails is shown. The classic mode starts at once and its blocks are those of the hand-off's
  // analysis; the harmonic mode starts only with wInStartSamples. Only while closed.
  void wInOpen(const Settings& applied);
  // Closes at once.
  void wInClose();
  bool wInGetOpen() const;
  // Waits until a requested close has completed; false when it did not within `limit`.
  bool WaitClosed(std::chrono::milliseconds limit);

  // The open device's handle, to ask its driver about it; kNoWaveIn while closed.
  WaveInHandle Handle() const { return handle_.load(std::memory_order_acquire); }

  // The device's own rate, at which it was opened.
  double CaptureRate() const { return captureRate_; }
  // Starts handing on stretches of `granularity` samples to the sample target.
  bool wInStartSamples(std::size_t granularity);
  // Where the samples go; null drops them. Returns once no hand-on to the target before is in
  // progress, so never call it from the target itself.
  void SetSampleTarget(SampleConsumer* target);

 private:
  // The float route's consumer: hands samples on to the target, and ends the capture as a
  // lost device does.
  class SampleRoute : public SampleConsumer {
   public:
    explicit SampleRoute(WaveCapture& owner) : owner_(owner) {}
    void OnSamples(const float* samples, std::size_t count) override;
    void OnInputEnded() override;
    void OnCaptureEnded(const char* reason) override;

   private:
    WaveCapture& owner_;
  };

  void OnDeviceLost(const char* reason);
  void FinishClose();

  WaveInDriver& waveIn_;
  DevicesUi& ui_;
  BlockHandoff& handoff_;
  std::atomic<WaveInHandle> handle_{kNoWaveIn};
  // The classic mode's blocks from the open capture; replaced only while it is closed.
  std::unique_ptr<ClassicCapture> classic_;
  // Wake WaitClosed once a close has completed.
  std::mutex closedMutex_;
  std::condition_variable closedCv_;
  double captureRate_ = 0;
  std::atomic<SampleConsumer*> sampleTarget_{nullptr};
  std::atomic<int> forwarding_{0};
  SampleRoute sampleRoute_{*this};
};

}  // namespace kelvane
