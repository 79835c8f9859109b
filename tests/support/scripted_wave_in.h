// A wave input whose device the test plays: it accepts or rejects formats, fails chosen
// operations with chosen codes, and hands its consumer only the samples the test delivers, in
// whole stretches of its granularity, keeping the rest for the next delivery, as the stream
// layer does. Each operation is counted.
//
// With Delivery::kLayerThread the consumer runs on a thread of the driver's, as a real layer
// runs it, and the deliveries wait until it has returned, so a test can check the outcome at
// once. With Delivery::kSynchronous it runs on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/contract/wave_in_driver.h"

namespace kelvane {

class ScriptedWaveInDriver : public WaveInDriver {
 public:
  enum class Delivery { kLayerThread, kSynchronous };

  struct Calls {
    int getNumDevs = 0;
    int query = 0;
    int open = 0;
    int start = 0;
    int close = 0;
  };

  explicit ScriptedWaveInDriver(Delivery delivery = Delivery::kLayerThread);
  ~ScriptedWaveInDriver() override;
  ScriptedWaveInDriver(const ScriptedWaveInDriver&) = delete;
  ScriptedWaveInDriver& operator=(const ScriptedWaveInDriver&) = delete;

  // The script. Each answer holds from the next call on, also in the middle of a capture.
  void SetNumDevs(unsigned count) { numDevs_ = count; }
  void SetQueryResult(MmResult code) { queryResult_ = code; }
  void SetOpenResult(MmResult code) { openResult_ = code; }
  void SetStartResult(MmResult code) { startResult_ = code; }
  void SetOverflows(uint64_t count) { overflows_ = count; }
  // The rate a capture reports.
  void SetSampleRate(double rate) { sampleRate_ = rate; }

  // The device went away: the rest of a stretch (when started), then the consumer's
  // OnCaptureEnded with `reason`. False when the device is not open.
  bool DeviceLost(const std::string& reason);
  // Hands the consumer every whole stretch that `samples` completes. False, and nothing
  // happens, when no capture is open and started.
  bool DeliverSamples(const std::vector<float>& samples);
  // As a file that ran out: the rest of a stretch, then the consumer's OnInputEnded and
  // OnCaptureEnded with "End of input file.". False when no capture is open and started.
  bool EndInput();

  Calls GetCalls() const;
  bool IsOpen() const;
  bool IsStarted() const;
  WaveInHandle Handle() const;
  // The format of the latest query.
  WaveFormatEx LastFormat() const;
  // Where the consumer last ran.
  std::thread::id CallbackThread() const;
  // The stretch the capture was started with; 0 before.
  std::size_t Granularity() const;

  unsigned GetNumDevs() override;
  std::string DeviceName(unsigned deviceId) override;
  MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) override;
  MmResult Close(WaveInHandle handle) override;
  uint64_t Overflows(WaveInHandle handle) override;
  MmResult OpenSamples(WaveInHandle* handle, unsigned deviceId, SampleConsumer& consumer,
                       double* rate) override;
  MmResult StartSamples(WaveInHandle handle, std::size_t granularity) override;

 private:
  // Runs `job` where the consumer runs and waits for it.
  bool RunOnLayer(const std::function<bool()>& job);
  void Layer();

  const Delivery delivery_;
  std::atomic<unsigned> numDevs_{1};
  std::atomic<MmResult> queryResult_{MMSYSERR_NOERROR};
  std::atomic<MmResult> openResult_{MMSYSERR_NOERROR};
  std::atomic<MmResult> startResult_{MMSYSERR_NOERROR};
  std::atomic<uint64_t> overflows_{0};
  std::atomic<double> sampleRate_{48000};

  mutable std::mutex mutex_;
  Calls calls_;
  WaveInHandle handle_ = kNoWaveIn;
  WaveInHandle nextHandle_ = 1;
  bool started_ = false;
  WaveFormatEx lastFormat_{};
  SampleConsumer* consumer_ = nullptr;
  std::size_t granularity_ = 0;
  std::vector<float> pending_;  // the start of the next stretch
  std::string lostReason_;
  std::thread::id callbackThread_;

  // The layer thread and its one job at a time.
  std::mutex jobMutex_;
  std::condition_variable jobCv_;
  std::function<bool()> job_;
  bool jobDone_ = false;
  bool jobResult_ = false;
  bool quit_ = false;
  std::mutex deliverMutex_;  // one delivery at a time
  std::thread layer_;
};

}  // namespace kelvane
