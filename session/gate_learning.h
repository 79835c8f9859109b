// Learning the gate from the noise floor: the capture opens on the applied settings' input, two
// seconds of its quiet audio are listened to (analysis/noise_floor.h), and the capture closes.
// The capture's thread only counts; whoever asked looks, by a timer, whether it is done.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "analysis/noise_floor.h"
#include "devices/contract/sample_consumer.h"
#include "session/wave_devices.h"

namespace kelvane {

class GateLearning : public SampleConsumer {
 public:
  // Opens the capture and starts listening. The harmonic analysis must be the applied one (its
  // float route is the one that hands samples on); Failure() says why when nothing listens.
  explicit GateLearning(WaveDevices& devices);
  // Closes the capture, done or not, unless it was given up.
  ~GateLearning() override;
  // A run has taken the capture over: it is left to the run.
  void GiveUpCapture() { givenUp_ = true; }
  GateLearning(const GateLearning&) = delete;
  GateLearning& operator=(const GateLearning&) = delete;

  // Why listening could not begin or ended early (the input went away); empty while it goes.
  std::string Failure() const;
  // Once the noise floor has been heard: its level and the gate above it, in dBFS.
  bool Done() const { return done_.load(std::memory_order_acquire); }
  double FloorDbfs() const { return floor_; }
  double Gate() const { return GateAboveFloor(floor_); }

  void OnSamples(const float* samples, std::size_t count) override;
  void OnCaptureEnded(const char* reason) override;

 private:
  WaveDevices& devices_;
  std::optional<NoiseFloor> heard_;  // made once the capture's rate is known
  double floor_ = 0;                 // written before done_ is set
  bool givenUp_ = false;
  std::atomic<bool> done_{false};
  std::string failure_;  // set on the window thread before listening, or under failureLock_
  mutable std::mutex failureLock_;
};

}  // namespace kelvane
