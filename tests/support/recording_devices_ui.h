// The settings dialog's side for tests that drive the devices without windows: it keeps every
// message box and status text it is shown.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "session/wave_devices.h"

namespace kelvane {

class RecordingDevicesUi : public DevicesUi {
 public:
  void ShowError(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(caption + ": " + text);
  }
  void SetSt1(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    st1.push_back(text);
  }

  // Copies taken under the lock, for a run that may still be showing.
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  // The status text shown last; "" before any.
  std::string LastSt1() {
    std::lock_guard<std::mutex> lock(mutex);
    return st1.empty() ? std::string() : st1.back();
  }
  std::vector<std::string> St1History() {
    std::lock_guard<std::mutex> lock(mutex);
    return st1;
  }
  void ClearSt1() {
    std::lock_guard<std::mutex> lock(mutex);
    st1.clear();
  }

  std::mutex mutex;
  std::vector<std::string> errors, st1;
};

}  // namespace kelvane
