#include "devices/midi/rtmidi_out.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "devices/midi/midi_util.h"
#include "devices/midi/port_connections.h"

namespace kelvane {

namespace {

constexpr const char* kAlsaSequencer = "/dev/snd/seq";

// RtMidi hands each JACK message to its process callback through a ring buffer and waits,
// spinning, while the ring is full; a server that stalls or goes away would hold the sender
// there for ever. Keeping what is in flight well below the ring's size (and below what one
// period's MIDI buffer holds) means that wait never starts. One block sends at most four
// messages for each of 44 notes, some 1.2 kB.
constexpr uint64_t kJackBacklogBytes = 4096;
// RtMidi stores the length of each message before its bytes.
constexpr uint64_t kJackFrameOverhead = sizeof(int);

void NoteError(RtMidiError::Type, const std::string&, void* failed) {
  static_cast<std::atomic<bool>*>(failed)->store(true, std::memory_order_relaxed);
}

}  // namespace

struct RtMidiOutDriver::Device {
  MidiOutHandle handle = kNoMidiOut;
  std::atomic<bool> failed{false};
  std::unique_ptr<RtMidiOut> out;
  bool virtualPort = false;
  int connections = 0;  // last seen
  uint64_t made = 0;
  // JACK: bytes handed over in the two most recent process cycles that saw a send. Anything
  // sent before those has been taken out of the ring by a cycle that began after it.
  struct Batch {
    uint64_t cycle = 0;
    uint64_t bytes = 0;
  };
  Batch recent[2];
};

// The number of the server's current cycle, read off its frame clock through the shared link
// rather than counted in a process callback, so that it adds no thread woken every period.
// The frame clock is 32 bits wide and wraps after a day or so; the count carries on across
// the wrap. Used under the driver's lock.
struct RtMidiOutDriver::JackClock {
  uint64_t Cycle(jack_client_t* client) {
    const jack_nframes_t frames = jack_last_frame_time(client);
    if (frames < lastFrames) wraps += uint64_t{1} << 32;
    lastFrames = frames;
    const jack_nframes_t period = std::max<jack_nframes_t>(jack_get_buffer_size(client), 1);
    return (wraps + frames) / period;
  }

  jack_nframes_t lastFrames = 0;
  uint64_t wraps = 0;
};

RtMidiOutDriver::RtMidiOutDriver(RtMidi::Api api, std::string clientName,
                                 std::shared_ptr<JackLink> link)
    : api_(api),
      clientName_(std::move(clientName)),
      link_(link != nullptr ? std::move(link) : std::make_shared<JackLink>(JackLink::kWatchName)) {}

RtMidiOutDriver::~RtMidiOutDriver() {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.clear();
  watch_.reset();
  clock_.reset();
  if (seq_ != nullptr) snd_seq_close(seq_);
}

bool RtMidiOutDriver::SystemAnswers() {
  if (api_ == RtMidi::LINUX_ALSA) return access(kAlsaSequencer, R_OK | W_OK) == 0;
  if (api_ != RtMidi::UNIX_JACK) return false;
  // RtMidi would try to connect in its constructor and complain on stderr; ask first.
  return link_->Connect() != nullptr;
}

void RtMidiOutDriver::Refresh() {
  listed_ = true;
  available_ = false;
  ports_.clear();
  if (!SystemAnswers()) return;
  if (api_ == RtMidi::UNIX_JACK) {
    // The ports RtMidi's JACK output lists, in its order, without a client of RtMidi's:
    // RtMidi's would be the "Kelvane" client itself, opened and activated only to be closed.
    ports_ = link_->Ports(nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    available_ = true;
    return;
  }
  try {
    std::atomic<bool> failed{false};
    RtMidiOut lister(api_, clientName_);
    lister.setErrorCallback(NoteError, &failed);
    if (lister.getCurrentApi() != api_) return;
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
  return available_ ? static_cast<unsigned>(ports_.size()) + 1 : 0;
}

MmResult RtMidiOutDriver::DeviceName(unsigned deviceId, std::string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listed_) Refresh();
  if (!available_ || deviceId > ports_.size()) return MMSYSERR_BADDEVICEID;
  *name = deviceId == ports_.size() ? std::string(kPortName) : ClipDeviceName(ports_[deviceId]);
  return MMSYSERR_NOERROR;
}

bool RtMidiOutDriver::EnsureJackWatch() {
  if (watch_ != nullptr) return !watch_->Gone();
  watch_ = link_->Connect();
  if (watch_ == nullptr) return false;
  clock_ = std::make_unique<JackClock>();
  return true;
}

void RtMidiOutDriver::DropJackWatchIfIdle() {
  if (!devices_.empty()) return;
  watch_.reset();
  clock_.reset();
}

MmResult RtMidiOutDriver::Open(MidiOutHandle* handle, unsigned deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listed_) Refresh();
  if (!available_ || deviceId > ports_.size()) return MMSYSERR_BADDEVICEID;
  if (api_ == RtMidi::UNIX_JACK && !EnsureJackWatch()) {
    DropJackWatchIfIdle();
    return MMSYSERR_NODRIVER;
  }
  if (api_ == RtMidi::LINUX_ALSA && !SystemAnswers()) return MMSYSERR_NODRIVER;

  auto device = std::make_unique<Device>();
  MmResult result = MMSYSERR_NOERROR;
  try {
    device->out = std::make_unique<RtMidiOut>(api_, clientName_);
    device->out->setErrorCallback(NoteError, &device->failed);
    if (device->out->getCurrentApi() != api_) {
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
    if (result == MMSYSERR_NOERROR && device->failed.load()) result = MMSYSERR_ALLOCATED;
  } catch (const RtMidiError&) {
    result = MMSYSERR_NODRIVER;
  }
  if (result != MMSYSERR_NOERROR) {
    device.reset();
    DropJackWatchIfIdle();
    return result;
  }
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

  if (api_ == RtMidi::UNIX_JACK) {
    if (watch_ == nullptr || watch_->Gone()) return MMSYSERR_NODRIVER;
    const uint64_t now = clock_->Cycle(watch_->Client());
    Device::Batch* recent = device->recent;
    uint64_t inFlight = 0;
    for (int i = 0; i < 2; ++i) {
      if (recent[i].cycle + 2 > now) inFlight += recent[i].bytes;
    }
    const uint64_t cost = length + kJackFrameOverhead;
    if (inFlight + cost > kJackBacklogBytes) return MIDIERR_NOTREADY;
    if (recent[1].cycle != now || recent[1].bytes == 0) {
      recent[0] = recent[1];
      recent[1] = {now, 0};
    }
    recent[1].bytes += cost;
  }

  device->failed.store(false, std::memory_order_relaxed);
  try {
    device->out->sendMessage(bytes.data(), length);
  } catch (const RtMidiError&) {
    return MMSYSERR_ERROR;
  }
  return device->failed.load(std::memory_order_relaxed) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

uint64_t RtMidiOutDriver::ConnectionsMade(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(handle);
  if (device == nullptr || !device->virtualPort) return 0;
  int now = -1;
  if (api_ == RtMidi::UNIX_JACK) {
    if (watch_ == nullptr || watch_->Gone()) return device->made;
    // RtMidi's client is named as asked unless the server had to make the name unique.
    now = JackPortConnections(watch_->Client(), clientName_ + ":" + kPortName);
  } else if (api_ == RtMidi::LINUX_ALSA) {
    if (seq_ == nullptr && snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
      seq_ = nullptr;
      return device->made;
    }
    now = AlsaPortSubscribers(seq_, clientName_, kPortName);
  }
  if (now > device->connections) device->made += static_cast<uint64_t>(now - device->connections);
  if (now >= 0) device->connections = now;
  return device->made;
}

bool RtMidiOutDriver::Lost(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (api_ != RtMidi::UNIX_JACK || Find(handle) == nullptr) return false;
  return watch_ == nullptr || watch_->Gone();
}

MmResult RtMidiOutDriver::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [handle](const auto& device) { return device->handle == handle; });
  if (it == devices_.end()) return MMSYSERR_INVALHANDLE;
  devices_.erase(it);
  DropJackWatchIfIdle();
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
