// A MIDI output back-end for tests: named devices that record every message they accept and
// can be told to refuse messages or to fail opens. Safe to use from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"

namespace kelvane {

class RecordingMidiOutDriver : public MidiOutDriver {
 public:
  struct Sent {
    MidiOutHandle handle;
    unsigned deviceId;
    uint32_t message;
  };
  struct Opened {
    MidiOutHandle handle;
    unsigned deviceId;
  };

  explicit RecordingMidiOutDriver(std::vector<std::string> names = {"Recording MIDI Out"});

  unsigned GetNumDevs() override;
  MmResult DeviceName(unsigned deviceId, std::string* name) override;
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override;
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override;
  MmResult Close(MidiOutHandle handle) override;

  // Scripting. The names are reported as given, however long.
  void SetDevices(std::vector<std::string> names);
  // DeviceName fails for `deviceId`, leaving the name it is given untouched.
  void FailDeviceName(unsigned deviceId);
  // Opens answer `code` and write nothing; MMSYSERR_NOERROR opens normally again.
  void FailOpens(MmResult code);
  // The next successful open writes `handle` instead of a fresh one (for handles the senders
  // must treat as none, such as 0).
  void WriteHandleOnNextOpen(MidiOutHandle handle);
  // The next `count` messages are refused with `code`; each refusal uses one up.
  void RefuseNext(unsigned count, MmResult code = MMSYSERR_ERROR);
  // Every message is refused until this is called with false.
  void RefuseAll(bool refuse, MmResult code = MMSYSERR_ERROR);

  // What happened so far.
  std::vector<uint32_t> Messages() const;  // accepted, in order
  std::vector<Sent> SentMessages() const;
  uint64_t Offers() const;    // every call of ShortMsg, accepted or not
  uint64_t Refusals() const;  // refused by the script
  std::vector<Opened> Opens() const;
  std::vector<MidiOutHandle> Closes() const;
  std::vector<MidiOutHandle> OpenHandles() const;
  void ClearMessages();
  // Waits until at least `count` messages were accepted; false when `limit` passed first.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> names_;
  std::vector<unsigned> failingNames_;
  MmResult openResult_ = MMSYSERR_NOERROR;
  bool forceHandle_ = false;
  MidiOutHandle forcedHandle_ = 0;
  unsigned refuseNext_ = 0;
  MmResult refuseNextCode_ = MMSYSERR_ERROR;
  bool refuseAll_ = false;
  MmResult refuseAllCode_ = MMSYSERR_ERROR;
  // Never -1 or 0, and never reused, so a stale handle is always told apart.
  MidiOutHandle nextHandle_ = 1;
  std::vector<Opened> open_;
  std::vector<Opened> opens_;
  std::vector<MidiOutHandle> closes_;
  std::vector<Sent> sent_;
  uint64_t offers_ = 0;
  uint64_t refusals_ = 0;
};

}  // namespace kelvane
