// The MIDI output on JACK, on the program's one JACK client (devices/jack/jack_link.h).
//
// The devices are the server's MIDI input ports of other clients, by name, in the server's
// order, and as the last entry "Kelvane": the output port left unconnected for a synth or a
// DAW to connect to. Opening registers the client's MIDI output port "midi_out" and connects
// it to the chosen port; closing delivers what is still waiting and unregisters the port.
//
// A message sent is put into a lock-free ring; the client's process callback writes what the
// ring holds into the port at the start of its next cycle, in order, so a note leaves in the
// first cycle after it was sent. Sending is safe from several threads and never blocks: a
// message the ring cannot take is refused (MIDIERR_NOTREADY).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "devices/jack/jack_link.h"

namespace kelvane {

class JackMidiOutDriver : public MidiOutDriver {
 public:
  static constexpr const char* kPortName = "midi_out";
  // The entry that leaves the port unconnected.
  static constexpr const char* kUnconnected = "Kelvane";

  // None: a link of its own, a second client of the program.
  explicit JackMidiOutDriver(std::shared_ptr<JackLink> link = nullptr);
  ~JackMidiOutDriver() override;
  JackMidiOutDriver(const JackMidiOutDriver&) = delete;
  JackMidiOutDriver& operator=(const JackMidiOutDriver&) = delete;

  // Lists the devices afresh; DeviceName and Open refer to this list.
  unsigned GetNumDevs() override;
  MmResult DeviceName(unsigned deviceId, std::string* name) override;
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override;
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override;
  MmResult Close(MidiOutHandle handle) override;
  // The server the device was opened on shut down.
  bool Lost(MidiOutHandle handle) override;
  // Counted for the unconnected entry only: a port of another program is that program's to
  // watch.
  uint64_t ConnectionsMade(MidiOutHandle handle) override;

 private:
  class Device;

  void Refresh();
  Device* Find(MidiOutHandle handle);

  const std::shared_ptr<JackLink> link_;
  std::mutex mutex_;
  bool listed_ = false;
  bool available_ = false;
  std::vector<std::string> ports_;  // full names; the unconnected entry follows them
  std::vector<std::unique_ptr<Device>> devices_;
  // Never -1 or 0, and never reused, so a stale handle is always told apart.
  MidiOutHandle nextHandle_ = 1;
};

}  // namespace kelvane
