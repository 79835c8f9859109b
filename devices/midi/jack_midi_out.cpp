#include "devices/midi/jack_midi_out.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "devices/capture/spsc_ring.h"
#include "devices/midi/midi_util.h"

namespace kelvane {

namespace {

// Messages waiting for the next cycle; one analysis block sends at most four messages for
// each of 44 notes, and the output thread retries what is refused.
constexpr std::size_t kRingMessages = 1024;
// How long a close waits for what was sent to leave; a hung server is not waited for longer.
constexpr std::chrono::milliseconds kDrainLimit{2000};
// How long an open waits for the connection it made to take hold.
constexpr std::chrono::milliseconds kSettleLimit{200};
// Further devices open at once get numbered ports.
constexpr int kPortTries = 4;

struct Message {
  std::array<uint8_t, 3> bytes;
  uint8_t size;
};

}  // namespace

class JackMidiOutDriver::Device : public JackProcessor {
 public:
  Device(std::shared_ptr<JackLink::Connection> connection, bool unconnected)
      : connection_(std::move(connection)), unconnected_(unconnected), ring_(kRingMessages) {}

  MmResult Open(const std::string& target) {
    jack_client_t* client = connection_->Client();
    for (int i = 1; i <= kPortTries && port_ == nullptr; ++i) {
      const std::string name =
          i == 1 ? kPortName : std::string(kPortName) + "_" + std::to_string(i);
      port_ = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    }
    if (port_ == nullptr) return MMSYSERR_ALLOCATED;
    if (!connection_->Attach(this)) return MMSYSERR_NODRIVER;
    attached_ = true;
    if (unconnected_) return MMSYSERR_NOERROR;
    const int connected = jack_connect(client, jack_port_name(port_), target.c_str());
    if (connected != 0 && connected != EEXIST) return MMSYSERR_BADDEVICEID;
    // The server orders the receiver after us from a cycle's start on; a message written in
    // the cycle that changes over could be read half-written.
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    for (int i = 0; i < 2; ++i) WaitForCycle(deadline);
    return MMSYSERR_NOERROR;
  }

  // Under the driver's lock, the ring's one producer.
  MmResult Send(const Message& message) {
    if (connection_->Gone()) return MMSYSERR_NODRIVER;
    return ring_.Push(message) ? MMSYSERR_NOERROR : MIDIERR_NOTREADY;
  }

  // What was sent leaves before the port goes: a receiver has read a cycle's messages once
  // the cycle after it has run.
  void Close() {
    if (port_ == nullptr) return;
    if (attached_) {
      const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
      bool drained = true;
      while (drained && ring_.Available() > 0) drained = WaitForCycle(deadline);
      if (drained) WaitForCycle(deadline);
      connection_->Detach(this);
      attached_ = false;
    }
    if (!connection_->Gone()) jack_port_unregister(connection_->Client(), port_);
    port_ = nullptr;
  }

  bool Lost() const { return connection_->Gone(); }

  uint64_t ConnectionsMade() {
    if (!unconnected_ || connection_->Gone()) return made_;
    const int now = jack_port_connected(port_);
    if (now > connections_) made_ += static_cast<uint64_t>(now - connections_);
    connections_ = now;
    return made_;
  }

  // The real-time rule of devices/capture/spsc_ring.h applies.
  void Process(jack_nframes_t frames) override {
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    Message message{};
    // What the period's buffer cannot take waits for the next cycle.
    while (ring_.Peek(&message, 1) == 1 &&
           jack_midi_event_write(buffer, 0, message.bytes.data(), message.size) == 0) {
      ring_.Skip(1);
    }
  }

  MidiOutHandle handle = kNoMidiOut;

 private:
  bool WaitForCycle(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return connection_->WaitForCycle(connection_->Cycles(),
                                     std::chrono::duration_cast<std::chrono::nanoseconds>(left));
  }

  const std::shared_ptr<JackLink::Connection> connection_;
  const bool unconnected_;
  jack_port_t* port_ = nullptr;
  bool attached_ = false;
  SpscRing<Message> ring_;
  int connections_ = 0;  // last seen
  uint64_t made_ = 0;
};

JackMidiOutDriver::JackMidiOutDriver(std::shared_ptr<JackLink> link)
    : link_(link != nullptr ? std::move(link) : std::make_shared<JackLink>()) {}

JackMidiOutDriver::~JackMidiOutDriver() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& device : devices_) device->Close();
  devices_.clear();
}

void JackMidiOutDriver::Refresh() {
  listed_ = true;
  available_ = link_->Connect() != nullptr;
  ports_.clear();
  if (available_) ports_ = link_->Ports(nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
}

unsigned JackMidiOutDriver::GetNumDevs() {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  return available_ ? static_cast<unsigned>(ports_.size()) + 1 : 0;
}

MmResult JackMidiOutDriver::DeviceName(unsigned deviceId, std::string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listed_) Refresh();
  if (!available_ || deviceId > ports_.size()) return MMSYSERR_BADDEVICEID;
  *name = deviceId == ports_.size() ? std::string(kUnconnected) : ClipDeviceName(ports_[deviceId]);
  return MMSYSERR_NOERROR;
}

MmResult JackMidiOutDriver::Open(MidiOutHandle* handle, unsigned deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listed_) Refresh();
  if (!available_ || deviceId > ports_.size()) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<JackLink::Connection> connection = link_->Connect();
  if (connection == nullptr) return MMSYSERR_NODRIVER;
  const bool unconnected = deviceId == ports_.size();
  auto device = std::make_unique<Device>(std::move(connection), unconnected);
  const MmResult result = device->Open(unconnected ? std::string() : ports_[deviceId]);
  if (result != MMSYSERR_NOERROR) {
    device->Close();
    return result;
  }
  device->handle = nextHandle_++;
  *handle = device->handle;
  devices_.push_back(std::move(device));
  return MMSYSERR_NOERROR;
}

JackMidiOutDriver::Device* JackMidiOutDriver::Find(MidiOutHandle handle) {
  for (auto& device : devices_) {
    if (device->handle == handle) return device.get();
  }
  return nullptr;
}

MmResult JackMidiOutDriver::ShortMsg(MidiOutHandle handle, uint32_t message) {
  const unsigned length = ShortMsgLength(message);
  if (length == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  return device->Send({ShortMsgBytes(message), static_cast<uint8_t>(length)});
}

bool JackMidiOutDriver::Lost(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(handle);
  return device != nullptr && device->Lost();
}

uint64_t JackMidiOutDriver::ConnectionsMade(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(handle);
  return device != nullptr ? device->ConnectionsMade() : 0;
}

MmResult JackMidiOutDriver::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [handle](const auto& device) { return device->handle == handle; });
  if (it == devices_.end()) return MMSYSERR_INVALHANDLE;
  (*it)->Close();
  devices_.erase(it);
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
