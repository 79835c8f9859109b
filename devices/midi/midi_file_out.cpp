#include "devices/midi/midi_file_out.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "devices/midi/midi_util.h"

namespace kelvane {

namespace {

constexpr uint8_t kSystemReset = 0xFF;
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // the largest variable-length quantity

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

void PutVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 4);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

int64_t Ticks(double seconds) {
  if (!(seconds > 0.0)) return 0;
  // One tick per millisecond; nearbyint rounds half to even, as every real-to-integer
  // conversion of the program does.
  return static_cast<int64_t>(std::nearbyint(seconds * 1000.0));
}

}  // namespace

std::vector<uint8_t> EncodeMidiFile(const std::vector<TimedMessage>& messages) {
  std::vector<uint8_t> track;
  track.reserve(16 + messages.size() * 5);
  // Tempo first, at time 0, so that every reader takes ticks as milliseconds.
  for (uint8_t b : {0x00, 0xFF, 0x51, 0x03}) track.push_back(b);
  track.push_back(static_cast<uint8_t>(MidiFileOutDriver::kTempo >> 16));
  track.push_back(static_cast<uint8_t>(MidiFileOutDriver::kTempo >> 8));
  track.push_back(static_cast<uint8_t>(MidiFileOutDriver::kTempo));

  int64_t previous = 0;
  for (const TimedMessage& m : messages) {
    const uint8_t status = m.bytes[0];
    if (status == kSystemReset || m.length == 0) continue;
    // Times from the caller may step back a little; the file cannot.
    const int64_t tick = std::max(Ticks(m.time), previous);
    PutVarLen(track, static_cast<uint32_t>(std::min<int64_t>(tick - previous, kMaxDelta)));
    previous = tick;
    if (status >= 0xF0) {
      // Other system messages go in as escaped bytes; a bare status there would be misread.
      track.push_back(0xF7);
      PutVarLen(track, m.length);
    }
    track.insert(track.end(), m.bytes.begin(), m.bytes.begin() + m.length);
  }
  for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);

  std::vector<uint8_t> file;
  file.reserve(22 + track.size());
  for (char c : {'M', 'T', 'h', 'd'}) file.push_back(static_cast<uint8_t>(c));
  Put32(file, 6);
  Put16(file, 0);  // one track holding everything
  Put16(file, 1);
  Put16(file, MidiFileOutDriver::kDivision);
  for (char c : {'M', 'T', 'r', 'k'}) file.push_back(static_cast<uint8_t>(c));
  Put32(file, static_cast<uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

MidiFileOutDriver::MidiFileOutDriver(std::string path) : path_(std::move(path)) {}

MmResult MidiFileOutDriver::DeviceName(unsigned deviceId, std::string* name) {
  if (deviceId != 0) return MMSYSERR_BADDEVICEID;
  *name = ClipDeviceName(std::filesystem::path(path_).filename().string());
  return MMSYSERR_NOERROR;
}

MmResult MidiFileOutDriver::Open(MidiOutHandle* handle, unsigned deviceId) {
  if (deviceId != 0) return MMSYSERR_BADDEVICEID;
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ != kNoMidiOut) return MMSYSERR_ALLOCATED;
  open_ = nextHandle_++;
  start_ = std::chrono::steady_clock::now();
  messages_.clear();
  messages_.reserve(1 << 14);
  written_ = false;
  error_.clear();
  *handle = open_;
  return MMSYSERR_NOERROR;
}

MmResult MidiFileOutDriver::ShortMsg(MidiOutHandle handle, uint32_t message) {
  const unsigned length = ShortMsgLength(message);
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == kNoMidiOut || handle != open_) return MMSYSERR_INVALHANDLE;
  if (length == 0) return MMSYSERR_INVALPARAM;
  const double time =
      explicitTime_
          ? time_
          : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  messages_.push_back({time, message, static_cast<uint8_t>(length), ShortMsgBytes(message)});
  return MMSYSERR_NOERROR;
}

MmResult MidiFileOutDriver::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == kNoMidiOut || handle != open_) return MMSYSERR_INVALHANDLE;
  open_ = kNoMidiOut;
  written_ = WriteFile(EncodeMidiFile(messages_));
  return written_ ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

bool MidiFileOutDriver::WriteFile(const std::vector<uint8_t>& bytes) {
  // Checked again here, not only when the run started: the path may name something else now.
  OutputTarget target;
  if (auto refusal = CheckOutputPath(path_, &target)) {
    error_ = *refusal;
    return false;
  }
  if (!pending_.Create(target, &error_) || !pending_.Write(bytes.data(), bytes.size(), &error_) ||
      !pending_.Finish(&error_)) {
    pending_.Discard();
    return false;
  }
  if (deferCommit_) return true;
  if (!pending_.Commit(&error_)) {
    pending_.Discard();
    return false;
  }
  return true;
}

void MidiFileOutDriver::DeferCommit() {
  std::lock_guard<std::mutex> lock(mutex_);
  deferCommit_ = true;
}

bool MidiFileOutDriver::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!written_) return false;
  if (!pending_.Commit(&error_)) {
    pending_.Discard();
    written_ = false;
    return false;
  }
  return true;
}

void MidiFileOutDriver::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.Discard();
  written_ = false;
}

void MidiFileOutDriver::SetTime(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  explicitTime_ = true;
  time_ = seconds;
}

std::vector<TimedMessage> MidiFileOutDriver::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool MidiFileOutDriver::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::string MidiFileOutDriver::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace kelvane
