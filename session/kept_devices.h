// Finding the devices the kept settings name among those present now. Devices are kept by
// name: an index moves when a device is plugged in or out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/contract/wave_in_driver.h"
#include "session/settings.h"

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

// The entry of `names` that `choice` means now: its own entry while that still has its name,
// else the first entry of that name; when none has it, its own entry, for the driver to answer.
int ChoiceEntry(const ChosenDevice& choice, const std::vector<std::string>& names);
// The input device `choice` means on `driver` now; asks the driver only for a device other than
// the default.
unsigned InputEntry(WaveInDriver& driver, const ChosenDevice& choice);
// Entry `entry` of `names` as a choice; out of the list, a choice of nothing.
ChosenDevice EntryChoice(const std::vector<std::string>& names, int entry);

}  // namespace kelvane
