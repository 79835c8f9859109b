// Pluck to Note On, live: a JACK client that plays a line of plucked notes into the live
// program's audio input and records the MIDI it sends back, both on the server's own frame
// clock, then prints how long each pluck took to come back as its Note On.
//
//   kelvane-latency-probe [plucks]
//
// Run it on a server of its own (scripts/latency_jack.sh does it all): it makes its ports, waits
// for a client named "Kelvane" to offer audio inputs, connects to them, plays, and reports. The
// live program is pointed at this client's MIDI input (`--midi-out kelvane-latency`).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/demo/pluck_synth.h"

namespace {

constexpr const char* kClientName = "kelvane-latency";
// Single notes, none an octave, twelfth or seventeenth of its neighbours, half a second apart.
constexpr int kNotes[] = {45, 52, 57, 62, 48, 55, 50, 59, 53, 60, 47, 64};
constexpr double kSpacing = 0.5;
constexpr double kLead = 1.0;  // silence before the first pluck
constexpr std::size_t kMaxEvents = 1 << 16;
constexpr double kWaitForInput = 20.0;  // seconds

struct Arrival {
  uint32_t frame;
  uint8_t status, data1, data2;
};

struct Probe {
  jack_client_t* client = nullptr;
  jack_port_t* audioOut = nullptr;
  jack_port_t* midiIn = nullptr;
  std::vector<float> signal;
  std::atomic<bool> playing{false};
  std::atomic<uint64_t> played{0};
  std::atomic<int64_t> startFrame{-1};
  std::vector<Arrival> arrivals = std::vector<Arrival>(kMaxEvents);
  std::atomic<std::size_t> arrived{0};
  std::atomic<uint64_t> xruns{0};
};

int OnProcess(jack_nframes_t frames, void* arg) {
  auto* p = static_cast<Probe*>(arg);
  const jack_nframes_t cycleStart = jack_last_frame_time(p->client);
  auto* out = static_cast<float*>(jack_port_get_buffer(p->audioOut, frames));
  std::fill(out, out + frames, 0.0f);
  if (p->playing.load(std::memory_order_acquire)) {
    uint64_t at = p->played.load(std::memory_order_relaxed);
    if (at == 0) p->startFrame.store(cycleStart, std::memory_order_release);
    const uint64_t n = std::min<uint64_t>(frames, p->signal.size() - at);
    std::copy_n(p->signal.data() + at, n, out);
    p->played.store(at + n, std::memory_order_release);
  }
  void* midi = jack_port_get_buffer(p->midiIn, frames);
  const uint32_t count = jack_midi_get_event_count(midi);
  std::size_t next = p->arrived.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count && next < kMaxEvents; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, midi, i) != 0 || event.size != 3) continue;
    p->arrivals[next++] = {cycleStart + event.time, event.buffer[0], event.buffer[1],
                           event.buffer[2]};
  }
  p->arrived.store(next, std::memory_order_release);
  return 0;
}

int OnXrun(void* arg) {
  static_cast<Probe*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::vector<std::string> KelvaneInputs(jack_client_t* client) {
  std::vector<std::string> names;
  const char** ports =
      jack_get_ports(client, "^Kelvane:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  jack_free(ports);
  return names;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least `fraction` of them at or below it.
  const std::size_t rank =
      static_cast<std::size_t>(std::max(1.0, std::ceil(fraction * values.size())));
  return values[std::min(rank, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 48;
  Probe p;
  jack_status_t status{};
  p.client = jack_client_open(kClientName, JackNoStartServer, &status);
  if (p.client == nullptr) {
    std::fprintf(stderr, "latency-probe: no JACK server\n");
    return 1;
  }
  const int rate = static_cast<int>(jack_get_sample_rate(p.client));
  std::vector<kelvane::Pluck> plucks;
  for (int i = 0; i < count; ++i) {
    plucks.push_back({kLead + kSpacing * i, kSpacing * 0.9, kNotes[i % std::size(kNotes)], 0.45});
  }
  p.signal = kelvane::RenderPlucks(plucks, rate);
  p.signal.resize(static_cast<std::size_t>((kLead + kSpacing * (count + 1)) * rate), 0.0f);

  jack_set_process_callback(p.client, OnProcess, &p);
  jack_set_xrun_callback(p.client, OnXrun, &p);
  p.audioOut = jack_port_register(p.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  p.midiIn = jack_port_register(p.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (p.audioOut == nullptr || p.midiIn == nullptr || jack_activate(p.client) != 0) {
    std::fprintf(stderr, "latency-probe: cannot make the ports\n");
    return 1;
  }
  std::fprintf(stderr, "latency-probe: ready at %d Hz, %u-frame periods\n", rate,
               jack_get_buffer_size(p.client));

  // A measuring tool, not a test: polling for the other program's ports is good enough.
  std::vector<std::string> inputs;
  for (double waited = 0; inputs.empty() && waited < kWaitForInput; waited += 0.05) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    inputs = KelvaneInputs(p.client);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "latency-probe: no audio input of a client \"Kelvane\" appeared\n");
    return 1;
  }
  // The ports may be there before their client is active, when a connection still fails.
  const std::string out = std::string(kClientName) + ":out";
  bool connected = false;
  for (double waited = 0; !connected && waited < kWaitForInput; waited += 0.05) {
    connected = true;
    for (const std::string& input : inputs) {
      if (jack_port_connected_to(p.audioOut, input.c_str())) continue;
      jack_connect(p.client, out.c_str(), input.c_str());
      connected = connected && jack_port_connected_to(p.audioOut, input.c_str());
    }
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!connected) {
    std::fprintf(stderr, "latency-probe: cannot connect to the audio input of \"Kelvane\"\n");
    return 1;
  }
  // The capture has started once its ports exist; give its first periods time to settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  p.playing.store(true, std::memory_order_release);
  while (p.played.load(std::memory_order_acquire) < p.signal.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.playing.store(false, std::memory_order_release);

  const std::size_t arrived = p.arrived.load(std::memory_order_acquire);
  const double start = static_cast<double>(p.startFrame.load());
  std::vector<double> delays;
  int missed = 0;
  for (std::size_t i = 0; i < plucks.size(); ++i) {
    const double due = start + plucks[i].start * rate;
    const double next = due + kSpacing * rate;
    bool found = false;
    for (std::size_t e = 0; e < arrived; ++e) {
      const Arrival& a = p.arrivals[e];
      if ((a.status & 0xF0) != 0x90 || a.data2 == 0 || a.data1 != plucks[i].note) continue;
      const double frame = static_cast<double>(a.frame);
      if (frame < due || frame >= next) continue;
      delays.push_back((frame - due) * 1000.0 / rate);
      found = true;
      break;
    }
    if (!found) ++missed;
  }
  jack_client_close(p.client);
  if (delays.empty()) {
    std::printf("no pluck came back as its Note On (%d plucks, %zu MIDI events)\n", count, arrived);
    return 1;
  }
  std::printf(
      "pluck to Note On over %zu of %d plucks: median %.1f ms, p90 %.1f ms, max %.1f ms"
      " (missed %d, late server cycles %llu)\n",
      delays.size(), count, Percentile(delays, 0.5), Percentile(delays, 0.9),
      *std::max_element(delays.begin(), delays.end()), missed,
      static_cast<unsigned long long>(p.xruns.load()));
  return 0;
}
