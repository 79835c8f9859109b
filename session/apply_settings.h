// Applying the settings: checked as a whole, then handed to the analysis they choose, which
// prepares for the runs to come (session/live_run.h). That choice, on Settings::analysis, is
// the one place where the kinds of analysis part.
#pragma once

#include "analysis/classic/analysis_thread.h"
#include "devices/contract/wave_in_driver.h"
#include "session/classic_analysis.h"
#include "session/devices_ui.h"
#include "session/harmonic_analysis.h"
#include "session/live_run.h"
#include "session/midi_output.h"
#include "session/run_view.h"
#include "session/settings.h"

namespace kelvane {

class SettingsApplier {
 public:
  // Both analyses send to `midi`; the classic runs report to `host`, the harmonic runs show
  // what they hear on `view`. All outlive this object.
  SettingsApplier(WaveInDriver& waveIn, DevicesUi& ui, MidiOutput& midi, AnalysisHost& host,
                  RunView& view)
      : ui_(ui), classic_(waveIn, ui, midi, host), harmonic_(ui, view, midi) {}
  SettingsApplier(const SettingsApplier&) = delete;
  SettingsApplier& operator=(const SettingsApplier&) = delete;

  // The settings the next ApplySettings applies; they stay until the next hand-over.
  void SetSettings(const Settings& settings) { settings_ = settings; }
  const Settings& CurrentSettings() const { return settings_; }

  // Only while no run exists and the capture is closed. Settings that CheckSettings refuses
  // are shown as "Invalid Setting" and nothing changes; so does an analysis that cannot
  // prepare for them.
  bool ApplySettings();
  // What the settings applied last chose, and the settings themselves.
  LiveAnalysis& Chosen() { return *chosen_; }
  bool Harmonic() const { return chosen_ == &harmonic_; }
  const Settings& HarmonicSettings() const { return applied_; }
  // The classic analysis, which keeps its analyser and its notes while the harmonic one runs.
  const ClassicAnalysis& Classic() const { return classic_; }

 private:
  LiveAnalysis& For(const Settings& settings);

  DevicesUi& ui_;
  ClassicAnalysis classic_;
  HarmonicAnalysis harmonic_;
  LiveAnalysis* chosen_ = &classic_;
  Settings settings_;
  Settings applied_;
};

}  // namespace kelvane
