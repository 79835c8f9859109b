// Applying the settings: the analysis' parameters derived from them and checked, the classic
// analysis and its block buffer replaced, its note table built, and the input asked whether it
// takes the classic block format.
#pragma once

#include <memory>

#include "analysis/classic/handoff.h"
#include "analysis/message_sink.h"
#include "devices/contract/wave_format.h"
#include "devices/contract/wave_in_driver.h"
#include "session/devices_ui.h"
#include "session/settings.h"

namespace kelvane {

class SettingsApplier {
 public:
  // The classic analysis made here sends to `midi`; the hand-off and `midi` outlive this object.
  SettingsApplier(WaveInDriver& waveIn, DevicesUi& ui, BlockHandoff& handoff, MessageSink& midi)
      : waveIn_(waveIn), ui_(ui), handoff_(handoff), midi_(midi) {}
  // Frees the block buffer; the capture has closed by then.
  ~SettingsApplier();
  SettingsApplier(const SettingsApplier&) = delete;
  SettingsApplier& operator=(const SettingsApplier&) = delete;

  // The settings the next ApplySettings applies; they stay until the next hand-over.
  void SetSettings(const Settings& settings) { settings_ = settings; }
  const Settings& CurrentSettings() const { return settings_; }

  // Only while the capture is closed. Settings that CheckSettings refuses are shown as "Invalid
  // Setting" and nothing changes. In the harmonic mode it leaves the classic analysis as it
  // is; the device is asked when it is opened.
  bool ApplySettings();
  // What the settings applied last chose.
  bool Harmonic() const { return harmonic_; }
  const Settings& HarmonicSettings() const { return applied_; }
  const WaveFormatEx* Format() const { return format_.get(); }

 private:
  WaveInDriver& waveIn_;
  DevicesUi& ui_;
  BlockHandoff& handoff_;
  MessageSink& midi_;
  std::unique_ptr<WaveFormatEx> format_;
  bool harmonic_ = false;
  Settings settings_;
  Settings applied_;
};

}  // namespace kelvane
