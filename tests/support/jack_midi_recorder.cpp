#include "tests/support/jack_midi_recorder.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace kelvane::testing {

namespace {

constexpr std::size_t kRingBytes = 1 << 16;

struct RecordHeader {
  uint32_t frame;
  uint32_t size;
};

}  // namespace

JackMidiRecorder::JackMidiRecorder(const std::string& clientName) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) return;
  ring_ = jack_ringbuffer_create(kRingBytes);
  jack_ringbuffer_mlock(ring_);
  jack_set_process_callback(client_, &JackMidiRecorder::OnProcess, this);
  // Everything the callback reads is in place before the client is activated.
  port_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (port_ != nullptr && jack_activate(client_) != 0) port_ = nullptr;
}

JackMidiRecorder::~JackMidiRecorder() {
  if (client_ != nullptr) jack_client_close(client_);
  if (ring_ != nullptr) jack_ringbuffer_free(ring_);
}

int JackMidiRecorder::OnProcess(jack_nframes_t nframes, void* arg) {
  auto* self = static_cast<JackMidiRecorder*>(arg);
  void* buffer = jack_port_get_buffer(self->port_, nframes);
  const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    const RecordHeader header{cycleStart + event.time, static_cast<uint32_t>(event.size)};
    if (jack_ringbuffer_write_space(self->ring_) < sizeof header + event.size) {
      self->lost_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(&header), sizeof header);
    jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(event.buffer), event.size);
  }
  return 0;
}

std::string JackMidiRecorder::PortName() const {
  return port_ == nullptr ? std::string() : std::string(jack_port_name(port_));
}

std::vector<std::string> JackMidiRecorder::OutputPorts(const std::string& part) const {
  std::vector<std::string> names;
  if (client_ == nullptr) return names;
  const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  if (ports == nullptr) return names;
  for (const char** p = ports; *p != nullptr; ++p) {
    if (std::strstr(*p, part.c_str()) != nullptr) names.emplace_back(*p);
  }
  jack_free(ports);
  return names;
}

bool JackMidiRecorder::ConnectFrom(const std::string& sourcePort) {
  if (port_ == nullptr) return false;
  return jack_connect(client_, sourcePort.c_str(), jack_port_name(port_)) == 0;
}

void JackMidiRecorder::Drain() {
  RecordHeader header;
  // The header and the bytes are written one after the other; take a record only whole.
  while (jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&header), sizeof header) ==
             sizeof header &&
         jack_ringbuffer_read_space(ring_) >= sizeof header + header.size) {
    jack_ringbuffer_read_advance(ring_, sizeof header);
    Event event{header.frame, std::vector<uint8_t>(header.size)};
    jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event.bytes.data()), header.size);
    events_.push_back(std::move(event));
  }
}

std::vector<JackMidiRecorder::Event> JackMidiRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ring_ != nullptr) Drain();
  return events_;
}

bool JackMidiRecorder::WaitForEvents(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ring_ != nullptr) Drain();
      if (events_.size() >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint64_t JackMidiRecorder::Lost() const {
  return lost_.load();
}

}  // namespace kelvane::testing
