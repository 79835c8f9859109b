// A wave input whose device the test plays: it accepts or rejects formats, fails chosen
// operations with chosen codes, and fills the queued buffer only when the test hands it a
// block. Each operation is counted.
//
// A capture opened on the float route (OpenSamples) takes samples from DeliverSamples instead
// and hands them to its consumer in whole stretches of its granularity, keeping the rest for
// the next delivery, as the stream layer does.
//
// With Delivery::kLayerThread the callback runs on a thread of the driver's, as a real layer
// runs it, and Deliver and DeviceLost wait until it has returned, so a test can check the
// outcome at once. With Delivery::kSynchronous it runs on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
    int prepare = 0;
    int unprepare = 0;
    int add = 0;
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
  void SetPrepareResult(MmResult code) { prepareResult_ = code; }
  void SetAddResult(MmResult code) { addResult_ = code; }
  void SetStartResult(MmResult code) { startResult_ = code; }
  void SetOverflows(uint64_t count) { overflows_ = count; }
  // The rate a float-route capture reports.
  void SetSampleRate(double rate) { sampleRate_ = rate; }

  // Fills the buffer at the head of the queue with `bytes` (cut to the buffer's length; a
  // shorter block leaves the rest as it was), marks it done and calls the callback with
  // WIM_DATA. False, and nothing happens, when the device is not open and started or no buffer
  // is queued.
  bool Deliver(const std::vector<uint8_t>& bytes);
  // Calls the callback with WIM_DEVICE_LOST and `reason` (a float-route capture: its
  // consumer's OnCaptureEnded, after the rest of a stretch). False when the device is not open.
  bool DeviceLost(const std::string& reason);
  // Float route: hands the consumer every whole stretch that `samples` completes. False, and
  // nothing happens, when no float-route capture is open and started.
  bool DeliverSamples(const std::vector<float>& samples);
  // Float route, as a file that ran out: the rest of a stretch, then the consumer's
  // OnInputEnded and OnCaptureEnded with "End of input file.". False when no float-route
  // capture is open and started.
  bool EndInput();

  Calls GetCalls() const;
  bool IsOpen() const;
  bool IsStarted() const;
  std::size_t Queued() const;
  WaveInHandle Handle() const;
  // The format of the latest query or open.
  WaveFormatEx LastFormat() const;
  // Where the latest callback ran.
  std::thread::id CallbackThread() const;
  // The stretch a float-route capture was started with; 0 before.
  std::size_t Granularity() const;

  unsigned GetNumDevs() override;
  std::string DeviceName(unsigned deviceId) override;
  MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) override;
  MmResult Open(WaveInHandle* handle, unsigned deviceId, const WaveFormatEx& format,
                WaveInProcFn callback, uintptr_t instance) override;
  MmResult PrepareHeader(WaveInHandle handle, WaveHeader* header) override;
  MmResult UnprepareHeader(WaveInHandle handle, WaveHeader* header) override;
  MmResult AddBuffer(WaveInHandle handle, WaveHeader* header) override;
  MmResult Start(WaveInHandle handle) override;
  MmResult Close(WaveInHandle handle) override;
  uint64_t Overflows(WaveInHandle handle) override;
  MmResult OpenSamples(WaveInHandle* handle, unsigned deviceId, SampleConsumer& consumer,
                       double* rate) override;
  MmResult StartSamples(WaveInHandle handle, std::size_t granularity) override;

 private:
  // Runs `job` where the callbacks run and waits for it.
  bool RunOnLayer(const std::function<bool()>& job);
  void Layer();

  const Delivery delivery_;
  std::atomic<unsigned> numDevs_{1};
  std::atomic<MmResult> queryResult_{MMSYSERR_NOERROR};
  std::atomic<MmResult> openResult_{MMSYSERR_NOERROR};
  std::atomic<MmResult> prepareResult_{MMSYSERR_NOERROR};
  std::atomic<MmResult> addResult_{MMSYSERR_NOERROR};
  std::atomic<MmResult> startResult_{MMSYSERR_NOERROR};
  std::atomic<uint64_t> overflows_{0};
  std::atomic<double> sampleRate_{48000};

  mutable std::mutex mutex_;
  Calls calls_;
  WaveInHandle handle_ = kNoWaveIn;
  WaveInHandle nextHandle_ = 1;
  bool started_ = false;
  WaveInProcFn callback_ = nullptr;
  uintptr_t instance_ = 0;
  WaveFormatEx lastFormat_{};
  std::deque<WaveHeader*> queue_;
  SampleConsumer* consumer_ = nullptr;  // a float-route capture's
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
  std::mutex deliverMutex_;  // one Deliver or DeviceLost at a time
  std::thread layer_;
};

}  // namespace kelvane
