// The MIDI output's own thread. Both analyses hand their messages to OnMessage, which only puts
// them into a lock-free ring; the thread takes them out and makes every driver call: the send,
// the offers again of a refused message, and asking now and then how many receivers have
// connected. So the analysis never waits for a device: not for a driver's lock, a refusal's
// pause, a slow system or a file being written.
//
// A message put in while no device is attached is dropped uncounted, as a run without a device
// sends nowhere; one that finds the ring full, or that the device keeps refusing, is dropped
// and counted.
//
// The window has its own ways in, none through the ring, whose producer is the analysis alone:
// Panic asks the thread to silence every channel, a tap (a take being recorded) gets every
// message sent, and Sent() tells what went out last.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "analysis/message_sink.h"
#include "devices/capture/spsc_ring.h"
#include "devices/contract/midi_out_driver.h"
#include "session/sent_log.h"

namespace kelvane {

class MidiOutput : public MessageSink {
 public:
  // A refused message is offered this many times in all, with the pause between offers, and
  // then dropped and counted.
  static constexpr int kSendTries = 4;
  static constexpr std::chrono::milliseconds kRetryPause{1};
  // Far more than a run ever has waiting: one hop sends at most a few messages per note.
  static constexpr std::size_t kCapacity = 4096;

  // Starts the thread; `driver` outlives this object.
  explicit MidiOutput(MidiOutDriver& driver, std::size_t capacity = kCapacity);
  ~MidiOutput() override;
  MidiOutput(const MidiOutput&) = delete;
  MidiOutput& operator=(const MidiOutput&) = delete;

  // The analysis' side, one thread at a time: a run's analysis, then the thread that stops the
  // run once the analysis has let go. Never waits, locks, allocates or calls the system.
  void OnMessage(double seconds, uint32_t message) override;

  // The side that starts and stops runs. Messages go to `handle` from now on.
  void Attach(MidiOutHandle handle);
  // Waits until every message put in before has been sent or given up on.
  void Flush();
  // Flushes, then sends no more: the handle is the caller's to give back to the driver.
  void Detach();

  // Any thread: the thread sends All Sound Off, All Notes Off and a centred Pitch Bend on all
  // 16 channels, once it has sent what the ring holds; the run goes on. Nothing while no
  // device is attached.
  void Panic();
  // Any thread: every message sent from now on also goes to `tap` (null: to none), on the
  // output's thread. Returns once the tap before is no longer called.
  void SetTap(SentTap* tap);
  // Any thread: what went out last.
  const SentLog& Sent() const { return sentLog_; }

  // Any thread. Messages dropped for a full ring or refused kSendTries times.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Connections made to the attached device's port, as last asked of the driver.
  uint64_t ConnectionsMade() const { return connections_.load(std::memory_order_relaxed); }
  // The attached device went away under its handle (MidiOutDriver::Lost), as last asked.
  bool Lost() const { return lost_.load(std::memory_order_relaxed); }

 private:
  struct Timed {
    double seconds;
    uint32_t message;
  };

  void Run();
  // Sends what the ring holds to `handle`; the thread's lock is not held.
  void SendWaiting(MidiOutHandle handle);
  void Send(MidiOutHandle handle, const Timed& timed);
  // After a message went out: into the log and to the tap.
  void Sent(uint32_t message);
  void SendPanic(MidiOutHandle handle);

  MidiOutDriver& driver_;
  SpscRing<Timed> ring_;
  alignas(64) std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> connections_{0};
  std::atomic<bool> lost_{false};
  std::atomic<bool> panic_{false};
  SentLog sentLog_;
  // Held by the thread only while it hands a message to the tap, and by SetTap to swap it.
  std::mutex tapMutex_;
  SentTap* tap_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Under mutex_.
  MidiOutHandle handle_ = kNoMidiOut;
  bool busy_ = false;  // the thread uses handle_ outside the lock
  bool quit_ = false;
  std::size_t sent_ = 0;    // messages taken out and dealt with
  std::size_t wanted_ = 0;  // a flush waits until sent_ reaches this
  std::chrono::steady_clock::time_point nextPoll_{};
  std::thread thread_;
};

}  // namespace kelvane
