// The common part of the wave input back-ends that capture from a stream of float samples: an
// audio library's callback (RtAudio) or a thread playing that role (an audio file).
//
// Per open device there are two sides. The back-end's source pushes mono float samples at the
// device's own rate into a CaptureSink, under the real-time rule of devices/capture/spsc_ring.h.
// The layer's consumer thread, one per open device, takes them out and hands them to the
// SampleConsumer in whole stretches of its granularity, waking as each stretch completes. It
// sleeps on a doorbell while there is nothing to do.
//
// The consumer may call every operation of the driver, Close included: a close from inside the
// consumer stops the source at once and leaves the thread to end when the consumer returns;
// the thread is joined later (next open or Close, or the driver's destruction).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/capture/spsc_ring.h"
#include "devices/contract/wave_in_driver.h"

namespace kelvane {

// Where a source puts its audio. Push, CountOverflow and MarkEnd are for the source's own
// capture thread and keep the real-time rule; Lost may come from any thread.
class CaptureSink {
 public:
  explicit CaptureSink(std::size_t ringCapacity);
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // Mono samples in -1..1 at the source's rate. What does not fit is dropped and counted as
  // one overflow.
  void Push(const float* samples, std::size_t count);
  // The device itself dropped input.
  void CountOverflow();
  // No audio follows (the end of a file): once everything pushed has been delivered, the
  // consumer hears OnInputEnded and then OnCaptureEnded with "End of input file.".
  void MarkEnd();
  // The device went away. `reason` is one line; the first report wins.
  void Lost(const char* reason);
  // What Lost recorded, once it has; null before.
  const char* LostReason() const {
    return lostState_.load(std::memory_order_acquire) == 2 ? reason_ : nullptr;
  }

  // For sources that pace themselves by the consumer rather than by a clock.
  std::size_t Space() const { return ring_.Space(); }
  uint32_t ConsumerSeq() const { return consumed_.Seq(); }
  // Sleeps until the consumer has taken audio since `seen` was read, WakeProducer() was
  // called, or `timeout` has passed (zero: no limit).
  void WaitForConsumer(uint32_t seen, std::chrono::nanoseconds timeout) {
    consumed_.Wait(seen, timeout);
  }
  void WakeProducer() { consumed_.Ring(); }

 private:
  friend class StreamWaveIn;

  static constexpr std::size_t kReasonSize = 200;

  SpscRing<float> ring_;
  Doorbell events_;    // the consumer thread sleeps here
  Doorbell consumed_;  // a producer waiting for room sleeps here
  // How much audio the consumer thread needs in the ring before it can hand on its next
  // stretch. Push wakes it only from there on, not at every callback of a few milliseconds.
  std::atomic<std::size_t> wakeAt_{0};
  std::atomic<uint64_t> pushes_{0};
  std::atomic<uint64_t> overflows_{0};
  std::atomic<int> lostState_{0};  // 0 none, 1 being written, 2 reason ready
  char reason_[kReasonSize] = {};
  std::atomic<bool> ended_{false};
};

class StreamWaveIn : public WaveInDriver {
 public:
  // How many closed captures InputEnded still answers for.
  static constexpr std::size_t kEndedKept = 16;

  StreamWaveIn();
  ~StreamWaveIn() override;
  StreamWaveIn(const StreamWaveIn&) = delete;
  StreamWaveIn& operator=(const StreamWaveIn&) = delete;

  MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) override;
  MmResult Close(WaveInHandle handle) override;
  uint64_t Overflows(WaveInHandle handle) override;
  MmResult OpenSamples(WaveInHandle* handle, unsigned deviceId, SampleConsumer& consumer,
                       double* rate) override;
  MmResult StartSamples(WaveInHandle handle, std::size_t granularity) override;

  // One capture from one device, as a back-end provides it.
  class Source {
   public:
    virtual ~Source() = default;
    // Samples per second of what the source pushes.
    virtual double Rate() const = 0;
    // Starts pushing into `sink`; called at most once.
    virtual MmResult Start(CaptureSink& sink) = 0;
    // Stops for good and gives the device back; nothing is pushed once it returns. `lost`
    // tells that the device went away first. Called at most once, never from the source's
    // own capture thread; a source destroyed without it releases the device all the same.
    virtual void Close(bool lost) = 0;
    // Longest silence between two pushes of a started source before the device counts as
    // lost; zero for sources that may legitimately pause.
    virtual std::chrono::milliseconds StallLimit() const { return {}; }
  };

 protected:
  // The back-end's part of OpenSamples, for a valid device: a source not yet started. The
  // format's rate is 0: the device's own rate is asked for.
  virtual MmResult OpenSource(unsigned deviceId, const WaveFormatEx& format,
                              std::unique_ptr<Source>* source) = 0;

  // Whether every sample of a source that marked its end has been delivered; also answers
  // for a capture that has been closed since, for the latest kEndedKept such captures.
  bool InputEnded(WaveInHandle handle);

  // Closes every open device; a back-end calls it first in its destructor so that no source
  // outlives the back-end.
  void CloseAll();

 private:
  struct Device;

  std::shared_ptr<Device> Find(WaveInHandle handle);
  // OpenSamples' tail: a handle and a thread for a made device.
  MmResult Launch(const std::shared_ptr<Device>& dev, WaveInHandle* handle);
  MmResult CheckDevice(unsigned deviceId);
  void ReapClosed();

  std::mutex mutex_;
  std::map<WaveInHandle, std::shared_ptr<Device>> open_;
  // Devices closed from inside their own consumer, whose thread is still to be joined.
  std::vector<std::shared_ptr<Device>> closed_;
  void RecordEnded(WaveInHandle handle);

  // The latest closed captures that had delivered all of their input, oldest overwritten
  // first: a dialog may start and stop file captures for as long as it is open.
  std::array<WaveInHandle, kEndedKept> ended_;
  std::size_t endedNext_ = 0;
  WaveInHandle nextHandle_ = 1;
};

}  // namespace kelvane
