// Plays the sound card's clock for a scripted wave input: hands the driver the same block every
// few milliseconds while a capture is open, so that blocks arrive and a requested close
// completes as it would on a device.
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
  BlockFeeder(ScriptedWaveInDriver* driver, std::vector<uint8_t> block)
      : driver_(driver), thread_([this, driver, block = std::move(block)] {
          while (!stop_.load()) {
            driver->Deliver(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  // Goes on until a requested close has completed, so that no capture is left closing.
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
