/*
 * Drives a Session from the calling thread, with file drivers in place of devices and recording
 * objects in place of windows. The errors come from the UI object and the messages from the MIDI
 * driver, both read after Stop while the session still exists.
 */
#include "tests/support/live_file_play.h"

#include <chrono>
#include <mutex>

#include "devices/audio/file_wave_in.h"
#include "session/kept_devices.h"
#include "session/session.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"

namespace kelvane::testing {

LivePlay PlayFileLive(const std::string& wavPath, const std::string& midiPath,
                      const Settings& settings) {
  LivePlay play;
  RecordingDevicesUi ui;
  RecordingHost host;
  Session session(ui, host, host);
  auto midiFile = std::make_unique<MidiFileOutDriver>(midiPath);
  // Taken before the move below, which hands on ownership but leaves the driver at the same
  // address.
  const MidiFileOutDriver& midiOut = *midiFile;
  session.UseWaveIn(std::make_unique<FileWaveInDriver>(wavPath, false));
  session.UseMidiOut(std::move(midiFile));
  WaveDevices& devices = session.Devices();
  RunControl& run = session.Run();
  std::vector<std::string> entries;
  devices.Port().mOutDevicesInit(&entries);
  // The caller's choice of output is replaced by one made from the list just filled.
  Settings chosen = settings;
  chosen.midiOutput = EntryChoice(entries, 0);
  devices.SetSettings(chosen);
  run.Start1Click();
  const bool started = run.Running();
  // The capture closes itself once the last sample has been analysed.
  const bool ended = started && devices.Capture().WaitClosed(std::chrono::seconds(120));
  // Reached even when the start failed or the wait ran out.
  run.Stop1Click();
  play.ran = started && ended;
  play.errors = ui.Errors();
  play.messages = midiOut.Messages();
  return play;
}

}  // namespace kelvane::testing
