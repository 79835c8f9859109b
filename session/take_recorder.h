// A take: every message the MIDI output sends while it lasts, written as a Standard MIDI File
// named by the date and time it began, in the folder the player chose. The output's thread feeds
// it (SentTap), so the analysis never touches the disk.
//
// The file is as safe as the converter's: written beside its place under a temporary name and
// put in place only once complete, never over an existing file (a taken name gets "-2", "-3",
// ... before ".mid"), and a failure leaves nothing behind but its one-line reason.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/midi/midi_file_out.h"
#include "devices/midi/output_file.h"
#include "session/sent_log.h"

namespace kelvane {

// "kelvane-2026-12-18-01-23-45.mid" for a take begun at `start`; from the second `attempt` on,
// "kelvane-2026-12-18-01-23-45-2.mid" and so on.
std::string TakeFileName(const std::tm& start, int attempt);

// Where takes go when the player chose no folder: ~/Music when there is one, else the home
// folder.
std::string DefaultRecordFolder();
// The folder `setting` names, or the default for an empty one.
std::string RecordFolder(const std::string& setting);
// Why `folder` cannot take a take's files, in one line; nothing when it can.
std::optional<std::string> CheckRecordFolder(const std::string& folder);

class TakeRecorder : public SentTap {
 public:
  // Makes the take's temporary file in `folder`, named after the local time now. Null with the
  // reason in one line when it cannot be made.
  static std::unique_ptr<TakeRecorder> Begin(const std::string& folder, std::string* error);
  ~TakeRecorder() override = default;
  TakeRecorder(const TakeRecorder&) = delete;
  TakeRecorder& operator=(const TakeRecorder&) = delete;

  // The output's thread, while the take is its tap: allocates nothing until a chunk of the
  // file is full and written.
  void OnSent(uint32_t message, std::chrono::steady_clock::time_point when) override;

  // Once the output no longer calls OnSent: a Note Off for every note still held, the file
  // finished and put in place. Its path, or the reason in one line with no file left.
  bool End(std::string* pathOrError);

 private:
  TakeRecorder(std::string folder, const std::tm& start);
  void Add(const TimedMessage& message);
  void Drain();

  const std::string folder_;
  const std::tm startTime_;
  const std::chrono::steady_clock::time_point start_;
  PendingFile pending_;
  TrackEncoder encoder_;
  std::vector<uint8_t> track_;  // encoded, not yet written
  uint64_t trackLength_ = 0;    // written
  bool failed_ = false;
  std::string error_;
  std::bitset<128> held_[16];
};

}  // namespace kelvane
