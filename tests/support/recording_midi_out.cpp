/*
 * Stands in for a MIDI output in memory: opens hand out handles, messages are checked against the
 * open handles and then against the scripted refusals, and what passes is recorded. One mutex
 * guards the script and the records alike, so a test can change the one or read the other while
 * another thread sends. The queries return copies, which later calls don't change.
 */
#include "tests/support/recording_midi_out.h"

#include <algorithm>
#include <utility>

namespace kelvane {

RecordingMidiOutDriver::RecordingMidiOutDriver(std::vector<std::string> names)
    : names_(std::move(names)) {
  // Room for long runs, so that recording rarely allocates on the sending thread.
  sent_.reserve(1 << 16);
}

unsigned RecordingMidiOutDriver::GetNumDevs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<unsigned>(names_.size());
}

MmResult RecordingMidiOutDriver::DeviceName(unsigned deviceId, std::string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (deviceId >= names_.size()) return MMSYSERR_BADDEVICEID;
  // The device still counts in GetNumDevs and can still be opened; only its name fails.
  if (std::find(failingNames_.begin(), failingNames_.end(), deviceId) != failingNames_.end()) {
    return MMSYSERR_ERROR;
  }
  *name = names_[deviceId];
  return MMSYSERR_NOERROR;
}

MmResult RecordingMidiOutDriver::Open(MidiOutHandle* handle, unsigned deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (deviceId >= names_.size()) return MMSYSERR_BADDEVICEID;
  if (openResult_ != MMSYSERR_NOERROR) return openResult_;
  MidiOutHandle h = nextHandle_++;
  // The forced handle serves one successful open; an open that failed above leaves it waiting. The
  // fresh number is used up all the same: if the first open is forced to 0, the second gets 2.
  if (forceHandle_) {
    h = forcedHandle_;
    forceHandle_ = false;
  }
  open_.push_back({h, deviceId});
  // Close removes the entry from open_, while opens_ keeps the full history.
  opens_.push_back({h, deviceId});
  *handle = h;
  return MMSYSERR_NOERROR;
}

MmResult RecordingMidiOutDriver::ShortMsg(MidiOutHandle handle, uint32_t message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the checks, so a message to an unknown handle is an offer but not a refusal.
  // One accepted, one refused by the script and one sent to a closed handle give 3 offers and 1
  // refusal.
  ++offers_;
  auto it = std::find_if(open_.begin(), open_.end(),
                         [handle](const Opened& o) { return o.handle == handle; });
  if (it == open_.end()) return MMSYSERR_INVALHANDLE;
  // Comes before the counted refusals, so a count set by RefuseNext is not used up while
  // everything is refused.
  if (refuseAll_) {
    ++refusals_;
    return refuseAllCode_;
  }
  if (refuseNext_ > 0) {
    --refuseNext_;
    ++refusals_;
    return refuseNextCode_;
  }
  sent_.push_back({handle, it->deviceId, message});
  arrived_.notify_all();
  return MMSYSERR_NOERROR;
}

MmResult RecordingMidiOutDriver::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the lookup, so closing an unknown handle or closing twice shows up in Closes()
  // too.
  closes_.push_back(handle);
  auto it = std::find_if(open_.begin(), open_.end(),
                         [handle](const Opened& o) { return o.handle == handle; });
  if (it == open_.end()) return MMSYSERR_INVALHANDLE;
  open_.erase(it);
  return MMSYSERR_NOERROR;
}

void RecordingMidiOutDriver::SetDevices(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_ = std::move(names);
}

// Ids add up over several calls and outlast SetDevices, where they apply to the new device in the
// same place.
void RecordingMidiOutDriver::FailDeviceName(unsigned deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  failingNames_.push_back(deviceId);
}

void RecordingMidiOutDriver::FailOpens(MmResult code) {
  std::lock_guard<std::mutex> lock(mutex_);
  openResult_ = code;
}

void RecordingMidiOutDriver::WriteHandleOnNextOpen(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  forceHandle_ = true;
  forcedHandle_ = handle;
}

// A new count replaces what is left of the old one, and 0 cancels it.
void RecordingMidiOutDriver::RefuseNext(unsigned count, MmResult code) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseNext_ = count;
  refuseNextCode_ = code;
}

void RecordingMidiOutDriver::RefuseAll(bool refuse, MmResult code) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseAll_ = refuse;
  refuseAllCode_ = code;
}

std::vector<uint32_t> RecordingMidiOutDriver::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> messages;
  messages.reserve(sent_.size());
  for (const Sent& s : sent_) messages.push_back(s.message);
  return messages;
}

std::vector<RecordingMidiOutDriver::Sent> RecordingMidiOutDriver::SentMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

uint64_t RecordingMidiOutDriver::Offers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offers_;
}

uint64_t RecordingMidiOutDriver::Refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::vector<RecordingMidiOutDriver::Opened> RecordingMidiOutDriver::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

std::vector<MidiOutHandle> RecordingMidiOutDriver::Closes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

std::vector<MidiOutHandle> RecordingMidiOutDriver::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MidiOutHandle> handles;
  for (const Opened& o : open_) handles.push_back(o.handle);
  return handles;
}

// Open handles, the open and close histories and the scripted refusals stay as they are.
void RecordingMidiOutDriver::ClearMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.clear();
  offers_ = 0;
  refusals_ = 0;
}

// Counts from the last ClearMessages, and messages that arrived before the call count too, so it
// may return at once. The wait releases the mutex, which lets ShortMsg record meanwhile.
bool RecordingMidiOutDriver::WaitForMessages(std::size_t count,
                                             std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

}  // namespace kelvane
