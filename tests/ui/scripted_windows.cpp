/*
 * Builds the real windows over drivers made for tests: each catalog entry is a factory that makes
 * its driver when called. A factory hands the driver over as a unique_ptr and keeps a raw pointer
 * to it in a member, so a test can script or inspect the driver while its owner holds it. Start()
 * passes on the options it is given, or a set filled from the start settings.
 */
#include "tests/ui/scripted_windows.h"

#include "ui/devices_dialog.h"
#include "ui/main_window.h"

namespace kelvane {

ScriptedWindows::ScriptedWindows(const Settings& startSettings, ScriptedBackEnds backEnds)
    : startSettings_(startSettings) {
  DriverCatalog catalog;
  catalog.audio.push_back({"Scripted", [this, backEnds] {
                             auto d = std::make_unique<ScriptedWaveInDriver>();
                             d->SetNumDevs(backEnds.inputs);
                             d->SetQueryResult(backEnds.formatAnswer);
                             // Taken before the return moves the ownership out of `d`; the driver
                             // itself stays at the same address.
                             waveIn_ = d.get();
                             return d;
                           }});
  if (backEnds.other) {
    catalog.audio.push_back({"Other", [this] {
                               auto d = std::make_unique<ScriptedWaveInDriver>();
                               d->SetNumDevs(3);
                               otherWaveIn_ = d.get();
                               return d;
                             }});
  }
  if (backEnds.midiDriver) {
    catalog.midi.push_back({"Recording", backEnds.midiDriver});
  } else {
    // The port names are captured by copy, because `backEnds` ends with the constructor.
    catalog.midi.push_back({"Recording", [this, ports = backEnds.midiPorts] {
                              auto d = std::make_unique<RecordingMidiOutDriver>(ports);
                              midiOut_ = d.get();
                              return d;
                            }});
  }
  catalog.startSettings = startSettings;
  windows_ = std::make_unique<KelvaneWindows>(
      std::move(catalog),
      [this](QWidget*, const MessageBoxRequest& request) { boxes.push_back(request); });
}

ScriptedWindows::~ScriptedWindows() = default;

void ScriptedWindows::Start(const WindowsOptions& options) {
  windows_->Start(options);
}

void ScriptedWindows::Start() {
  WindowsOptions options;
  options.settings = startSettings_;
  windows_->Start(options);
}

}  // namespace kelvane
