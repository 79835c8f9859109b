// What the device side tells the user: the settings dialog and headless mode implement it, and
// tests replace it.
#pragma once

#include <string>

namespace kelvane {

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

}  // namespace kelvane
