/*
 * Matches a device remembered by name and index to the lists present now. An exact name search
 * serves both the kept settings and a choice made from a list, and a choice falls back on its old
 * index when its name is nowhere. For inputs the entry doubles as the driver's device id, so the
 * list must stay in id order from 0.
 */
#include "session/kept_devices.h"

#include <algorithm>

namespace kelvane {

namespace {

std::optional<int> Find(const std::string& name, const std::vector<std::string>& entries,
                        std::size_t first) {
  if (name.empty()) return std::nullopt;
  // Clamped because an empty list searched from 1 would otherwise start past its end.
  const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(std::min(first, entries.size()));
  const auto it = std::find(begin, entries.end(), name);
  if (it == entries.end()) return std::nullopt;
  return static_cast<int>(it - entries.begin());
}

}  // namespace

std::vector<std::string> InputNames(WaveInDriver& driver) {
  std::vector<std::string> names{""};
  const unsigned count = driver.GetNumDevs();
  for (unsigned id = 1; id < count; ++id) names.push_back(driver.DeviceName(id));
  return names;
}

KeptDeviceChoice ChooseKeptDevices(const std::string& audioInput,
                                   const std::vector<std::string>& inputs,
                                   const std::string& midiOutput,
                                   const std::vector<std::string>& outputs) {
  KeptDeviceChoice choice;
  // Entry 0 of the inputs is the default, whatever its name.
  choice.audioInput = Find(audioInput, inputs, 1);
  choice.midiOutput = Find(midiOutput, outputs, 0);
  std::vector<std::string> gone;
  if (!audioInput.empty() && !choice.audioInput) {
    gone.push_back("the kept audio input '" + audioInput + "' is gone; the default input is used");
  }
  if (!midiOutput.empty() && !choice.midiOutput) {
    gone.push_back("the kept MIDI output '" + midiOutput + "' is gone; the usual output is used");
  }
  for (const std::string& part : gone) {
    // The separator goes only between parts, so one missing device gives no stray "; ".
    choice.gone += (choice.gone.empty() ? "" : "; ") + part;
  }
  return choice;
}

int ChoiceEntry(const ChosenDevice& choice, const std::vector<std::string>& names) {
  const auto at = static_cast<std::size_t>(choice.entry);
  // With {"B", 1} and names now {"", "A", "B"}, entry 1 holds "A", so the search below gives 2.
  if (choice.entry >= 0 && at < names.size() && names[at] == choice.name) return choice.entry;
  if (const std::optional<int> found = Find(choice.name, names, 0)) return *found;
  return choice.entry;
}

unsigned InputEntry(WaveInDriver& driver, const ChosenDevice& choice) {
  if (choice.entry <= 0 && choice.name.empty()) return 0;
  // An unmatched name can leave a negative entry, which would turn into a huge unsigned id; it
  // becomes 0, the default.
  return static_cast<unsigned>(std::max(0, ChoiceEntry(choice, InputNames(driver))));
}

ChosenDevice EntryChoice(const std::vector<std::string>& names, int entry) {
  if (entry < 0 || static_cast<std::size_t>(entry) >= names.size()) return {"", entry};
  return {names[static_cast<std::size_t>(entry)], entry};
}

}  // namespace kelvane
