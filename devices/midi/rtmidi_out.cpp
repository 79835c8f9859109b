/*
 * Keeps one RtMidi client per open device and hands out numbers for them, with the port list and
 * the devices guarded by one mutex. GetNumDevs rebuilds the list, DeviceName and Open look entries
 * up by position, and sending, counting connections and closing find the device by the handle Open
 * gave. RtMidi's errors come as exceptions or through a callback that sets a flag, so listing,
 * opening and sending check both.
 */
#include "devices/midi/rtmidi_out.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "devices/midi/midi_util.h"
#include "devices/midi/port_connections.h"

namespace kelvane {

namespace {

constexpr const char* kAlsaSequencer = "/dev/snd/seq";

// Once this callback is installed, RtMidi calls it instead of throwing, warnings included, so the
// flag is the only trace of a failure.
void NoteError(RtMidiError::Type, const std::string&, void* failed) {
  static_cast<std::atomic<bool>*>(failed)->store(true, std::memory_order_relaxed);
}

}  // namespace

// RtMidiOut holds a pointer to `failed`, so `failed` is declared before `out` and is destroyed
// after it. Devices live on the heap, which keeps that address valid when the vector grows.
struct RtMidiOutDriver::Device {
  MidiOutHandle handle = kNoMidiOut;
  std::atomic<bool> failed{false};
  std::unique_ptr<RtMidiOut> out;
  bool virtualPort = false;
  int connections = 0;  // last seen
  uint64_t made = 0;
};

RtMidiOutDriver::RtMidiOutDriver(std::string clientName) : clientName_(std::move(clientName)) {}

RtMidiOutDriver::~RtMidiOutDriver() {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.clear();
  if (seq_ != nullptr) snd_seq_close(seq_);
}

bool RtMidiOutDriver::SystemAnswers() {
  return access(kAlsaSequencer, R_OK | W_OK) == 0;
}

// The caller holds mutex_. The result is all or nothing: an error at any point leaves an empty
// list and available_ false.
void RtMidiOutDriver::Refresh() {
  listed_ = true;
  available_ = false;
  ports_.clear();
  if (!SystemAnswers()) return;
  try {
    std::atomic<bool> failed{false};
    RtMidiOut lister(kApi, clientName_);
    lister.setErrorCallback(NoteError, &failed);
    // RtMidi falls back to another API when the requested one is not compiled in.
    if (lister.getCurrentApi() != kApi) return;
    const unsigned count = lister.getPortCount();
    for (unsigned i = 0; i < count; ++i) ports_.push_back(lister.getPortName(i));
    available_ = !failed.load();
  } catch (const RtMidiError&) {
    ports_.clear();
  }
  if (!available_) ports_.clear();
}

unsigned RtMidiOutDriver::GetNumDevs() {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  // The extra entry is the virtual port: with two system ports, ids 0 and 1 are theirs, 2 is the
  // virtual one and the count is 3.
  return available_ ? static_cast<unsigned>(ports_.size()) + 1 : 0;
}

MmResult RtMidiOutDriver::DeviceName(unsigned deviceId, std::string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listed_) Refresh();
  if (!available_ || deviceId > ports_.size()) return MMSYSERR_BADDEVICEID;
  *name = deviceId == ports_.size() ? std::string(kPortName) : ClipDeviceName(ports_[deviceId]);
  return MMSYSERR_NOERROR;
}

MmResult RtMidiOutDriver::Open(MidiOutHandle* handle, unsigned deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listed_) Refresh();
  if (!available_ || deviceId > ports_.size()) return MMSYSERR_BADDEVICEID;
  // The list may be older than this call, so the sequencer is asked again.
  if (!SystemAnswers()) return MMSYSERR_NODRIVER;

  auto device = std::make_unique<Device>();
  MmResult result = MMSYSERR_NOERROR;
  try {
    device->out = std::make_unique<RtMidiOut>(kApi, clientName_);
    device->out->setErrorCallback(NoteError, &device->failed);
    if (device->out->getCurrentApi() != kApi) {
      result = MMSYSERR_NODRIVER;
    } else if (deviceId == ports_.size()) {
      device->out->openVirtualPort(kPortName);
      device->virtualPort = true;
    } else {
      // Ports come and go between listing and opening; the name, not the position, is what
      // the user chose.
      const unsigned count = device->out->getPortCount();
      unsigned index = 0;
      while (index < count && device->out->getPortName(index) != ports_[deviceId]) ++index;
      if (index == count) {
        result = MMSYSERR_BADDEVICEID;
      } else {
        device->out->openPort(index, kPortName);
      }
    }
    // A failed open may only have set the flag. On any failure the local device is destroyed on
    // return, its client with it, and no handle is used up.
    if (result == MMSYSERR_NOERROR && device->failed.load()) result = MMSYSERR_ALLOCATED;
  } catch (const RtMidiError&) {
    result = MMSYSERR_NODRIVER;
  }
  if (result != MMSYSERR_NOERROR) return result;
  device->handle = nextHandle_++;
  *handle = device->handle;
  devices_.push_back(std::move(device));
  return MMSYSERR_NOERROR;
}

RtMidiOutDriver::Device* RtMidiOutDriver::Find(MidiOutHandle handle) {
  for (auto& device : devices_) {
    if (device->handle == handle) return device.get();
  }
  return nullptr;
}

MmResult RtMidiOutDriver::ShortMsg(MidiOutHandle handle, uint32_t message) {
  const unsigned length = ShortMsgLength(message);
  if (length == 0) return MMSYSERR_INVALPARAM;
  const std::array<uint8_t, 3> bytes = ShortMsgBytes(message);
  // The analysis thread and the thread that stops a run may send at once; RtMidi's sending
  // side is not made for two callers.
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;

  // An error left from an earlier call would otherwise be reported as this message's failure.
  device->failed.store(false, std::memory_order_relaxed);
  try {
    device->out->sendMessage(bytes.data(), length);
  } catch (const RtMidiError&) {
    return MMSYSERR_ERROR;
  }
  return device->failed.load(std::memory_order_relaxed) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

// Adds up the rises between calls: counts of 1, 3, 2 and 3 give totals of 1, 3, 3 and 4. Only the
// net change since the last call is seen.
uint64_t RtMidiOutDriver::ConnectionsMade(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(handle);
  if (device == nullptr || !device->virtualPort) return 0;
  if (seq_ == nullptr && snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
    seq_ = nullptr;
    return device->made;
  }
  const int now = AlsaPortSubscribers(seq_, clientName_, kPortName);
  if (now > device->connections) device->made += static_cast<uint64_t>(now - device->connections);
  // When the port is not found, the last count stays, so its existing connections are not counted
  // as new later.
  if (now >= 0) device->connections = now;
  return device->made;
}

MmResult RtMidiOutDriver::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [handle](const auto& device) { return device->handle == handle; });
  if (it == devices_.end()) return MMSYSERR_INVALHANDLE;
  // Destroying the device also destroys its RtMidiOut, which closes the port.
  devices_.erase(it);
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
