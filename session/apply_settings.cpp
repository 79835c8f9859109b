/*
 * Checks the settings, lets the chosen analysis prepare, and records the choice only when both
 * succeed.
 */
#include "session/apply_settings.h"

#include <optional>

#include "session/settings.h"

namespace kelvane {

namespace {

constexpr const char* kInvalidSetting = "Invalid Setting";

}  // namespace

LiveAnalysis& SettingsApplier::For(const Settings& settings) {
  if (settings.Harmonic()) return harmonic_;
  return classic_;
}

bool SettingsApplier::ApplySettings() {
  if (auto refusal = CheckSettings(settings_)) {
    ui_.ShowError(SettingSentence(*refusal), kInvalidSetting);
    return false;
  }
  LiveAnalysis& next = For(settings_);
  if (!next.Apply(settings_)) return false;
  // Set together after the last possible refusal, so the choice and the applied settings always
  // match.
  chosen_ = &next;
  applied_ = settings_;
  return true;
}

}  // namespace kelvane
