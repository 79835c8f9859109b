#include "session/midi_output.h"

#include <cmath>
#include <limits>

#include "analysis/realtime_priority.h"

namespace kelvane {

namespace {

// How long the thread sleeps while the ring is empty: the analysis never wakes it (that would
// be a system call on its side), so this bounds the wait a message can add. Well below a hop.
constexpr std::chrono::microseconds kPollPause{1000};
// How often the device is asked whether a receiver connected, and whether it is still there.
constexpr std::chrono::milliseconds kConnectionPoll{300};

}  // namespace

MidiOutput::MidiOutput(MidiOutDriver& driver, std::size_t capacity)
    : driver_(driver), ring_(capacity), thread_([this] { Run(); }) {}

MidiOutput::~MidiOutput() {
  Detach();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MidiOutput::OnMessage(double seconds, uint32_t message) {
  if (!ring_.Push({seconds, message})) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void MidiOutput::Panic() {
  panic_.store(true, std::memory_order_release);
  wake_.notify_all();
}

void MidiOutput::SetTap(SentTap* tap) {
  std::lock_guard<std::mutex> lock(tapMutex_);
  tap_ = tap;
}

void MidiOutput::Attach(MidiOutHandle handle) {
  Detach();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A Panic asked between runs has nothing to silence in this one.
    panic_.store(false, std::memory_order_relaxed);
    handle_ = handle;
    nextPoll_ = {};
  }
  connections_.store(0, std::memory_order_relaxed);
  lost_.store(false, std::memory_order_relaxed);
  wake_.notify_all();
}

void MidiOutput::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The caller is the producer now, or came after it: everything it put in is counted here.
  wanted_ = ring_.Written();
  wake_.notify_all();
  done_.wait(lock, [this] { return sent_ >= wanted_; });
}

void MidiOutput::Detach() {
  Flush();
  std::unique_lock<std::mutex> lock(mutex_);
  handle_ = kNoMidiOut;
  done_.wait(lock, [this] { return !busy_; });
}

void MidiOutput::Run() {
  // A note is as late as the thread that sends it; this one mostly sleeps.
  RequestRealtimePriority();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    const MidiOutHandle handle = handle_;
    if (handle == kNoMidiOut) {
      // Nobody to send to: what was put in goes nowhere, as it would have without this thread.
      sent_ += ring_.Skip(ring_.Available());
      panic_.store(false, std::memory_order_relaxed);
      done_.notify_all();
      wake_.wait(lock, [this] {
        return quit_ || handle_ != kNoMidiOut || ring_.Available() > 0 || sent_ < wanted_;
      });
      continue;
    }
    busy_ = true;
    lock.unlock();
    SendWaiting(handle);
    lock.lock();
    busy_ = false;
    done_.notify_all();
    if (ring_.Available() == 0 && sent_ >= wanted_ && !quit_) wake_.wait_for(lock, kPollPause);
  }
}

void MidiOutput::SendWaiting(MidiOutHandle handle) {
  Timed timed{};
  while (ring_.Peek(&timed, 1) == 1) {
    Send(handle, timed);
    ring_.Skip(1);
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_;
    if (sent_ >= wanted_) done_.notify_all();
  }
  if (panic_.exchange(false, std::memory_order_acquire)) SendPanic(handle);
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextPoll_) {
    nextPoll_ = now + kConnectionPoll;
    connections_.store(driver_.ConnectionsMade(handle), std::memory_order_relaxed);
    if (driver_.Lost(handle)) lost_.store(true, std::memory_order_relaxed);
  }
}

void MidiOutput::Send(MidiOutHandle handle, const Timed& timed) {
  for (int attempt = 1;; ++attempt) {
    const MmResult result = std::isnan(timed.seconds)
                                ? driver_.ShortMsg(handle, timed.message)
                                : driver_.ShortMsgAt(handle, timed.message, timed.seconds);
    if (result == MMSYSERR_NOERROR) {
      Sent(timed.message);
      return;
    }
    // A device that refuses for good must not hold the output, or Stop, for ever.
    if (attempt == kSendTries) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
}

void MidiOutput::Sent(uint32_t message) {
  sentLog_.Add(message);
  std::lock_guard<std::mutex> lock(tapMutex_);
  if (tap_ != nullptr) tap_->OnSent(message, std::chrono::steady_clock::now());
}

void MidiOutput::SendPanic(MidiOutHandle handle) {
  constexpr uint32_t kAllSoundOff = 120;
  constexpr uint32_t kAllNotesOff = 123;
  constexpr uint32_t kBendCentre = 0x40 << 16;  // 8192: low seven bits 0, high seven 64
  const double now = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t channel = 0; channel < 16; ++channel) {
    Send(handle, {now, (0xB0 | channel) | (kAllNotesOff << 8)});
    Send(handle, {now, (0xB0 | channel) | (kAllSoundOff << 8)});
    Send(handle, {now, (0xE0 | channel) | kBendCentre});
  }
}

}  // namespace kelvane
