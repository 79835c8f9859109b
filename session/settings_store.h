// The settings kept for the user between runs: an INI file in the desktop's config folder
// (kelvane/kelvane.ini under $XDG_CONFIG_HOME, else ~/.config). Every value is read back
// through ReadSetting, so a stored value passes the same checks as a typed one.
#pragma once

#include <optional>
#include <string>

#include "session/settings.h"

namespace kelvane {

struct KeptSettings {
  Settings settings;
  bool graph = false;      // the dialog's Graphics switch
  std::string audioInput;  // the input device by name; empty: the system's default input
  std::string midiOutput;  // the MIDI output entry by name; empty: the usual entry
  bool operator==(const KeptSettings&) const = default;
};

struct LoadedSettings {
  KeptSettings kept;
  // One line when the file was damaged; `kept` then holds the defaults.
  std::optional<std::string> problem;
};

// The user's settings file.
std::string UserSettingsPath();

// A missing file gives the defaults; a damaged one (bad syntax, a value out of range) gives
// the defaults and the reason, never part of the file.
LoadedSettings LoadSettings(const std::string& path);

// Writes every value, replacing the file. A one-line reason when it could not be written.
std::optional<std::string> SaveSettings(const std::string& path, const KeptSettings& kept);

// Writes only the values in which `now` differs from `before` (what this program read or
// wrote last), over the file as it is now: another window's Ok or a hand edit since stays
// wherever this one changed nothing. A missing or damaged file, or values that no longer go
// together, are replaced by `now` whole. Nothing changed: nothing is written.
std::optional<std::string> SaveChangedSettings(const std::string& path, const KeptSettings& before,
                                               const KeptSettings& now);

}  // namespace kelvane
