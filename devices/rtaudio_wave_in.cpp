#include "devices/rtaudio_wave_in.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kelvane {

namespace {

// Frames per period where the API lets us choose (JACK uses the server's): short enough for a
// prompt block, long enough to stay clear of overruns on a busy machine.
constexpr unsigned kPeriodFrames = 512;
constexpr unsigned kPeriods = 4;
// A started stream that has not called back for this long is taken as gone.
constexpr std::chrono::milliseconds kStallLimit{2000};
// How long RtAudio may take to close a JACK stream that the server shut down.
constexpr std::chrono::milliseconds kSelfCloseWait{2000};

void Quiet(const char*) {}

// Asked first, before RtAudio, so that a missing server is a quick "no device" and is never
// started on our behalf.
bool JackServerRuns() {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("kelvane-probe", JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

std::unique_ptr<RtAudio> MakeRtAudio(RtAudio::Api api) {
  if (api == RtAudio::UNIX_JACK && !JackServerRuns()) return nullptr;
  try {
    auto rt = std::make_unique<RtAudio>(api);
    // RtAudio falls back to another API when the asked one is not compiled in.
    if (rt->getCurrentApi() != api) return nullptr;
    rt->showWarnings(false);
    return rt;
  } catch (...) {
    return nullptr;
  }
}

struct Input {
  unsigned index;  // RtAudio's device number
  std::string name;
};

struct Inputs {
  std::vector<Input> list;
  std::size_t defaultEntry = 0;
};

// Throws what RtAudio throws.
Inputs ListInputs(RtAudio& rt) {
  Inputs inputs;
  const unsigned count = rt.getDeviceCount();
  const unsigned preferred = rt.getDefaultInputDevice();
  for (unsigned i = 0; i < count; ++i) {
    const RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
    if (!info.probed || info.inputChannels == 0) continue;
    if (i == preferred) inputs.defaultEntry = inputs.list.size();
    inputs.list.push_back({i, info.name});
  }
  return inputs;
}

std::optional<Inputs> TryListInputs(RtAudio& rt) {
  try {
    return ListInputs(rt);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Input> Resolve(const Inputs& inputs, unsigned deviceId) {
  if (inputs.list.empty()) return std::nullopt;
  if (deviceId == 0) return inputs.list[inputs.defaultEntry];
  if (deviceId - 1 < inputs.list.size()) return inputs.list[deviceId - 1];
  return std::nullopt;
}

// The requested rate where the device has it; else its preferred rate when that keeps the
// whole band, else the nearest rate above, else the highest it has.
unsigned ChooseRate(const RtAudio::DeviceInfo& info, unsigned wanted) {
  std::vector<unsigned> rates = info.sampleRates;
  std::sort(rates.begin(), rates.end());
  auto has = [&rates](unsigned rate) {
    return std::binary_search(rates.begin(), rates.end(), rate);
  };
  if (rates.empty()) return info.preferredSampleRate != 0 ? info.preferredSampleRate : wanted;
  if (has(wanted)) return wanted;
  if (info.preferredSampleRate >= wanted && has(info.preferredSampleRate)) {
    return info.preferredSampleRate;
  }
  auto above = std::lower_bound(rates.begin(), rates.end(), wanted);
  return above != rates.end() ? *above : rates.back();
}

MmResult ToMmResult(RtAudioError::Type type) {
  switch (type) {
    case RtAudioError::NO_DEVICES_FOUND:
    case RtAudioError::DRIVER_ERROR: return MMSYSERR_NODRIVER;
    case RtAudioError::INVALID_DEVICE: return MMSYSERR_BADDEVICEID;
    case RtAudioError::MEMORY_ERROR: return MMSYSERR_NOMEM;
    case RtAudioError::INVALID_PARAMETER: return WAVERR_BADFORMAT;
    // What usually keeps a device from opening: another program holds it.
    case RtAudioError::SYSTEM_ERROR: return MMSYSERR_ALLOCATED;
    default: return MMSYSERR_ERROR;
  }
}

// Runtime warnings that mean the stream is broken rather than that it stumbled once.
bool IsFatalWarning(const std::string& text) {
  return text.find("read error") != std::string::npos ||
         text.find("current state is") != std::string::npos ||
         text.find("preparing device") != std::string::npos;
}

class RtAudioSource;

// RtAudio's error callback carries no user data, so the open streams are known here and an
// error is matched to its stream by the thread it arrives on.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<RtAudioSource*>& Registry() {
  static std::vector<RtAudioSource*> sources;
  return sources;
}

void OnError(RtAudioError::Type type, const std::string& text);

class RtAudioSource : public StreamWaveIn::Source {
 public:
  RtAudioSource(RtAudio::Api api, std::unique_ptr<RtAudio> rt) : api_(api), rt_(std::move(rt)) {}
  ~RtAudioSource() override { Close(false); }

  MmResult Open(unsigned index, unsigned wantedRate, const std::string& clientName) {
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      Registry().push_back(this);
    }
    MmResult result = MMSYSERR_NOERROR;
    InCall call(*this);
    try {
      const RtAudio::DeviceInfo info = rt_->getDeviceInfo(index);
      rate_ = ChooseRate(info, wantedRate);
      RtAudio::StreamParameters input;
      input.deviceId = index;
      input.nChannels = 1;
      input.firstChannel = 0;
      RtAudio::StreamOptions options;
      options.numberOfBuffers = kPeriods;
      options.streamName = clientName;
      unsigned frames = kPeriodFrames;
      rt_->openStream(nullptr, &input, RTAUDIO_FLOAT32, rate_, &frames, &RtAudioSource::OnAudio,
                      this, &options, &OnError);
      if (!rt_->isStreamOpen()) result = MMSYSERR_ALLOCATED;
      if (result == MMSYSERR_NOERROR) rate_ = rt_->getStreamSampleRate();
    } catch (const RtAudioError& e) {
      result = ToMmResult(e.getType());
    } catch (...) {
      result = MMSYSERR_ERROR;
    }
    return result;
  }

  double Rate() const override { return rate_; }
  std::chrono::milliseconds StallLimit() const override { return kStallLimit; }

  MmResult Start(CaptureSink& sink) override {
    sink_.store(&sink, std::memory_order_release);
    MmResult result = MMSYSERR_NOERROR;
    InCall call(*this);
    try {
      rt_->startStream();
      // With an error callback installed RtAudio reports a failed start there, not by throwing.
      if (!rt_->isStreamRunning()) result = MMSYSERR_ERROR;
    } catch (const RtAudioError& e) {
      result = ToMmResult(e.getType());
    } catch (...) {
      result = MMSYSERR_ERROR;
    }
    started_ = result == MMSYSERR_NOERROR;
    return result;
  }

  void Close(bool lost) override {
    if (rt_ == nullptr) return;
    {
      InCall call(*this);
      try {
        if (api_ == RtAudio::UNIX_JACK && started_ && (lost || !JackServerRuns())) {
          // When the server shuts a running client down, RtAudio closes the stream itself on
          // a thread of its own; closing it here as well would free it twice. (Its stream
          // state is read unsynchronised: RtAudio offers nothing better.)
          const auto deadline = std::chrono::steady_clock::now() + kSelfCloseWait;
          while (rt_->isStreamOpen() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
        if (rt_->isStreamRunning()) rt_->abortStream();
        if (rt_->isStreamOpen()) rt_->closeStream();
      } catch (...) {
        // Nothing more can be done for a device that fails to close.
      }
    }
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      auto& sources = Registry();
      sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    }
    rt_.reset();
  }

  // On RtAudio's threads; `type` and `text` as RtAudio reports them.
  void OnRuntimeError(RtAudioError::Type type, const std::string& text) {
    if ((type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) &&
        !IsFatalWarning(text)) {
      return;
    }
    CaptureSink* sink = sink_.load(std::memory_order_acquire);
    if (sink != nullptr) sink->Lost(text.empty() ? "The audio device failed." : text.c_str());
  }

  bool CalledFrom(pthread_t thread) const {
    return callerThread_.load(std::memory_order_acquire) == thread;
  }
  bool RunsOn(pthread_t thread) const {
    return audioThread_.load(std::memory_order_relaxed) == thread;
  }

 private:
  // Marks a call of ours into RtAudio: errors it reports on this thread meanwhile are the
  // call's outcome, which the call checks itself, not a runtime failure.
  class InCall {
   public:
    explicit InCall(RtAudioSource& source) : source_(source) {
      source_.callerThread_.store(pthread_self(), std::memory_order_release);
    }
    ~InCall() { source_.callerThread_.store(pthread_t{}, std::memory_order_release); }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

   private:
    RtAudioSource& source_;
  };

  // The audio callback: the real-time rule of devices/spsc_ring.h applies.
  static int OnAudio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus status,
                     void* user) {
    auto* self = static_cast<RtAudioSource*>(user);
    self->audioThread_.store(pthread_self(), std::memory_order_relaxed);
    CaptureSink* sink = self->sink_.load(std::memory_order_acquire);
    if (sink == nullptr) return 0;
    if ((status & RTAUDIO_INPUT_OVERFLOW) != 0) sink->CountOverflow();
    if (input != nullptr) sink->Push(static_cast<const float*>(input), frames);
    return 0;
  }

  const RtAudio::Api api_;
  std::unique_ptr<RtAudio> rt_;
  double rate_ = 0;
  bool started_ = false;
  std::atomic<CaptureSink*> sink_{nullptr};
  std::atomic<pthread_t> callerThread_{};
  std::atomic<pthread_t> audioThread_{};
};

void OnError(RtAudioError::Type type, const std::string& text) {
  const pthread_t self = pthread_self();
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto& sources = Registry();
  RtAudioSource* target = nullptr;
  for (RtAudioSource* source : sources) {
    if (source->CalledFrom(self)) return;
    if (source->RunsOn(self)) target = source;
  }
  // An error before the first callback: unambiguous only while one stream is open.
  if (target == nullptr && sources.size() == 1) target = sources.front();
  if (target != nullptr) target->OnRuntimeError(type, text);
}

}  // namespace

RtAudioWaveInDriver::RtAudioWaveInDriver(RtAudio::Api api, std::string clientName)
    : api_(api), clientName_(std::move(clientName)) {
  // RtAudio's own JACK clients ask for no server start already; this covers every other
  // JACK client of the process as well.
  if (api_ == RtAudio::UNIX_JACK) setenv("JACK_NO_START_SERVER", "1", 0);
}

RtAudioWaveInDriver::~RtAudioWaveInDriver() { CloseAll(); }

unsigned RtAudioWaveInDriver::GetNumDevs() {
  std::unique_ptr<RtAudio> rt = MakeRtAudio(api_);
  if (rt == nullptr) return 0;
  std::optional<Inputs> inputs = TryListInputs(*rt);
  if (!inputs || inputs->list.empty()) return 0;
  return static_cast<unsigned>(inputs->list.size() + 1);
}

std::string RtAudioWaveInDriver::DeviceName(unsigned deviceId) {
  std::unique_ptr<RtAudio> rt = MakeRtAudio(api_);
  if (rt == nullptr) return {};
  std::optional<Inputs> inputs = TryListInputs(*rt);
  if (!inputs) return {};
  std::optional<Input> input = Resolve(*inputs, deviceId);
  if (!input) return {};
  return deviceId == 0 ? "Default input (" + input->name + ")" : input->name;
}

MmResult RtAudioWaveInDriver::OpenSource(unsigned deviceId, const WaveFormatEx& format,
                                         std::unique_ptr<Source>* source) {
  std::unique_ptr<RtAudio> rt = MakeRtAudio(api_);
  if (rt == nullptr) return MMSYSERR_NODRIVER;
  std::optional<Inputs> inputs = TryListInputs(*rt);
  if (!inputs || inputs->list.empty()) return MMSYSERR_NODRIVER;
  std::optional<Input> input = Resolve(*inputs, deviceId);
  if (!input) return MMSYSERR_BADDEVICEID;
  auto opened = std::make_unique<RtAudioSource>(api_, std::move(rt));
  const MmResult result = opened->Open(input->index, format.nSamplesPerSec, clientName_);
  if (result != MMSYSERR_NOERROR) return result;  // the source's destructor gives it all back
  *source = std::move(opened);
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
