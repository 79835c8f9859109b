// Finding the devices the kept settings name among those present now. Devices are kept by
// name: an index moves when a device is plugged in or out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/contract/wave_in_driver.h"

namespace kelvane {

// The input list as the settings dialog shows it: entry 0 is the system's default input
// (named ""), the further entries are the devices after it by name.
std::vector<std::string> InputNames(WaveInDriver& driver);

struct KeptDeviceChoice {
  std::optional<int> audioInput;  // the entry named; none: the default
  std::optional<int> midiOutput;  // the entry named; none: the usual one
  // One line naming the kept devices that are gone, or empty.
  std::string gone;
};

// An empty name asks for nothing. A name matches an entry exactly.
KeptDeviceChoice ChooseKeptDevices(const std::string& audioInput,
                                   const std::vector<std::string>& inputs,
                                   const std::string& midiOutput,
                                   const std::vector<std::string>& outputs);

}  // namespace kelvane
