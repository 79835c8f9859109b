// The MIDI output back-end for the ALSA sequencer and JACK, through RtMidi.
//
// The devices are the system's MIDI inputs that can be written to, in the order RtMidi lists
// them, and as the last entry a virtual output port named "Kelvane" that a synth or a DAW
// connects to. A missing sequencer or a JACK server that is not running means no device at
// all. Opening creates a client of our own per device (on JACK the only one besides the shared
// link: listing never opens one, so the "Kelvane" client appears once, for good); sending is
// safe from several threads.
#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "devices/jack/jack_link.h"

typedef struct _snd_seq snd_seq_t;

namespace kelvane {

class RtMidiOutDriver : public MidiOutDriver {
 public:
  static constexpr const char* kPortName = "Kelvane";

  // `api` is RtMidi::LINUX_ALSA or RtMidi::UNIX_JACK. JACK's ports are listed, and the
  // server watched, through `link`, which other back-ends may share; none: a link of its own.
  explicit RtMidiOutDriver(RtMidi::Api api, std::string clientName = "Kelvane",
                           std::shared_ptr<JackLink> link = nullptr);
  ~RtMidiOutDriver() override;
  RtMidiOutDriver(const RtMidiOutDriver&) = delete;
  RtMidiOutDriver& operator=(const RtMidiOutDriver&) = delete;

  // Lists the devices afresh; DeviceName and Open refer to this list.
  unsigned GetNumDevs() override;
  MmResult DeviceName(unsigned deviceId, std::string* name) override;
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override;
  // Never blocks for long: a message RtMidi could not take, or one that would overrun what
  // JACK has not yet taken out, is refused (nonzero).
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override;
  MmResult Close(MidiOutHandle handle) override;
  // On JACK: the server the device was opened on shut down.
  bool Lost(MidiOutHandle handle) override;
  // Counted for the virtual port only: a port of another program is that program's to watch.
  uint64_t ConnectionsMade(MidiOutHandle handle) override;

  RtMidi::Api Api() const { return api_; }

 private:
  struct Device;
  struct JackClock;

  bool SystemAnswers();
  void Refresh();
  bool EnsureJackWatch();
  void DropJackWatchIfIdle();
  Device* Find(MidiOutHandle handle);

  const RtMidi::Api api_;
  const std::string clientName_;
  std::mutex mutex_;
  bool listed_ = false;
  bool available_ = false;
  std::vector<std::string> ports_;  // full names; the virtual port follows them
  std::vector<std::unique_ptr<Device>> devices_;
  const std::shared_ptr<JackLink> link_;
  // The server the open devices are on, while any is open.
  std::shared_ptr<JackLink::Connection> watch_;
  std::unique_ptr<JackClock> clock_;
  // The ALSA sequencer, opened at the first question about connections.
  snd_seq_t* seq_ = nullptr;
  // Never -1 or 0, and never reused, so a stale handle is always told apart.
  MidiOutHandle nextHandle_ = 1;
};

}  // namespace kelvane
