/*
 * Carries MIDI events from JACK's process callback to the test's thread through a byte ring.
 * OnProcess() writes each event as a header followed by its bytes and publishes head_ once per
 * cycle; Drain() turns the records into Event objects and moves tail_ on. The reading side keeps
 * everything in events_ under mutex_, so each wait looks at the whole history since the recorder
 * joined, not only at new arrivals. The callback never takes that mutex, so a slow test cannot
 * hold up the audio thread.
 */
#include "tests/support/jack_midi_recorder.h"

#include <algorithm>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace kelvane::testing {

namespace {

// The power of two lets a mask stand in for the modulo when a growing position becomes an index,
// and keeps the index right even if the position itself wraps.
constexpr std::size_t kRingBytes = std::size_t{1} << 16;  // a power of two

// Copied into the ring as raw bytes and read back the same way, so Put() and Get() must agree on
// its layout.
struct RecordHeader {
  uint32_t frame;
  uint32_t size;
};

}  // namespace

JackMidiRecorder::JackMidiRecorder(const std::string& clientName)
    // Allocated before the client's thread exists, so that the thread is sure to see it.
    : ring_(std::make_unique<uint8_t[]>(kRingBytes)) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) return;
  jack_set_process_callback(client_, &JackMidiRecorder::OnProcess, this);
  jack_set_xrun_callback(client_, &JackMidiRecorder::OnXrun, this);
  // Everything the callback reads is in place before the client is activated.
  port_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  // Clearing port_ makes Ok() false, while client_ stays set for the destructor to close.
  if (port_ != nullptr && jack_activate(client_) != 0) port_ = nullptr;
}

JackMidiRecorder::~JackMidiRecorder() {
  if (client_ != nullptr) jack_client_close(client_);
}

// Moves only the caller's copy of the head, so nothing shows to the reader until that copy is
// stored in head_. The caller must have checked the space. A record may run over the end: 8 bytes
// put at position 65534 fill indices 65534 and 65535, then 0 to 5.
void JackMidiRecorder::Put(const void* data, std::size_t size, std::size_t& head) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) ring_[(head + i) & (kRingBytes - 1)] = bytes[i];
  head += size;
}

// The mirror of Put(): it moves the caller's copy of the tail, and relies on the caller knowing
// that `size` bytes have been published.
void JackMidiRecorder::Get(void* data, std::size_t size, std::size_t& tail) {
  auto* bytes = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = ring_[(tail + i) & (kRingBytes - 1)];
  tail += size;
}

int JackMidiRecorder::OnProcess(jack_nframes_t nframes, void* arg) {
  auto* self = static_cast<JackMidiRecorder*>(arg);
  self->cycles_.fetch_add(1, std::memory_order_release);
  void* buffer = jack_port_get_buffer(self->port_, nframes);
  const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
  const uint32_t count = jack_midi_get_event_count(buffer);
  std::size_t head = self->head_.load(std::memory_order_relaxed);
  // Acquire pairs with the release in Drain(), so the space counted as free has really been read
  // out.
  const std::size_t tail = self->tail_.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    // event.time counts from the start of the cycle, so an event at 17 in a cycle starting at
    // 96000 is recorded at 96017.
    const RecordHeader header{cycleStart + event.time, static_cast<uint32_t>(event.size)};
    // head - tail is the number of bytes in use. A three-byte message needs 11 bytes with its
    // header; if they are not free the whole event is dropped and counted, and a shorter one after
    // it may still fit.
    if (kRingBytes - (head - tail) < sizeof header + event.size) {
      self->lost_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    self->Put(&header, sizeof header, head);
    self->Put(event.buffer, event.size, head);
  }
  // Records become visible whole, never a header without its bytes.
  self->head_.store(head, std::memory_order_release);
  return 0;
}

int JackMidiRecorder::OnXrun(void* arg) {
  static_cast<JackMidiRecorder*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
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
    // A plain substring test, not a regular expression; an empty `part` matches every port.
    if (std::strstr(*p, part.c_str()) != nullptr) names.emplace_back(*p);
  }
  jack_free(ports);
  return names;
}

bool JackMidiRecorder::ConnectFrom(const std::string& sourcePort) {
  if (port_ == nullptr) return false;
  return jack_connect(client_, sourcePort.c_str(), jack_port_name(port_)) == 0;
}

// The caller must hold mutex_, since the ring allows one reader at a time and events_ is changed
// here.
void JackMidiRecorder::Drain() {
  // Acquire pairs with the callback's release, so all record bytes below this head can be read.
  // Events published later wait for the next call.
  const std::size_t head = head_.load(std::memory_order_acquire);
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  while (tail != head) {
    RecordHeader header;
    Get(&header, sizeof header, tail);
    Event event{header.frame, std::vector<uint8_t>(header.size)};
    Get(event.bytes.data(), header.size, tail);
    events_.push_back(std::move(event));
  }
  // Stored only after the bytes are copied out; handing the space back sooner would let the
  // callback write over records still being read.
  tail_.store(tail, std::memory_order_release);
}

std::vector<JackMidiRecorder::Event> JackMidiRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  Drain();
  return events_;
}

bool JackMidiRecorder::WaitForEvents(std::size_t count, std::chrono::milliseconds limit) {
  return WaitUntil([count](const std::vector<Event>& events) { return events.size() >= count; },
                   limit);
}

// `done` runs with mutex_ held, so it must not call Events() or another wait for events on the
// same recorder: that would lock the mutex twice. It is asked at least once, even with a limit of
// zero.
bool JackMidiRecorder::WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Drain();
      if (done(events_)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps with the mutex released, so other threads can read the events meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The bytes must match in full and in length. An event that arrived before the call counts too, so
// a repeat of an earlier message cannot be awaited this way.
bool JackMidiRecorder::WaitForMessage(const std::vector<uint8_t>& bytes,
                                      std::chrono::milliseconds limit) {
  return WaitUntil(
      [&bytes](const std::vector<Event>& events) {
        return std::any_of(events.begin(), events.end(),
                           [&bytes](const Event& e) { return e.bytes == bytes; });
      },
      limit);
}

bool JackMidiRecorder::WaitForCycles(uint64_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Needs no lock, since it reads only the atomic counter and leaves the ring alone.
  while (cycles_.load(std::memory_order_acquire) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

uint64_t JackMidiRecorder::Lost() const {
  return lost_.load();
}

uint64_t JackMidiRecorder::Xruns() const {
  // Relaxed order is enough, as the count stands alone and no other data is published through it.
  return xruns_.load(std::memory_order_relaxed);
}

}  // namespace kelvane::testing
