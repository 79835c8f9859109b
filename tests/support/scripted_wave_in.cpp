/*
 * Lets a test play the device side of a wave input. Calls that reach the consumer go through
 * RunOnLayer as jobs, which run at once or are handed to the thread in Layer while the caller
 * waits for the result. Such a job picks out what it needs under mutex_, releases it and then
 * calls the consumer, so the consumer may call driver methods that lock mutex_. A capture goes
 * through OpenSamples, StartSamples and Close; jobMutex_ guards the hand-over of jobs separately
 * from that state.
 */
#include "tests/support/scripted_wave_in.h"

#include <algorithm>

namespace kelvane {

ScriptedWaveInDriver::ScriptedWaveInDriver(Delivery delivery) : delivery_(delivery) {
  // The thread starts in the body, when every member it touches has been constructed.
  if (delivery_ == Delivery::kLayerThread) layer_ = std::thread([this] { Layer(); });
}

ScriptedWaveInDriver::~ScriptedWaveInDriver() {
  if (layer_.joinable()) {
    {
      // Setting quit_ under the lock keeps the layer thread from missing it between testing its
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(jobMutex_);
      quit_ = true;
    }
    jobCv_.notify_all();
    layer_.join();
  }
}

// Runs one job at a time until quit_ is set. Both this loop and RunOnLayer wait on jobCv_, so each
// tells by its own predicate whether a wake-up is meant for it.
void ScriptedWaveInDriver::Layer() {
  std::unique_lock<std::mutex> lock(jobMutex_);
  for (;;) {
    jobCv_.wait(lock, [this] { return quit_ || job_ != nullptr; });
    if (quit_) return;
    std::function<bool()> job = std::move(job_);
    // A moved-from std::function may still hold something; without the reset the wait could pass
    // again and run the job twice.
    job_ = nullptr;
    lock.unlock();
    const bool result = job();
    lock.lock();
    jobResult_ = result;
    jobDone_ = true;
    jobCv_.notify_all();
  }
}

// With the layer thread, a consumer must not deliver from inside its callback: the outer delivery
// holds deliverMutex_ until that callback has returned.
bool ScriptedWaveInDriver::RunOnLayer(const std::function<bool()>& job) {
  if (delivery_ == Delivery::kSynchronous) return job();
  std::lock_guard<std::mutex> one(deliverMutex_);
  std::unique_lock<std::mutex> lock(jobMutex_);
  job_ = job;
  jobDone_ = false;
  jobCv_.notify_all();
  jobCv_.wait(lock, [this] { return jobDone_; });
  return jobResult_;
}

// Leaves the handle open, so IsOpen stays true until the consumer's side calls Close.
bool ScriptedWaveInDriver::DeviceLost(const std::string& reason) {
  return RunOnLayer([this, &reason] {
    const char* text = nullptr;
    SampleConsumer* consumer = nullptr;
    std::vector<float> rest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handle_ == kNoWaveIn) return false;
      // The text is kept in a member, so the pointer given to the consumer outlives this call,
      // until the next reason replaces it.
      lostReason_ = reason;
      text = lostReason_.c_str();
      consumer = consumer_;
      if (started_) rest.swap(pending_);
      callbackThread_ = std::this_thread::get_id();
    }
    if (!rest.empty()) consumer->OnSamples(rest.data(), rest.size());
    consumer->OnCaptureEnded(text);
    return true;
  });
}

bool ScriptedWaveInDriver::DeliverSamples(const std::vector<float>& samples) {
  return RunOnLayer([this, &samples] {
    SampleConsumer* consumer = nullptr;
    std::vector<float> whole;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handle_ == kNoWaveIn || !started_ || consumer_ == nullptr) return false;
      pending_.insert(pending_.end(), samples.begin(), samples.end());
      // With a granularity of 4, 3 samples pending and 6 delivered, 9 - 9 % 4 = 8 go out and 1
      // stays. started_ implies a granularity above 0, since StartSamples refuses 0.
      const std::size_t n = pending_.size() - pending_.size() % granularity_;
      whole.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      consumer = consumer_;
      callbackThread_ = std::this_thread::get_id();
    }
    // A delivery that completes no stretch still returns true, without a callback.
    if (!whole.empty()) consumer->OnSamples(whole.data(), whole.size());
    return true;
  });
}

bool ScriptedWaveInDriver::EndInput() {
  return RunOnLayer([this] {
    SampleConsumer* consumer = nullptr;
    std::vector<float> rest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handle_ == kNoWaveIn || !started_ || consumer_ == nullptr) return false;
      lostReason_ = "End of input file.";
      rest.swap(pending_);
      consumer = consumer_;
      callbackThread_ = std::this_thread::get_id();
    }
    if (!rest.empty()) consumer->OnSamples(rest.data(), rest.size());
    consumer->OnInputEnded();
    consumer->OnCaptureEnded(lostReason_.c_str());
    return true;
  });
}

ScriptedWaveInDriver::Calls ScriptedWaveInDriver::GetCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool ScriptedWaveInDriver::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_ != kNoWaveIn;
}

bool ScriptedWaveInDriver::IsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

WaveInHandle ScriptedWaveInDriver::Handle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_;
}

WaveFormatEx ScriptedWaveInDriver::LastFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFormat_;
}

std::thread::id ScriptedWaveInDriver::CallbackThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbackThread_;
}

std::size_t ScriptedWaveInDriver::Granularity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return granularity_;
}

unsigned ScriptedWaveInDriver::GetNumDevs() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_.getNumDevs;
  return numDevs_;
}

std::string ScriptedWaveInDriver::DeviceName(unsigned deviceId) {
  return deviceId < numDevs_ ? "Scripted input " + std::to_string(deviceId) : std::string();
}

MmResult ScriptedWaveInDriver::QueryFormat(unsigned deviceId, const WaveFormatEx& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_.query;
  // Recorded before the checks, so a refused format can be read back too.
  lastFormat_ = format;
  if (numDevs_ == 0) return MMSYSERR_NODRIVER;
  if (deviceId >= numDevs_) return MMSYSERR_BADDEVICEID;
  return queryResult_;
}

MmResult ScriptedWaveInDriver::OpenSamples(WaveInHandle* handle, unsigned deviceId,
                                           SampleConsumer& consumer, double* rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_.open;
  // A scripted failure comes before the argument checks and leaves the capture state as it was.
  if (openResult_ != MMSYSERR_NOERROR) return openResult_;
  if (handle == nullptr || rate == nullptr) return MMSYSERR_INVALPARAM;
  if (numDevs_ == 0) return MMSYSERR_NODRIVER;
  if (deviceId >= numDevs_) return MMSYSERR_BADDEVICEID;
  if (handle_ != kNoWaveIn) return MMSYSERR_ALLOCATED;
  // A new number for each open makes the handle of an earlier capture fail the comparisons in
  // StartSamples and Close.
  handle_ = nextHandle_++;
  started_ = false;
  consumer_ = &consumer;
  granularity_ = 0;
  pending_.clear();
  *handle = handle_;
  *rate = sampleRate_.load();
  return MMSYSERR_NOERROR;
}

MmResult ScriptedWaveInDriver::StartSamples(WaveInHandle handle, std::size_t granularity) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_.start;
  // A failed start leaves the capture open, so it still has to be closed.
  if (startResult_ != MMSYSERR_NOERROR) return startResult_;
  if (handle == kNoWaveIn || handle != handle_) return MMSYSERR_INVALHANDLE;
  if (granularity == 0) return MMSYSERR_INVALPARAM;
  granularity_ = granularity;
  started_ = true;
  return MMSYSERR_NOERROR;
}

MmResult ScriptedWaveInDriver::Close(WaveInHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_.close;
  if (handle == kNoWaveIn || handle != handle_) return MMSYSERR_INVALHANDLE;
  handle_ = kNoWaveIn;
  started_ = false;
  consumer_ = nullptr;
  pending_.clear();
  return MMSYSERR_NOERROR;
}

uint64_t ScriptedWaveInDriver::Overflows(WaveInHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A stale handle reads as 0 overflows, whatever the script has set.
  return handle != kNoWaveIn && handle == handle_ ? overflows_.load() : 0;
}

}  // namespace kelvane
