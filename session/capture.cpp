#include "session/capture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "session/kept_devices.h"

namespace kelvane {

namespace {

// Long enough for a close under way on the capture's own thread; a device that has not
// closed by then is closed outright.
constexpr std::chrono::milliseconds kCloseWait{2000};

// The handle while a close is under way. It still counts as open, but it is claimed, so that the
// cycle, a lost device and a stalled open never close one device twice.
constexpr WaveInHandle kClosingWaveIn = -2;

const char* OpenText(MmResult code) {
  switch (code) {
    case MMSYSERR_BADDEVICEID:
      return "wInOpen: Specified device identifier is out of range.";
    case MMSYSERR_ALLOCATED:
      return "wInOpen: Specified resource is already allocated.";
    case MMSYSERR_NODRIVER:
      return "wInOpen: No device driver is present.";
    case MMSYSERR_NOMEM:
      return "wInOpen: Unable to allocate or lock memory.";
    case WAVERR_BADFORMAT:
      return "wInOpen: Attempted to open with an unsupported waveform-audio format.";
    default:
      return nullptr;
  }
}

std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

}  // namespace

WaveCapture::~WaveCapture() {
  {
    // A capture thread that ended the capture itself finishes its close under this lock:
    // taking it once makes sure that thread has left before the lock and its condition go.
    std::lock_guard<std::mutex> lock(closedMutex_);
  }
  if (wInGetOpen()) {
    wInClose();
    if (!WaitClosed(kCloseWait)) {
      WaveInHandle handle = handle_.exchange(kNoWaveIn);
      if (handle != kNoWaveIn) waveIn_.Close(handle);
    }
  }
}

bool WaveCapture::wInGetOpen() const {
  return handle_.load(std::memory_order_acquire) != kNoWaveIn;
}

void WaveCapture::wInClose() {
  if (!wInGetOpen()) return;
  FinishClose();
}

void WaveCapture::wInOpen(const Settings& applied) {
  // A target left from the capture before takes nothing of this one.
  SetSampleTarget(nullptr);
  WaveInHandle handle = kNoWaveIn;
  double rate = 0;
  const MmResult opened =
      waveIn_.OpenSamples(&handle, InputEntry(waveIn_, applied.audioInput), sampleRoute_, &rate);
  if (opened != MMSYSERR_NOERROR) {
    if (const char* text = OpenText(opened)) ui_.SetSt1(text);
    return;
  }
  if (handle == kNoWaveIn) return;
  captureRate_ = rate;
  handle_.store(handle, std::memory_order_release);
}

bool WaveCapture::wInStartSamples(std::size_t granularity) {
  const WaveInHandle handle = handle_.load(std::memory_order_acquire);
  if (handle == kNoWaveIn || handle == kClosingWaveIn) {
    return false;
  }
  const MmResult started = waveIn_.StartSamples(handle, granularity);
  if (started != MMSYSERR_NOERROR) {
    ui_.SetSt1("Can't start, error: " + std::to_string(started));
    return false;
  }
  return true;
}

void WaveCapture::SetSampleTarget(SampleConsumer* target) {
  sampleTarget_.store(target, std::memory_order_seq_cst);
  // Either a hand-on sees the new target, or this sees it in progress and waits it out.
  while (forwarding_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void WaveCapture::SampleRoute::OnSamples(const float* samples, std::size_t count) {
  owner_.forwarding_.fetch_add(1, std::memory_order_seq_cst);
  if (SampleConsumer* target = owner_.sampleTarget_.load(std::memory_order_seq_cst)) {
    target->OnSamples(samples, count);
  }
  owner_.forwarding_.fetch_sub(1, std::memory_order_seq_cst);
}

void WaveCapture::SampleRoute::OnInputEnded() {
  owner_.forwarding_.fetch_add(1, std::memory_order_seq_cst);
  if (SampleConsumer* target = owner_.sampleTarget_.load(std::memory_order_seq_cst)) {
    target->OnInputEnded();
  }
  owner_.forwarding_.fetch_sub(1, std::memory_order_seq_cst);
}

void WaveCapture::SampleRoute::OnCaptureEnded(const char* reason) {
  owner_.OnDeviceLost(reason);
}

bool WaveCapture::WaitClosed(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(closedMutex_);
  return closedCv_.wait_for(lock, limit, [this] { return !wInGetOpen(); });
}

void WaveCapture::OnDeviceLost(const char* reason) {
  const WaveInHandle handle = handle_.load(std::memory_order_acquire);
  if (handle == kNoWaveIn || handle == kClosingWaveIn) return;
  // Said before the close: the reason lives only as long as the device, and once the close
  // has completed the window side may already be going away.
  ui_.SetSt1("Capture ended: " + OneLine(reason));
  FinishClose();
}

void WaveCapture::FinishClose() {
  WaveInHandle handle = handle_.load(std::memory_order_acquire);
  do {
    if (handle == kNoWaveIn || handle == kClosingWaveIn) return;
  } while (!handle_.compare_exchange_weak(handle, kClosingWaveIn, std::memory_order_acq_rel));
  waveIn_.Close(handle);
  // Notified under the lock: a waiter that sees the close may go on to destroy these devices,
  // and with them the condition variable, as soon as it can take the lock again.
  std::lock_guard<std::mutex> lock(closedMutex_);
  handle_.store(kNoWaveIn, std::memory_order_release);
  closedCv_.notify_all();
}

}  // namespace kelvane
