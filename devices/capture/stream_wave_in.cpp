#include "devices/capture/stream_wave_in.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/realtime_priority.h"

namespace kelvane {

namespace {

// Samples taken from the ring at a time when the stretch is shorter: a thread woken for a
// small stretch takes what else has come along with it.
constexpr std::size_t kChunk = 1024;
constexpr const char* kEndOfInput = "End of input file.";
constexpr const char* kStalled = "The audio device stopped delivering sound.";

// Half a second: the consumer takes a stretch at a time, so the ring need only bridge the
// moments its thread is held up.
std::size_t SampleRingCapacity(double sourceRate) {
  return static_cast<std::size_t>(std::clamp(sourceRate / 2.0, 16384.0, 1048576.0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CaptureSink

CaptureSink::CaptureSink(std::size_t ringCapacity) : ring_(ringCapacity) {}

void CaptureSink::Push(const float* samples, std::size_t count) {
  if (ring_.Write(samples, count) < count) overflows_.fetch_add(1, std::memory_order_relaxed);
  pushes_.fetch_add(1, std::memory_order_relaxed);
  // Pairs with the fence in Device::Run: either the consumer sees this audio
  // before it sleeps, or this side sees the amount it sleeps for.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (ring_.Available() >= wakeAt_.load(std::memory_order_relaxed)) events_.Ring();
}

void CaptureSink::CountOverflow() {
  overflows_.fetch_add(1, std::memory_order_relaxed);
}

void CaptureSink::MarkEnd() {
  ended_.store(true, std::memory_order_release);
  events_.Ring();
}

void CaptureSink::Lost(const char* reason) {
  int none = 0;
  if (!lostState_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) return;
  std::size_t n = 0;
  // One line: a reason from a library may come with line breaks of its own.
  for (const char* p = reason; p != nullptr && *p != '\0' && n + 1 < kReasonSize; ++p) {
    reason_[n++] = (*p == '\n' || *p == '\r') ? ' ' : *p;
  }
  while (n > 0 && reason_[n - 1] == ' ') --n;
  reason_[n] = '\0';
  lostState_.store(2, std::memory_order_release);
  events_.Ring();
}

// ---------------------------------------------------------------------------------------------
// One open device and its consumer thread.

struct StreamWaveIn::Device {
  Device(SampleConsumer& c, std::unique_ptr<Source> src)
      : source(std::move(src)),
        stallLimit(source->StallLimit()),
        sink(SampleRingCapacity(source->Rate())),
        consumer(c) {}

  void Run();
  bool PumpSamples();

  WaveInHandle handle = kNoWaveIn;
  const std::unique_ptr<Source> source;
  const std::chrono::milliseconds stallLimit;
  CaptureSink sink;
  // The consumer and its stretch; the stretch is set before the capture runs.
  SampleConsumer& consumer;
  std::size_t granularity = 0;

  // Start and Close may come from the window thread and from the consumer at once.
  std::mutex control;
  bool started = false;  // under control
  bool closed = false;   // under control
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> inputEnded{false};

  // The thread's own.
  std::vector<float> in;
  bool lostDelivered = false;

  std::thread thread;
};

void StreamWaveIn::Device::Run() {
  // This thread runs the consumer: the harmonic analysis, or the classic one's front stage.
  RequestRealtimePriority();
  uint64_t pushesSeen = 0;
  bool watching = false;
  auto lastPush = std::chrono::steady_clock::now();
  for (;;) {
    const uint32_t seen = sink.events_.Seq();
    if (stop.load(std::memory_order_acquire)) return;
    if (!lostDelivered && sink.lostState_.load(std::memory_order_acquire) == 2) {
      lostDelivered = true;
      consumer.OnCaptureEnded(sink.reason_);
      continue;
    }
    if (lostDelivered || !running.load(std::memory_order_acquire)) {
      sink.events_.Wait(seen);
      continue;
    }
    if (PumpSamples()) continue;
    const std::size_t wanted = granularity;
    sink.wakeAt_.store(wanted, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sink.ring_.Available() >= wanted) continue;
    if (stallLimit.count() <= 0) {
      sink.events_.Wait(seen);
      continue;
    }
    // A device that stops calling back without a word (a JACK server that went away, an
    // unplugged card on some drivers) is noticed here.
    const auto now = std::chrono::steady_clock::now();
    const uint64_t pushes = sink.pushes_.load(std::memory_order_relaxed);
    if (!watching || pushes != pushesSeen) {
      watching = true;
      pushesSeen = pushes;
      lastPush = now;
    } else if (now - lastPush >= stallLimit) {
      sink.Lost(kStalled);
      continue;
    }
    sink.events_.Wait(seen, stallLimit / 4);
  }
}

// Hands every whole stretch in the ring to the consumer; what is left of a stretch waits in
// the ring for the push that completes it. True when it got anything done.
bool StreamWaveIn::Device::PumpSamples() {
  bool progressed = false;
  while (!stop.load(std::memory_order_acquire)) {
    // The end mark is read before the ring so that audio pushed just before it is not lost.
    const bool ended = sink.ended_.load(std::memory_order_acquire);
    const std::size_t available = sink.ring_.Available();
    std::size_t take = available - available % granularity;
    if (take == 0 && ended) take = available;
    if (take == 0) {
      if (!ended) return progressed;
      if (!inputEnded.exchange(true)) {
        consumer.OnInputEnded();
        sink.Lost(kEndOfInput);
      }
      return true;
    }
    const std::size_t n = sink.ring_.Read(in.data(), std::min(take, in.size()));
    sink.consumed_.Ring();
    consumer.OnSamples(in.data(), n);
    progressed = true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// StreamWaveIn

StreamWaveIn::StreamWaveIn() {
  ended_.fill(kNoWaveIn);
}

StreamWaveIn::~StreamWaveIn() {
  CloseAll();
  std::vector<std::shared_ptr<Device>> closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed.swap(closed_);
  }
  for (auto& device : closed) {
    if (device->thread.get_id() == std::this_thread::get_id()) {
      device->thread.detach();
    } else if (device->thread.joinable()) {
      device->thread.join();
    }
  }
}

void StreamWaveIn::CloseAll() {
  std::vector<WaveInHandle> handles;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : open_) handles.push_back(entry.first);
  }
  for (WaveInHandle handle : handles) Close(handle);
}

std::shared_ptr<StreamWaveIn::Device> StreamWaveIn::Find(WaveInHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : it->second;
}

MmResult StreamWaveIn::CheckDevice(unsigned deviceId) {
  const unsigned count = GetNumDevs();
  if (count == 0) return MMSYSERR_NODRIVER;
  return deviceId < count ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

void StreamWaveIn::ReapClosed() {
  std::vector<std::shared_ptr<Device>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread still inside its own consumer cannot be joined from there.
    auto mine = std::partition(closed_.begin(), closed_.end(), [](const auto& device) {
      return device->thread.get_id() == std::this_thread::get_id();
    });
    done.assign(std::make_move_iterator(mine), std::make_move_iterator(closed_.end()));
    closed_.erase(mine, closed_.end());
  }
  for (auto& device : done) {
    if (device->thread.joinable()) device->thread.join();
  }
}

MmResult StreamWaveIn::QueryFormat(unsigned deviceId, const WaveFormatEx& format) {
  const MmResult device = CheckDevice(deviceId);
  if (device != MMSYSERR_NOERROR) return device;
  return IsCaptureFormat(format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MmResult StreamWaveIn::OpenSamples(WaveInHandle* handle, unsigned deviceId,
                                   SampleConsumer& consumer, double* rate) {
  ReapClosed();
  if (handle == nullptr || rate == nullptr) return MMSYSERR_INVALPARAM;
  const MmResult device = CheckDevice(deviceId);
  if (device != MMSYSERR_NOERROR) return device;

  WaveFormatEx own{};
  own.wFormatTag = WAVE_FORMAT_PCM;
  own.nChannels = 1;
  std::unique_ptr<Source> source;
  const MmResult opened = OpenSource(deviceId, own, &source);
  if (opened != MMSYSERR_NOERROR) return opened;
  if (source == nullptr) return MMSYSERR_ERROR;
  std::shared_ptr<Device> dev;
  try {
    dev = std::make_shared<Device>(consumer, std::move(source));
  } catch (const std::bad_alloc&) {
    if (source != nullptr) source->Close(false);
    return MMSYSERR_NOMEM;
  }
  const MmResult launched = Launch(dev, handle);
  if (launched == MMSYSERR_NOERROR) *rate = dev->source->Rate();
  return launched;
}

MmResult StreamWaveIn::Launch(const std::shared_ptr<Device>& dev, WaveInHandle* handle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dev->handle = nextHandle_;
    nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
  }
  try {
    dev->thread = std::thread([d = dev.get()] { d->Run(); });
  } catch (const std::system_error&) {
    dev->source->Close(false);
    return MMSYSERR_NOMEM;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_[dev->handle] = dev;
  }
  *handle = dev->handle;
  return MMSYSERR_NOERROR;
}

MmResult StreamWaveIn::StartSamples(WaveInHandle handle, std::size_t granularity) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev == nullptr) return MMSYSERR_INVALHANDLE;
  if (granularity == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(dev->control);
  if (dev->closed) return MMSYSERR_INVALHANDLE;
  if (dev->started) return dev->granularity == granularity ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
  if (dev->sink.lostState_.load(std::memory_order_acquire) != 0) return MMSYSERR_NODRIVER;
  // The thread touches neither before `running` is published below.
  dev->granularity = granularity;
  try {
    dev->in.assign(granularity * std::max<std::size_t>(1, kChunk / granularity), 0.0f);
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  }
  dev->sink.wakeAt_.store(granularity, std::memory_order_relaxed);
  const MmResult result = dev->source->Start(dev->sink);
  if (result != MMSYSERR_NOERROR) return result;
  dev->started = true;
  dev->running.store(true, std::memory_order_release);
  dev->sink.events_.Ring();
  return MMSYSERR_NOERROR;
}

MmResult StreamWaveIn::Close(WaveInHandle handle) {
  std::shared_ptr<Device> dev;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(handle);
    if (it == open_.end()) return MMSYSERR_INVALHANDLE;
    dev = std::move(it->second);
    open_.erase(it);
  }
  const bool inside = dev->thread.get_id() == std::this_thread::get_id();
  dev->stop.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(dev->control);
    dev->closed = true;
    dev->source->Close(dev->sink.lostState_.load(std::memory_order_acquire) != 0);
  }
  dev->sink.events_.Ring();
  if (inside) {
    // The thread sees `stop` as soon as the consumer returns and ends; it is joined later.
    std::lock_guard<std::mutex> lock(mutex_);
    if (dev->inputEnded.load()) RecordEnded(handle);
    closed_.push_back(std::move(dev));
  } else {
    dev->thread.join();
  }
  if (dev != nullptr && dev->inputEnded.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordEnded(handle);
  }
  ReapClosed();
  return MMSYSERR_NOERROR;
}

uint64_t StreamWaveIn::Overflows(WaveInHandle handle) {
  std::shared_ptr<Device> dev = Find(handle);
  return dev == nullptr ? 0 : dev->sink.overflows_.load(std::memory_order_relaxed);
}

void StreamWaveIn::RecordEnded(WaveInHandle handle) {
  ended_[endedNext_] = handle;
  endedNext_ = (endedNext_ + 1) % ended_.size();
}

bool StreamWaveIn::InputEnded(WaveInHandle handle) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev != nullptr) return dev->inputEnded.load();
  std::lock_guard<std::mutex> lock(mutex_);
  return handle != kNoWaveIn && std::find(ended_.begin(), ended_.end(), handle) != ended_.end();
}

}  // namespace kelvane
