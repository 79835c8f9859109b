// Where an error that RtAudio reports finds the capture it is about.
//
// RtAudio's error callback carries no user data, so the open streams are kept in a table and an
// error is matched to its stream by the thread it arrives on. RtAudio calls it on the audio
// thread for ALSA and PulseAudio overruns, so reporting keeps the real-time rule of
// devices/capture/spsc_ring.h: the table is a fixed array read without a lock, and the error
// reaches the consumer thread through the sink's fixed reason buffer.
#pragma once

#include <pthread.h>
#include <rtaudio/RtAudio.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "devices/capture/stream_wave_in.h"

namespace kelvane {

// What RtAudio's callbacks reach of one capture.
struct StreamRoute {
  std::atomic<CaptureSink*> sink{nullptr};
  std::atomic<int> users{0};
  // The thread RtAudio's audio callback runs on, once it has run.
  std::atomic<pthread_t> audioThread{};
  // A thread inside a call of ours into RtAudio: errors it reports meanwhile are the call's
  // outcome, which the call checks itself, not a runtime failure.
  std::atomic<pthread_t> callerThread{};
};

// Hands the sink to `use` unless the source has detached it (sink null, then waiting until
// `users` is zero).
template <typename Use>
void WithSink(StreamRoute& route, Use&& use) {
  route.users.fetch_add(1, std::memory_order_seq_cst);
  if (CaptureSink* sink = route.sink.load(std::memory_order_seq_cst)) use(*sink);
  route.users.fetch_sub(1, std::memory_order_release);
}

class ErrorRoutes {
 public:
  // More streams than this at once go unreported here; a stalled one is still noticed by the
  // capture's own watch.
  static constexpr std::size_t kSlots = 16;

  // False when the table is full.
  bool Add(StreamRoute* route);
  // Returns once no report uses `route` any more.
  void Remove(StreamRoute* route);

  // On the thread RtAudio reports on: a runtime error (or a warning that means the stream is
  // broken) of the stream whose audio thread this is, or of the only stream open when it is
  // no stream's yet, ends that capture with `text` as the reason. Allocates nothing and
  // takes no lock.
  void Report(RtAudioError::Type type, const char* text);

 private:
  struct Slot {
    std::atomic<StreamRoute*> route{nullptr};
    std::atomic<int> users{0};
  };

  // Holds the slot's route against Remove while it is used.
  class Hold {
   public:
    explicit Hold(Slot& slot) : slot_(slot) {
      slot_.users.fetch_add(1, std::memory_order_seq_cst);
      route_ = slot_.route.load(std::memory_order_seq_cst);
    }
    ~Hold() { slot_.users.fetch_sub(1, std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    StreamRoute* Route() const { return route_; }

   private:
    Slot& slot_;
    StreamRoute* route_;
  };

  std::array<Slot, kSlots> slots_;
};

}  // namespace kelvane
