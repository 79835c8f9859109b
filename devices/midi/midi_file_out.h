// A MIDI output back-end that records every message with its time and writes them as a
// Standard MIDI File (type 0) when the device is closed. One device, named after the file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "devices/midi/output_file.h"

namespace kelvane {

struct TimedMessage {
  double time;       // seconds
  uint32_t message;  // packed, status byte lowest
  uint8_t length;    // bytes on the wire: 1 for a System Reset
  std::array<uint8_t, 3> bytes;
};

// Encodes a type 0 track message by message: the tempo, the events with their delta times, the
// end of the track.
class TrackEncoder {
 public:
  void Begin(std::vector<uint8_t>& out);
  void Add(const TimedMessage& message, std::vector<uint8_t>& out);
  void End(std::vector<uint8_t>& out);

 private:
  int64_t previous_ = 0;
};

class MidiFileOutDriver : public MidiOutDriver {
 public:
  // 500000 us per quarter note over 500 ticks: one tick is exactly one millisecond.
  static constexpr uint32_t kTempo = 500000;
  static constexpr uint16_t kDivision = 500;

  explicit MidiFileOutDriver(std::string path);

  unsigned GetNumDevs() override { return 1; }
  MmResult DeviceName(unsigned deviceId, std::string* name) override;
  // Starts a new recording; the clock starts here. A second open while one is held is refused.
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override;
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override;
  // Recorded at `seconds` rather than the clock, so that a live run on a recording and the
  // converter write the same times.
  MmResult ShortMsgAt(MidiOutHandle handle, uint32_t message, double seconds) override;
  // Writes the file. It appears at the path only complete: written beside it under a
  // temporary name, then renamed (see devices/midi/output_file.h). MMSYSERR_ERROR when that
  // failed (see Error()).
  MmResult Close(MidiOutHandle handle) override;
  // Ends the recording and removes its temporary file: the target stays as it was.
  MmResult Abandon(MidiOutHandle handle) override;

  // From now on each recording goes into its temporary file as it comes, so that memory stays
  // the same however long it runs; Messages() then holds none. Open fails (see Error()) when
  // the file cannot be made.
  void StreamToFile();
  // From now on Close leaves the finished file under its temporary name until Commit() puts
  // it into place; one that is never committed is removed with the driver. For a caller that
  // writes another file beside it and wants both or neither.
  void DeferCommit();
  // False when the rename failed (see Error()).
  bool Commit();
  // Removes the finished file again, also after Commit().
  void Discard();

  // From now on every message is stamped with the time last set here instead of the clock
  // (offline conversion stamps each message with the end of the block that produced it).
  void SetTime(double seconds);

  // Every message of the last recording, System Resets included, in order.
  std::vector<TimedMessage> Messages() const;
  // Whether the last Close wrote the file; if not, Error() says why in one line.
  bool Written() const;
  std::string Error() const;

  const std::string& Path() const { return path_; }

 private:
  bool WriteFile(const std::vector<uint8_t>& bytes);
  MmResult Record(MidiOutHandle handle, uint32_t message, const double* seconds);
  // Puts the finished temporary file into place; removes it when that fails.
  bool CommitPending();
  bool StartStream();
  void DrainStream();
  bool EndStream();

  const std::string path_;
  mutable std::mutex mutex_;
  MidiOutHandle open_ = kNoMidiOut;
  MidiOutHandle nextHandle_ = 1;
  std::chrono::steady_clock::time_point start_;
  bool explicitTime_ = false;
  double time_ = 0.0;
  std::vector<TimedMessage> messages_;
  bool deferCommit_ = false;
  bool stream_ = false;
  TrackEncoder encoder_;
  std::vector<uint8_t> track_;  // encoded, not yet written
  uint64_t trackLength_ = 0;    // written
  bool streamFailed_ = false;
  PendingFile pending_;
  bool written_ = false;
  std::string error_;
};

// The header chunk and the track chunk's header, for one track of `trackLength` bytes.
std::vector<uint8_t> MidiFileHeader(uint32_t trackLength);

// The bytes of a type 0 Standard MIDI File holding `messages` at their times, rounded to the
// millisecond. System Resets are left out: in a file 0xFF starts a meta event.
std::vector<uint8_t> EncodeMidiFile(const std::vector<TimedMessage>& messages);

}  // namespace kelvane
