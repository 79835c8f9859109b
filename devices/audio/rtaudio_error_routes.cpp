#include "devices/audio/rtaudio_error_routes.h"

#include <cstring>
#include <thread>

namespace kelvane {

namespace {

constexpr const char* kDeviceFailed = "The audio device failed.";

// Runtime warnings that mean the stream is broken rather than that it stumbled once.
bool IsFatalWarning(const char* text) {
  return std::strstr(text, "read error") != nullptr ||
         std::strstr(text, "current state is") != nullptr ||
         std::strstr(text, "preparing device") != nullptr;
}

}  // namespace

bool ErrorRoutes::Add(StreamRoute* route) {
  for (Slot& slot : slots_) {
    StreamRoute* free = nullptr;
    if (slot.route.compare_exchange_strong(free, route, std::memory_order_seq_cst)) return true;
  }
  return false;
}

void ErrorRoutes::Remove(StreamRoute* route) {
  for (Slot& slot : slots_) {
    StreamRoute* expected = route;
    if (!slot.route.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) {
      continue;
    }
    // A report holding it only checks two threads and copies a line.
    while (slot.users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    return;
  }
}

void ErrorRoutes::Report(RtAudioError::Type type, const char* text) {
  if (text == nullptr) text = "";
  if ((type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) &&
      !IsFatalWarning(text)) {
    return;
  }
  const pthread_t self = pthread_self();
  Slot* target = nullptr;
  Slot* last = nullptr;
  std::size_t open = 0;
  for (Slot& slot : slots_) {
    Hold hold(slot);
    StreamRoute* route = hold.Route();
    if (route == nullptr) continue;
    if (route->callerThread.load(std::memory_order_acquire) == self) return;
    if (route->audioThread.load(std::memory_order_relaxed) == self) target = &slot;
    ++open;
    last = &slot;
  }
  // An error before the first callback: unambiguous only while one stream is open.
  if (target == nullptr && open == 1) target = last;
  if (target == nullptr) return;
  Hold hold(*target);
  if (StreamRoute* route = hold.Route()) {
    WithSink(*route,
             [text](CaptureSink& sink) { sink.Lost(*text != '\0' ? text : kDeviceFailed); });
  }
}

}  // namespace kelvane
