// The MIDI output back-end for the ALSA sequencer, through RtMidi.
//
// The devices are the system's MIDI inputs that can be written to, in the order RtMidi lists
// them, and as the last entry a virtual output port named "Kelvane" that a synth or a DAW
// connects to. A missing sequencer means no device at all. Opening creates a client of our
// own per device; sending is safe from several threads.
#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"

typedef struct _snd_seq snd_seq_t;

namespace kelvane {

class RtMidiOutDriver : public MidiOutDriver {
 public:
  static constexpr const char* kPortName = "Kelvane";

  explicit RtMidiOutDriver(std::string clientName = "Kelvane");
  ~RtMidiOutDriver() override;
  RtMidiOutDriver(const RtMidiOutDriver&) = delete;
  RtMidiOutDriver& operator=(const RtMidiOutDriver&) = delete;

  // Lists the devices afresh; DeviceName and Open refer to this list.
  unsigned GetNumDevs() override;
  MmResult DeviceName(unsigned deviceId, std::string* name) override;
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override;
  // A message RtMidi could not take is refused (nonzero).
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override;
  MmResult Close(MidiOutHandle handle) override;
  // Counted for the virtual port only: a port of another program is that program's to watch.
  uint64_t ConnectionsMade(MidiOutHandle handle) override;

 private:
  struct Device;

  static constexpr RtMidi::Api kApi = RtMidi::LINUX_ALSA;

  bool SystemAnswers();
  void Refresh();
  Device* Find(MidiOutHandle handle);

  const std::string clientName_;
  std::mutex mutex_;
  bool listed_ = false;
  bool available_ = false;
  std::vector<std::string> ports_;  // full names; the virtual port follows them
  std::vector<std::unique_ptr<Device>> devices_;
  // The ALSA sequencer, opened at the first question about connections.
  snd_seq_t* seq_ = nullptr;
  // Never -1 or 0, and never reused, so a stale handle is always told apart.
  MidiOutHandle nextHandle_ = 1;
};

}  // namespace kelvane
