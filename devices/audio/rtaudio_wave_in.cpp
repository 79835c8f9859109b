#include "devices/audio/rtaudio_wave_in.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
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
// The rate asked of a device that names no preferred rate of its own (the float route).
constexpr unsigned kOwnRateFallback = 48000;
// A started stream that has not called back for this long is taken as gone.
constexpr std::chrono::milliseconds kStallLimit{2000};
constexpr const char* kJackGone = "The JACK server shut down.";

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

// RtAudio 5.2 keeps the JACK client of a stream to itself. When the server shuts that client
// down, RtAudio closes the stream from a thread of its own, and that close can deadlock inside
// libjack with the client's own threads, after which every JACK call of the process hangs.
// So the shutdown is taken over: the stream's client gets our shutdown callback before it is
// activated, which reports the loss at once, and the stream is then left alone for good. This
// reaches into what RtAudio keeps protected, so it is done only for the version whose layout
// it knows.
class RtAudioAccess : public RtAudio {
 public:
  using RtAudio::RtAudio;

  // The JACK client of the open stream, or null where it cannot be had safely.
  jack_client_t* JackClient(const std::string& expectedName) {
    if (getCurrentApi() != UNIX_JACK || getVersion() != "5.2.0" || !isStreamOpen()) {
      return nullptr;
    }
    // RtApiJack's handle begins with the client.
    auto* handle = static_cast<jack_client_t**>(ApiView::Handle(*rtapi_));
    jack_client_t* client = handle != nullptr ? *handle : nullptr;
    if (client == nullptr) return nullptr;
    // JACK may have made the name unique with a suffix.
    const char* name = jack_get_client_name(client);
    if (name == nullptr || std::strncmp(name, expectedName.c_str(), expectedName.size()) != 0) {
      return nullptr;
    }
    return client;
  }

 private:
  struct ApiView : RtApi {
    static void* Handle(RtApi& api) { return (api.*(&ApiView::stream_)).apiHandle; }
  };
};

std::unique_ptr<RtAudioAccess> MakeRtAudio(RtAudio::Api api) {
  if (api == RtAudio::UNIX_JACK && !JackServerRuns()) return nullptr;
  try {
    auto rt = std::make_unique<RtAudioAccess>(api);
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
// whole band, else the nearest rate above, else the highest it has. 0 asks for the device's own.
unsigned ChooseRate(const RtAudio::DeviceInfo& info, unsigned wanted) {
  std::vector<unsigned> rates = info.sampleRates;
  std::sort(rates.begin(), rates.end());
  auto has = [&rates](unsigned rate) {
    return std::binary_search(rates.begin(), rates.end(), rate);
  };
  if (wanted == 0) {
    // The device's own rate: its preferred one, else the usual studio rate where it has it.
    if (info.preferredSampleRate != 0) return info.preferredSampleRate;
    if (rates.empty() || has(kOwnRateFallback)) return kOwnRateFallback;
    return rates.back();
  }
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
    case RtAudioError::DRIVER_ERROR:
      return MMSYSERR_NODRIVER;
    case RtAudioError::INVALID_DEVICE:
      return MMSYSERR_BADDEVICEID;
    case RtAudioError::MEMORY_ERROR:
      return MMSYSERR_NOMEM;
    case RtAudioError::INVALID_PARAMETER:
      return WAVERR_BADFORMAT;
    // What usually keeps a device from opening: another program holds it.
    case RtAudioError::SYSTEM_ERROR:
      return MMSYSERR_ALLOCATED;
    default:
      return MMSYSERR_ERROR;
  }
}

// Runtime warnings that mean the stream is broken rather than that it stumbled once.
bool IsFatalWarning(const std::string& text) {
  return text.find("read error") != std::string::npos ||
         text.find("current state is") != std::string::npos ||
         text.find("preparing device") != std::string::npos;
}

// What the audio callback reaches through RtAudio's user data. It outlives its source when a
// stream has to be abandoned (below), so that a late callback still finds it.
struct Route {
  std::atomic<CaptureSink*> sink{nullptr};
  std::atomic<int> users{0};
  std::atomic<pthread_t> audioThread{};
  std::atomic<bool> serverGone{false};
};

// Hands the sink to `use` unless the source has detached it; see RtAudioSource::Detach.
template <typename Use>
void WithSink(Route& route, Use&& use) {
  route.users.fetch_add(1, std::memory_order_seq_cst);
  if (CaptureSink* sink = route.sink.load(std::memory_order_seq_cst)) use(*sink);
  route.users.fetch_sub(1, std::memory_order_release);
}

void OnJackShutdown(void* arg) {
  auto* route = static_cast<Route*>(arg);
  route->serverGone.store(true, std::memory_order_release);
  WithSink(*route, [](CaptureSink& sink) { sink.Lost(kJackGone); });
}

// Streams given up on, kept for the life of the process and never touched again.
void Abandon(std::unique_ptr<RtAudioAccess> rt, std::unique_ptr<Route> route) {
  static std::mutex mutex;
  static auto* streams =
      new std::vector<std::pair<std::unique_ptr<RtAudioAccess>, std::unique_ptr<Route>>>;
  std::lock_guard<std::mutex> lock(mutex);
  streams->emplace_back(std::move(rt), std::move(route));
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
  RtAudioSource(RtAudio::Api api, std::unique_ptr<RtAudioAccess> rt)
      : api_(api), rt_(std::move(rt)), route_(std::make_unique<Route>()) {}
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
                      route_.get(), &options, &OnError);
      if (!rt_->isStreamOpen()) result = MMSYSERR_ALLOCATED;
      if (result == MMSYSERR_NOERROR) {
        rate_ = rt_->getStreamSampleRate();
        if (jack_client_t* client = rt_->JackClient(clientName)) {
          jack_on_shutdown(client, &OnJackShutdown, route_.get());
          shutdownTaken_ = true;
        }
      }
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
    route_->sink.store(&sink, std::memory_order_seq_cst);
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
    Detach();
    // A client that its server shut down is never touched again: closing it while the
    // server is still going down can deadlock inside libjack, and once the server is gone its
    // shared memory may be gone too. Nor may RtAudio close it on its own (see RtAudioAccess).
    const bool serverGone =
        route_->serverGone.load(std::memory_order_acquire) ||
        (api_ == RtAudio::UNIX_JACK && !shutdownTaken_ && started_ && (lost || !JackServerRuns()));
    if (serverGone) {
      Unregister();
      Abandon(std::move(rt_), std::move(route_));
      return;
    }
    {
      InCall call(*this);
      try {
        if (rt_->isStreamRunning()) rt_->abortStream();
        if (rt_->isStreamOpen()) rt_->closeStream();
      } catch (...) {
        // Nothing more can be done for a device that fails to close.
      }
    }
    Unregister();
    rt_.reset();
  }

  // On RtAudio's threads; `type` and `text` as RtAudio reports them.
  void OnRuntimeError(RtAudioError::Type type, const std::string& text) {
    if ((type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) &&
        !IsFatalWarning(text)) {
      return;
    }
    if (route_ == nullptr) return;
    WithSink(*route_, [&text](CaptureSink& sink) {
      sink.Lost(text.empty() ? "The audio device failed." : text.c_str());
    });
  }

  bool CalledFrom(pthread_t thread) const {
    return callerThread_.load(std::memory_order_acquire) == thread;
  }
  bool RunsOn(pthread_t thread) const {
    return route_ != nullptr && route_->audioThread.load(std::memory_order_relaxed) == thread;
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

  // The audio callback: the real-time rule of devices/capture/spsc_ring.h applies.
  static int OnAudio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus status,
                     void* user) {
    auto* route = static_cast<Route*>(user);
    route->audioThread.store(pthread_self(), std::memory_order_relaxed);
    WithSink(*route, [&](CaptureSink& sink) {
      if ((status & RTAUDIO_INPUT_OVERFLOW) != 0) sink.CountOverflow();
      if (input != nullptr) sink.Push(static_cast<const float*>(input), frames);
    });
    return 0;
  }

  // From here on nothing reaches the sink, which goes away with the device. A callback that
  // took it before is waited for: it only copies into the ring.
  void Detach() {
    route_->sink.store(nullptr, std::memory_order_seq_cst);
    while (route_->users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }

  void Unregister() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& sources = Registry();
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
  }

  const RtAudio::Api api_;
  std::unique_ptr<RtAudioAccess> rt_;
  std::unique_ptr<Route> route_;
  double rate_ = 0;
  bool started_ = false;
  bool shutdownTaken_ = false;
  std::atomic<pthread_t> callerThread_{};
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

RtAudioWaveInDriver::~RtAudioWaveInDriver() {
  CloseAll();
}

unsigned RtAudioWaveInDriver::GetNumDevs() {
  std::unique_ptr<RtAudioAccess> rt = MakeRtAudio(api_);
  if (rt == nullptr) return 0;
  std::optional<Inputs> inputs = TryListInputs(*rt);
  if (!inputs || inputs->list.empty()) return 0;
  return static_cast<unsigned>(inputs->list.size() + 1);
}

std::string RtAudioWaveInDriver::DeviceName(unsigned deviceId) {
  std::unique_ptr<RtAudioAccess> rt = MakeRtAudio(api_);
  if (rt == nullptr) return {};
  std::optional<Inputs> inputs = TryListInputs(*rt);
  if (!inputs) return {};
  std::optional<Input> input = Resolve(*inputs, deviceId);
  if (!input) return {};
  return deviceId == 0 ? "Default input (" + input->name + ")" : input->name;
}

MmResult RtAudioWaveInDriver::OpenSource(unsigned deviceId, const WaveFormatEx& format,
                                         std::unique_ptr<Source>* source) {
  std::unique_ptr<RtAudioAccess> rt = MakeRtAudio(api_);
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
