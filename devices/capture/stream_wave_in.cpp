#include "devices/capture/stream_wave_in.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/classic/pcm_quantiser.h"
#include "analysis/resampler.h"

namespace kelvane {

namespace {

// The largest block the analysis asks for, in samples.
constexpr double kLargestBlock = 8194;
// Samples taken from the ring at a time: small enough to keep the latency of a block low,
// large enough that soxr works on whole stretches.
constexpr std::size_t kChunk = 1024;
constexpr const char* kEndOfInput = "End of input file.";
constexpr const char* kStalled = "The audio device stopped delivering sound.";

// Several of the largest blocks, or half a second, whichever is more, so that the notification
// thread can fall behind for a while (a slow callback, the analysis holding the lock) without
// losing audio, and so that a reader of overlapping frames finds more than one block in it.
std::size_t RingCapacity(double sourceRate, double captureRate) {
  const double blocks = 4.0 * kLargestBlock * sourceRate / captureRate;
  const double wanted = std::max(blocks, sourceRate / 2.0);
  return static_cast<std::size_t>(std::clamp(wanted, 16384.0, 1048576.0));
}

// Half a second for the float route: its consumer takes a hop at a time, so the ring need only
// bridge the moments its thread is held up.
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
// One open device and its notification thread.

struct StreamWaveIn::Device {
  Device(const WaveFormatEx& f, WaveInProcFn cb, uintptr_t inst, std::unique_ptr<Source> src)
      : format(f),
        callback(cb),
        instance(inst),
        bytesPerSample(f.wBitsPerSample / 8),
        source(std::move(src)),
        stallLimit(source->StallLimit()),
        sink(RingCapacity(source->Rate(), f.nSamplesPerSec)),
        in(kChunk) {}
  Device(SampleConsumer& c, std::unique_ptr<Source> src)
      : format{},
        callback(nullptr),
        instance(0),
        bytesPerSample(1),
        source(std::move(src)),
        stallLimit(source->StallLimit()),
        sink(SampleRingCapacity(source->Rate())),
        consumer(&c) {}

  // Only when the device runs at another rate: a file or a device already at the requested
  // rate goes through untouched.
  bool MakeResampler() {
    const double from = source->Rate();
    const double to = format.nSamplesPerSec;
    if (from == to) {
      out.resize(kChunk);
      return true;
    }
    resampler.reset(new (std::nothrow) Resampler(from, to, LiveResampleRecipe()));
    if (resampler == nullptr || !resampler->Ok()) return false;
    out.resize(resampler->MaxOutput(kChunk));
    return true;
  }

  void Run();
  void ReportLost();
  bool Pump();
  bool PumpSamples();
  bool Refill();
  std::size_t SamplesWanted();
  bool EndReached() const;
  WaveHeader* Front();
  void Complete(WaveHeader* header, uint32_t bytes);
  void ReleaseQueued();

  WaveInHandle handle = kNoWaveIn;
  const WaveFormatEx format;
  const WaveInProcFn callback;
  const uintptr_t instance;
  const int bytesPerSample;
  const std::unique_ptr<Source> source;
  const std::chrono::milliseconds stallLimit;
  CaptureSink sink;
  std::unique_ptr<Resampler> resampler;
  // The float route's consumer and its stretch; set before the capture runs.
  SampleConsumer* const consumer = nullptr;
  std::size_t granularity = 0;

  // Start and Close may come from the window thread and from the callback at once.
  std::mutex control;
  bool started = false;  // under control
  bool closed = false;   // under control
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> inputEnded{false};

  std::mutex queueMutex;
  std::deque<WaveHeader*> queue;  // and the flags of the headers in it

  // The notification thread's own.
  std::vector<float> in;
  std::size_t inPos = 0;
  std::size_t inLen = 0;
  std::vector<float> out;
  std::size_t outPos = 0;
  std::size_t outLen = 0;
  uint32_t fill = 0;  // bytes written into the front header
  bool flushed = false;
  bool lostDelivered = false;

  std::thread thread;
};

void StreamWaveIn::Device::Run() {
  uint64_t pushesSeen = 0;
  bool watching = false;
  auto lastPush = std::chrono::steady_clock::now();
  for (;;) {
    const uint32_t seen = sink.events_.Seq();
    if (stop.load(std::memory_order_acquire)) return;
    if (!lostDelivered && sink.lostState_.load(std::memory_order_acquire) == 2) {
      lostDelivered = true;
      ReportLost();
      continue;
    }
    if (lostDelivered || !running.load(std::memory_order_acquire)) {
      sink.events_.Wait(seen);
      continue;
    }
    if (consumer != nullptr ? PumpSamples() : Pump()) continue;
    const std::size_t wanted = consumer != nullptr ? granularity : SamplesWanted();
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

void StreamWaveIn::Device::ReportLost() {
  if (consumer != nullptr) {
    consumer->OnCaptureEnded(sink.reason_);
  } else {
    callback(handle, WIM_DEVICE_LOST, instance, reinterpret_cast<uintptr_t>(sink.reason_), 0);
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
        consumer->OnInputEnded();
        sink.Lost(kEndOfInput);
      }
      return true;
    }
    const std::size_t n = sink.ring_.Read(in.data(), std::min(take, in.size()));
    sink.consumed_.Ring();
    consumer->OnSamples(in.data(), n);
    progressed = true;
  }
  return true;
}

// Fills queued buffers from the ring and hands each full one to the callback. True when it got
// anything done.
bool StreamWaveIn::Device::Pump() {
  bool progressed = false;
  while (!stop.load(std::memory_order_acquire)) {
    if (outPos == outLen && !Refill()) {
      if (!EndReached()) return progressed;
      if (fill > 0) {
        // The end of the input: the last buffer is completed with silence, and its recorded
        // count tells how much of it is sound.
        WaveHeader* header = Front();
        const uint32_t usable = header->dwBufferLength - header->dwBufferLength % bytesPerSample;
        std::memset(header->lpData + fill, bytesPerSample == 1 ? 128 : 0, usable - fill);
        Complete(header, fill);
        fill = 0;
        callback(handle, WIM_DATA, instance, reinterpret_cast<uintptr_t>(header), 0);
        continue;
      }
      if (!inputEnded.exchange(true)) sink.Lost(kEndOfInput);
      return true;
    }
    WaveHeader* header = Front();
    if (header == nullptr) return progressed;
    const uint32_t usable = header->dwBufferLength - header->dwBufferLength % bytesPerSample;
    const std::size_t n =
        std::min(outLen - outPos, static_cast<std::size_t>((usable - fill) / bytesPerSample));
    FloatsToPcm(out.data() + outPos, n, bytesPerSample, header->lpData + fill);
    outPos += n;
    fill += static_cast<uint32_t>(n) * bytesPerSample;
    progressed = true;
    if (fill == usable) {
      fill = 0;
      Complete(header, usable);
      callback(handle, WIM_DATA, instance, reinterpret_cast<uintptr_t>(header), 0);
    }
  }
  return true;
}

// How much audio the ring must hold before the front buffer can be completed, once Pump has
// used up what there was. With a resampler it is an estimate that errs low: waking too early
// costs one more look at the ring, waking too late would hold a finished block back.
std::size_t StreamWaveIn::Device::SamplesWanted() {
  WaveHeader* header = Front();
  // Nothing to fill: AddBuffer rings the bell itself.
  if (header == nullptr) return std::numeric_limits<std::size_t>::max();
  const uint32_t usable = header->dwBufferLength - header->dwBufferLength % bytesPerSample;
  const double outputs = static_cast<double>((usable - fill) / bytesPerSample);
  if (resampler == nullptr) return std::max<std::size_t>(static_cast<std::size_t>(outputs), 1);
  const double held = resampler->Delay();
  const double inputs = (outputs - held) * source->Rate() / format.nSamplesPerSec -
                        static_cast<double>(inLen - inPos);
  return static_cast<std::size_t>(std::max(inputs * 0.875, 1.0));
}

// Converts the next stretch of the ring into `out`. False when the ring has nothing more.
bool StreamWaveIn::Device::Refill() {
  outPos = outLen = 0;
  if (resampler == nullptr) {
    outLen = sink.ring_.Read(out.data(), out.size());
    if (outLen == 0) return false;
    sink.consumed_.Ring();
    return true;
  }
  for (;;) {
    if (inPos == inLen) {
      // The end mark is read before the ring so that audio pushed just before it is not lost.
      const bool ended = sink.ended_.load(std::memory_order_acquire);
      inPos = 0;
      inLen = sink.ring_.Read(in.data(), in.size());
      if (inLen > 0) {
        sink.consumed_.Ring();
      } else if (flushed) {
        return false;
      } else if (ended) {
        // Drains what is still inside the filter.
        const std::size_t done = resampler->Flush(out.data(), out.size());
        if (done == 0) flushed = true;
        outLen = done;
        return done > 0;
      }
    }
    // Asked also when nothing new came: the filter hands out output it finished from earlier
    // input only when asked, and that must not wait for the next callback.
    std::size_t used = 0;
    const std::size_t done =
        resampler->Process(in.data() + inPos, inLen - inPos, &used, out.data(), out.size());
    inPos += used;
    if (done > 0) {
      outLen = done;
      return true;
    }
    if (used == 0) return false;
  }
}

bool StreamWaveIn::Device::EndReached() const {
  if (!sink.ended_.load(std::memory_order_acquire)) return false;
  if (sink.ring_.Available() > 0 || inPos < inLen) return false;
  return resampler == nullptr || flushed;
}

WaveHeader* StreamWaveIn::Device::Front() {
  std::lock_guard<std::mutex> lock(queueMutex);
  return queue.empty() ? nullptr : queue.front();
}

void StreamWaveIn::Device::Complete(WaveHeader* header, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(queueMutex);
  if (!queue.empty() && queue.front() == header) queue.pop_front();
  header->dwBytesRecorded = bytes;
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

void StreamWaveIn::Device::ReleaseQueued() {
  std::lock_guard<std::mutex> lock(queueMutex);
  for (WaveHeader* header : queue) header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  queue.clear();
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
    // A thread still inside its own callback cannot be joined from there.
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

MmResult StreamWaveIn::Open(WaveInHandle* handle, unsigned deviceId, const WaveFormatEx& format,
                            WaveInProcFn callback, uintptr_t instance) {
  ReapClosed();
  if (handle == nullptr || callback == nullptr) return MMSYSERR_INVALPARAM;
  const MmResult device = CheckDevice(deviceId);
  if (device != MMSYSERR_NOERROR) return device;
  if (!IsCaptureFormat(format)) return WAVERR_BADFORMAT;

  std::unique_ptr<Source> source;
  const MmResult opened = OpenSource(deviceId, format, &source);
  if (opened != MMSYSERR_NOERROR) return opened;
  if (source == nullptr) return MMSYSERR_ERROR;
  std::shared_ptr<Device> dev;
  try {
    dev = std::make_shared<Device>(format, callback, instance, std::move(source));
  } catch (const std::bad_alloc&) {
    // Either the source is still here, or the half-made Device has destroyed it.
    if (source != nullptr) source->Close(false);
    return MMSYSERR_NOMEM;
  }
  if (!dev->MakeResampler()) {
    dev->source->Close(false);
    return MMSYSERR_NOMEM;
  }
  return Launch(dev, handle);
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

MmResult StreamWaveIn::PrepareHeader(WaveInHandle handle, WaveHeader* header) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(dev->queueMutex);
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MmResult StreamWaveIn::UnprepareHeader(WaveInHandle handle, WaveHeader* header) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(dev->queueMutex);
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MmResult StreamWaveIn::AddBuffer(WaveInHandle handle, WaveHeader* header) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  if (header->dwBufferLength < static_cast<uint32_t>(dev->bytesPerSample)) {
    return MMSYSERR_INVALPARAM;
  }
  {
    std::lock_guard<std::mutex> lock(dev->queueMutex);
    if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    dev->queue.push_back(header);
  }
  dev->sink.events_.Ring();
  return MMSYSERR_NOERROR;
}

MmResult StreamWaveIn::Start(WaveInHandle handle) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev == nullptr) return MMSYSERR_INVALHANDLE;
  if (dev->consumer != nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(dev->control);
  if (dev->closed) return MMSYSERR_INVALHANDLE;
  // Starting a running capture again is a no-op, also after the device went away: the loss
  // is told by WIM_DEVICE_LOST, not by a failing re-queue.
  if (dev->started) return MMSYSERR_NOERROR;
  if (dev->sink.lostState_.load(std::memory_order_acquire) != 0) return MMSYSERR_NODRIVER;
  const MmResult result = dev->source->Start(dev->sink);
  if (result != MMSYSERR_NOERROR) return result;
  dev->started = true;
  dev->running.store(true, std::memory_order_release);
  dev->sink.events_.Ring();
  return MMSYSERR_NOERROR;
}

MmResult StreamWaveIn::StartSamples(WaveInHandle handle, std::size_t granularity) {
  std::shared_ptr<Device> dev = Find(handle);
  if (dev == nullptr) return MMSYSERR_INVALHANDLE;
  if (dev->consumer == nullptr || granularity == 0) return MMSYSERR_INVALPARAM;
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
  // Inside the callback the thread touches no buffer any more: they go back to the caller
  // before the source, which may take a while to close, so that nothing of the caller's is
  // used after a close that the caller gave up waiting for.
  if (inside) dev->ReleaseQueued();
  {
    std::lock_guard<std::mutex> lock(dev->control);
    dev->closed = true;
    dev->source->Close(dev->sink.lostState_.load(std::memory_order_acquire) != 0);
  }
  dev->sink.events_.Ring();
  if (inside) {
    // The thread sees `stop` as soon as the callback returns and ends; it is joined later.
    std::lock_guard<std::mutex> lock(mutex_);
    if (dev->inputEnded.load()) RecordEnded(handle);
    closed_.push_back(std::move(dev));
  } else {
    dev->thread.join();
    dev->ReleaseQueued();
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
