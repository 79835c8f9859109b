/*
 * Records sent MIDI messages into a pending file that gets its final name only when the take ends.
 * Begin creates the file with a header whose track length is 0. OnSent turns each message into a
 * timed one, Add tracks which notes are down and encodes it, and Drain writes the buffer out in
 * chunks. End closes the notes still down, writes the real length over the first header and looks
 * for a free name. Nothing here locks, so End must wait until the last OnSent has returned.
 */
#include "session/take_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "devices/midi/midi_util.h"

namespace kelvane {

namespace {

// Encoded bytes gathered before the take writes them.
constexpr std::size_t kChunk = 1 << 16;
// A take never waits for a free name longer than this many tries.
constexpr int kNameAttempts = 1000;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Joined(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::string TakeFileName(const std::tm& start, int attempt) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "kelvane-%04d-%02d-%02d-%02d-%02d-%02d", start.tm_year + 1900,
                start.tm_mon + 1, start.tm_mday, start.tm_hour, start.tm_min, start.tm_sec);
  std::string name = stamp;
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name + ".mid";
}

std::string DefaultRecordFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return ".";
  const std::string music = Joined(home, "Music");
  return IsFolder(music) ? music : std::string(home);
}

std::string RecordFolder(const std::string& setting) {
  return setting.empty() ? DefaultRecordFolder() : setting;
}

std::optional<std::string> CheckRecordFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return "the record folder " + folder + " cannot be reached: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "the record folder " + folder + " is not a folder";
  // Creating a file in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "the record folder " + folder + " cannot be written in: " + std::strerror(errno);
  }
  return std::nullopt;
}

// The wall time only names the file; message times count from the monotonic clock, so setting the
// system clock during a take cannot shift them.
TakeRecorder::TakeRecorder(std::string folder, const std::tm& start)
    : folder_(std::move(folder)), startTime_(start), start_(std::chrono::steady_clock::now()) {}

std::unique_ptr<TakeRecorder> TakeRecorder::Begin(const std::string& folder, std::string* error) {
  if (auto refusal = CheckRecordFolder(folder)) {
    *error = *refusal;
    return nullptr;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::unique_ptr<TakeRecorder> take(new TakeRecorder(folder, local));
  OutputTarget target;
  if (auto refusal = CheckOutputPath(Joined(folder, TakeFileName(local, 1)), &target)) {
    *error = *refusal;
    return nullptr;
  }
  // A new file's bits, even where the name is taken: nothing is ever written over.
  target.permissions = NewFilePermissions();
  const std::vector<uint8_t> header = MidiFileHeader(0);
  if (!take->pending_.Create(target, error) ||
      !take->pending_.Write(header.data(), header.size(), error)) {
    return nullptr;
  }
  // Add drains only once the buffer has reached kChunk, so the message that crosses the limit
  // lands in the spare 64 bytes without a reallocation. Drain's clear keeps this capacity for the
  // next chunk.
  take->track_.reserve(kChunk + 64);
  take->encoder_.Begin(take->track_);
  return take;
}

void TakeRecorder::OnSent(uint32_t message, std::chrono::steady_clock::time_point when) {
  const unsigned length = ShortMsgLength(message);
  if (length == 0) return;
  const double seconds = std::chrono::duration<double>(when - start_).count();
  Add({seconds, message, static_cast<uint8_t>(length), ShortMsgBytes(message)});
}

void TakeRecorder::Add(const TimedMessage& m) {
  const unsigned kind = m.bytes[0] & 0xF0;
  const unsigned channel = m.bytes[0] & 0x0F;
  // The status byte holds the kind above and the channel below: 0x91 is a Note On on channel index
  // 1. With velocity 0 it counts as a Note Off and falls to the next branch. Controllers 120 and
  // 123 silence the whole channel. The 0x7F mask keeps the index inside the 128 bits.
  if (kind == 0x90 && m.bytes[2] > 0) {
    held_[channel].set(m.bytes[1] & 0x7F);
  } else if (kind == 0x80 || kind == 0x90) {
    held_[channel].reset(m.bytes[1] & 0x7F);
  } else if (kind == 0xB0 && (m.bytes[1] == 120 || m.bytes[1] == 123)) {
    held_[channel].reset();
  }
  encoder_.Add(m, track_);
  if (track_.size() >= kChunk) Drain();
}

void TakeRecorder::Drain() {
  // After a failed write nothing more goes out; End reports the first error.
  if (!failed_ && !pending_.Write(track_.data(), track_.size(), &error_)) failed_ = true;
  // The buffer is counted and emptied even after a failure, so it stays small for the rest of the
  // take; End never uses the length then.
  trackLength_ += track_.size();
  track_.clear();
}

bool TakeRecorder::End(std::string* pathOrError) {
  // Notes sounding at the end stop there, so that the file leaves none hanging.
  const double end =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  for (uint32_t channel = 0; channel < 16; ++channel) {
    for (uint32_t note = 0; note < 128; ++note) {
      if (!held_[channel].test(note)) continue;
      // Packed with the status in the low byte: note 60 on channel index 1 gives 0x3C81, with
      // velocity 0.
      const uint32_t off = (0x80 | channel) | (note << 8);
      Add({end, off, 3, ShortMsgBytes(off)});
    }
  }
  encoder_.End(track_);
  Drain();
  // The length is final only after the encoder's ending has been drained too.
  const std::vector<uint8_t> header = MidiFileHeader(static_cast<uint32_t>(trackLength_));
  if (failed_ || !pending_.WriteAt(0, header.data(), header.size(), &error_) ||
      !pending_.Finish(&error_)) {
    pending_.Discard();
    *pathOrError = error_;
    return false;
  }
  // Only a taken name leads to another try; any other failure would meet the next name as well, so
  // it ends the loop.
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::string path = Joined(folder_, TakeFileName(startTime_, attempt));
    bool taken = false;
    if (pending_.CommitNew(path, &taken, &error_)) {
      *pathOrError = path;
      return true;
    }
    if (!taken) break;
  }
  pending_.Discard();
  *pathOrError = error_;
  return false;
}

}  // namespace kelvane
