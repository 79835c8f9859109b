// The wave input capture: the device opened on the float route at its own rate, started by
// whoever takes its samples (a live run, the gate's learning) in stretches of their own size,
// and closed, on request or because the device went away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "devices/contract/sample_consumer.h"
#include "devices/contract/wave_in_driver.h"
#include "session/devices_ui.h"
#include "session/settings.h"

namespace kelvane {

class WaveCapture {
 public:
  WaveCapture(WaveInDriver& waveIn, DevicesUi& ui) : waveIn_(waveIn), ui_(ui) {}
  // Closes a capture still open; one whose close does not complete in time is closed outright.
  ~WaveCapture();
  WaveCapture(const WaveCapture&) = delete;
  WaveCapture& operator=(const WaveCapture&) = delete;

  // Opens the input that the applied settings choose; what fails is shown. Nothing is handed
  // on before wInStartSamples. Only while closed.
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
  std::atomic<WaveInHandle> handle_{kNoWaveIn};
  // Wake WaitClosed once a close has completed.
  std::mutex closedMutex_;
  std::condition_variable closedCv_;
  double captureRate_ = 0;
  std::atomic<SampleConsumer*> sampleTarget_{nullptr};
  std::atomic<int> forwarding_{0};
  SampleRoute sampleRoute_{*this};
};

}  // namespace kelvane
