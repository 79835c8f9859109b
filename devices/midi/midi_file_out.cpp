/*
 * Turns timed short messages into the bytes of a type 0 Standard MIDI File and delivers them
 * through a PendingFile. A recording runs from Open, through Record for what ShortMsg and
 * ShortMsgAt pass in, to Close. In memory mode the messages gather in messages_ and are encoded at
 * Close; in streaming mode the encoder appends to track_, DrainStream moves that into the
 * temporary file, and EndStream goes back to fill in the track length. One mutex guards the
 * recording state; the private helpers below Record expect it to be held already, since it is not
 * recursive.
 */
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
// Encoded bytes gathered before a streaming recording writes them.
constexpr std::size_t kStreamChunk = 1 << 16;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// Splits the value into 7-bit groups, lowest first, then writes them in reverse with the top bit
// set on all but the last. 200 gives the groups 0x48 and 0x01, written as 0x81 0x48; 0 still gives
// one byte. Four groups hold 28 bits, so the caller must keep v within kMaxDelta.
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
  // A negated comparison, so that NaN ends up at 0 as well, along with zero and negative times.
  if (!(seconds > 0.0)) return 0;
  // One tick per millisecond; nearbyint rounds half to even, as every real-to-integer
  // conversion of the program does.
  return static_cast<int64_t>(std::nearbyint(seconds * 1000.0));
}

}  // namespace

void TrackEncoder::Begin(std::vector<uint8_t>& out) {
  previous_ = 0;
  // Tempo first, at time 0, so that every reader takes ticks as milliseconds.
  for (uint8_t b : {0x00, 0xFF, 0x51, 0x03}) out.push_back(b);
  // The three data bytes announced by the 0x03 above, high byte first: 500000 is 0x07A120, written
  // as 07 A1 20.
  out.push_back(static_cast<uint8_t>(MidiFileOutDriver::kTempo >> 16));
  out.push_back(static_cast<uint8_t>(MidiFileOutDriver::kTempo >> 8));
  out.push_back(static_cast<uint8_t>(MidiFileOutDriver::kTempo));
}

void TrackEncoder::Add(const TimedMessage& m, std::vector<uint8_t>& out) {
  const uint8_t status = m.bytes[0];
  // Dropped before previous_ moves, so the next event's delta still spans the time since the last
  // one written.
  if (status == kSystemReset || m.length == 0) return;
  // Times from the caller may step back a little; the file cannot.
  const int64_t tick = std::max(Ticks(m.time), previous_);
  // With the last event at tick 0, the message 0x7F3C90 at 0.25 s becomes 81 7A (250 ticks)
  // followed by 90 3C 7F.
  PutVarLen(out, static_cast<uint32_t>(std::min<int64_t>(tick - previous_, kMaxDelta)));
  previous_ = tick;
  if (status >= 0xF0) {
    // Other system messages go in as escaped bytes; a bare status there would be misread.
    out.push_back(0xF7);
    // The length after the escape byte tells a reader how far the message goes: a timing clock
    // becomes F7 01 F8.
    PutVarLen(out, m.length);
  }
  out.insert(out.end(), m.bytes.begin(), m.bytes.begin() + m.length);
}

void TrackEncoder::End(std::vector<uint8_t>& out) {
  for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) out.push_back(b);
}

std::vector<uint8_t> MidiFileHeader(uint32_t trackLength) {
  std::vector<uint8_t> file;
  for (char c : {'M', 'T', 'h', 'd'}) file.push_back(static_cast<uint8_t>(c));
  // The chunk's body is the three 16-bit fields below. With the track's own 8-byte chunk header
  // the result is 22 bytes whatever trackLength is, which lets EndStream overwrite it in place.
  Put32(file, 6);
  Put16(file, 0);  // one track holding everything
  Put16(file, 1);
  Put16(file, MidiFileOutDriver::kDivision);
  for (char c : {'M', 'T', 'r', 'k'}) file.push_back(static_cast<uint8_t>(c));
  Put32(file, trackLength);
  return file;
}

std::vector<uint8_t> EncodeMidiFile(const std::vector<TimedMessage>& messages) {
  std::vector<uint8_t> track;
  // 16 covers the 7 bytes of the tempo event and the 4 of the track's end; 5 a message allows two
  // delta bytes and three message bytes. It is an estimate: longer deltas just make the vector
  // grow.
  track.reserve(16 + messages.size() * 5);
  TrackEncoder encoder;
  encoder.Begin(track);
  for (const TimedMessage& m : messages) encoder.Add(m, track);
  encoder.End(track);
  std::vector<uint8_t> file = MidiFileHeader(static_cast<uint32_t>(track.size()));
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
  written_ = false;
  error_.clear();
  messages_.clear();
  if (stream_) {
    // open_ is still kNoMidiOut here, so a failed start leaves the device free for another Open.
    if (!StartStream()) return MMSYSERR_ERROR;
  } else {
    messages_.reserve(1 << 14);
  }
  open_ = nextHandle_++;
  // Taken after the temporary file is made, so the time that took does not count towards the first
  // message.
  start_ = std::chrono::steady_clock::now();
  *handle = open_;
  return MMSYSERR_NOERROR;
}

MmResult MidiFileOutDriver::ShortMsg(MidiOutHandle handle, uint32_t message) {
  return Record(handle, message, nullptr);
}

MmResult MidiFileOutDriver::ShortMsgAt(MidiOutHandle handle, uint32_t message, double seconds) {
  return Record(handle, message, &seconds);
}

MmResult MidiFileOutDriver::Record(MidiOutHandle handle, uint32_t message, const double* seconds) {
  const unsigned length = ShortMsgLength(message);
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == kNoMidiOut || handle != open_) return MMSYSERR_INVALHANDLE;
  if (length == 0) return MMSYSERR_INVALPARAM;
  // The caller's own time wins, then the one from SetTime, then the clock. The clock is read under
  // the lock, so messages from several threads are stamped in the order they are stored.
  const double time =
      seconds != nullptr ? *seconds
      : explicitTime_
          ? time_
          : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const TimedMessage m{time, message, static_cast<uint8_t>(length), ShortMsgBytes(message)};
  if (!stream_) {
    messages_.push_back(m);
    return MMSYSERR_NOERROR;
  }
  encoder_.Add(m, track_);
  if (track_.size() >= kStreamChunk) DrainStream();
  return MMSYSERR_NOERROR;
}

MmResult MidiFileOutDriver::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == kNoMidiOut || handle != open_) return MMSYSERR_INVALHANDLE;
  // Cleared before writing, so the handle is finished even when the file fails, and a second Close
  // gets MMSYSERR_INVALHANDLE.
  open_ = kNoMidiOut;
  written_ = stream_ ? EndStream() : WriteFile(EncodeMidiFile(messages_));
  return written_ ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MmResult MidiFileOutDriver::Abandon(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == kNoMidiOut || handle != open_) return MMSYSERR_INVALHANDLE;
  open_ = kNoMidiOut;
  pending_.Discard();
  track_.clear();
  written_ = false;
  return MMSYSERR_NOERROR;
}

bool MidiFileOutDriver::WriteFile(const std::vector<uint8_t>& bytes) {
  // Checked again here, not only when the run started: the path may name something else now.
  OutputTarget target;
  if (auto refusal = CheckOutputPath(path_, &target)) {
    error_ = *refusal;
    return false;
  }
  // The chain stops at the first failure, whose reason is then in error_. Discard closes the
  // descriptor if it is still open and removes the temporary file.
  if (!pending_.Create(target, &error_) || !pending_.Write(bytes.data(), bytes.size(), &error_) ||
      !pending_.Finish(&error_)) {
    pending_.Discard();
    return false;
  }
  return deferCommit_ || CommitPending();
}

bool MidiFileOutDriver::CommitPending() {
  if (pending_.Commit(&error_)) return true;
  pending_.Discard();
  return false;
}

// To be called before Open: the temporary file is made there only when stream_ is set, and Record
// and Close read the flag again.
void MidiFileOutDriver::StreamToFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_ = true;
}

bool MidiFileOutDriver::StartStream() {
  OutputTarget target;
  if (auto refusal = CheckOutputPath(path_, &target)) {
    error_ = *refusal;
    return false;
  }
  // The length is not known yet; 0 holds its place until EndStream.
  const std::vector<uint8_t> header = MidiFileHeader(0);
  if (!pending_.Create(target, &error_) || !pending_.Write(header.data(), header.size(), &error_)) {
    pending_.Discard();
    return false;
  }
  track_.clear();
  // Record checks the size after adding, so the buffer can pass the chunk by one event: at most 9
  // bytes, four of delta, two of escape and length, three of message.
  track_.reserve(kStreamChunk + 64);
  trackLength_ = 0;
  streamFailed_ = false;
  encoder_.Begin(track_);
  return true;
}

void MidiFileOutDriver::DrainStream() {
  // After a failed write nothing more goes out; Close reports the first error.
  if (!streamFailed_ && !pending_.Write(track_.data(), track_.size(), &error_)) {
    streamFailed_ = true;
  }
  trackLength_ += track_.size();
  track_.clear();
}

bool MidiFileOutDriver::EndStream() {
  encoder_.End(track_);
  DrainStream();
  // The length leaves out the 22 header bytes. A recording without messages has 7 bytes of tempo
  // and 4 of track end, so 11 goes in here.
  const std::vector<uint8_t> header = MidiFileHeader(static_cast<uint32_t>(trackLength_));
  if (streamFailed_ || !pending_.WriteAt(0, header.data(), header.size(), &error_) ||
      !pending_.Finish(&error_)) {
    pending_.Discard();
    return false;
  }
  return deferCommit_ || CommitPending();
}

// The flag is read when the file is finished, so it can still be set while a recording is open.
void MidiFileOutDriver::DeferCommit() {
  std::lock_guard<std::mutex> lock(mutex_);
  deferCommit_ = true;
}

bool MidiFileOutDriver::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // False while a recording runs and after a failed Close, so an unfinished file is not renamed
  // into place.
  if (!written_) return false;
  if (!CommitPending()) {
    written_ = false;
    return false;
  }
  return true;
}

void MidiFileOutDriver::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.Discard();
  // The file is gone, so a later Commit must return false rather than try to rename it.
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
