// Plays the sound card's clock for a scripted wave input: hands the driver the same samples
// every few milliseconds while a capture is open, so that blocks arrive as they would from a
// device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/scripted_wave_in.h"

namespace kelvane::testing {

class BlockFeeder {
 public:
  BlockFeeder(ScriptedWaveInDriver* driver, std::vector<float> samples)
      : driver_(driver), thread_([this, driver, samples = std::move(samples)] {
          while (!stop_.load()) {
            driver->DeliverSamples(samples);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  // Goes on until the capture is closed.
  ~BlockFeeder() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (driver_->IsOpen() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_.store(true);
    thread_.join();
  }
  BlockFeeder(const BlockFeeder&) = delete;
  BlockFeeder& operator=(const BlockFeeder&) = delete;

 private:
  ScriptedWaveInDriver* driver_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kelvane::testing
