#include "devices/audio/rtaudio_wave_in.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "devices/audio/rtaudio_error_routes.h"

namespace kelvane {

namespace {

// Frames per period: short enough for a prompt block, long enough to stay clear of overruns on a
// busy machine.
constexpr unsigned kPeriodFrames = 512;
constexpr unsigned kPeriods = 4;
// The rate asked of a device that names no preferred rate of its own (the float route).
constexpr unsigned kOwnRateFallback = 48000;
// A started stream that has not called back for this long is taken as gone.
constexpr std::chrono::milliseconds kStallLimit{2000};

std::unique_ptr<RtAudio> MakeRtAudio(RtAudio::Api api) {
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
  std::vector<unsigned> rates;
  unsigned preferredRate = 0;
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
    inputs.list.push_back({i, info.name, info.sampleRates, info.preferredSampleRate});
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

std::optional<Inputs> ListFor(RtAudio::Api api) {
  std::unique_ptr<RtAudio> rt = MakeRtAudio(api);
  if (rt == nullptr) return std::nullopt;
  return TryListInputs(*rt);
}

// The requested rate where the device has it; else its preferred rate when that keeps the
// whole band, else the nearest rate above, else the highest it has. 0 asks for the device's own.
unsigned ChooseRate(const Input& input, unsigned wanted) {
  std::vector<unsigned> rates = input.rates;
  std::sort(rates.begin(), rates.end());
  auto has = [&rates](unsigned rate) {
    return std::binary_search(rates.begin(), rates.end(), rate);
  };
  if (wanted == 0) {
    // The device's own rate: its preferred one, else the usual studio rate where it has it.
    if (input.preferredRate != 0) return input.preferredRate;
    if (rates.empty() || has(kOwnRateFallback)) return kOwnRateFallback;
    return rates.back();
  }
  if (rates.empty()) return input.preferredRate != 0 ? input.preferredRate : wanted;
  if (has(wanted)) return wanted;
  if (input.preferredRate >= wanted && has(input.preferredRate)) return input.preferredRate;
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

// RtAudio's error callback carries no user data: the open streams are known process-wide.
ErrorRoutes& Routes() {
  static ErrorRoutes routes;
  return routes;
}

void OnError(RtAudioError::Type type, const std::string& text) {
  Routes().Report(type, text.c_str());
}

class RtAudioSource : public StreamWaveIn::Source {
 public:
  explicit RtAudioSource(std::unique_ptr<RtAudio> rt)
      : rt_(std::move(rt)), route_(std::make_shared<StreamRoute>()) {}
  ~RtAudioSource() override { Close(false); }

  MmResult Open(const Input& device, unsigned wantedRate, const std::string& clientName) {
    registered_ = Routes().Add(route_.get());
    device_ = device;
    wantedRate_ = wantedRate;
    clientName_ = clientName;
    return OpenStream();
  }

  double Rate() const override { return rate_; }
  std::chrono::milliseconds StallLimit() const override { return kStallLimit; }

  MmResult Start(CaptureSink& sink) override {
    route_->sink.store(&sink, std::memory_order_seq_cst);
    return StartStream();
  }
  void Close(bool) override {
    if (rt_ == nullptr) return;
    Detach();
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

 private:
  // Marks a call of ours into RtAudio: errors it reports on this thread meanwhile are the
  // call's outcome, which the call checks itself, not a runtime failure.
  class InCall {
   public:
    explicit InCall(RtAudioSource& source) : source_(source) {
      source_.route_->callerThread.store(pthread_self(), std::memory_order_release);
    }
    ~InCall() { source_.route_->callerThread.store(pthread_t{}, std::memory_order_release); }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

   private:
    RtAudioSource& source_;
  };

  // The audio callback: the real-time rule of devices/capture/spsc_ring.h applies.
  static int OnAudio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus status,
                     void* user) {
    auto* route = static_cast<StreamRoute*>(user);
    route->audioThread.store(pthread_self(), std::memory_order_relaxed);
    WithSink(*route, [&](CaptureSink& sink) {
      if ((status & RTAUDIO_INPUT_OVERFLOW) != 0) sink.CountOverflow();
      if (input != nullptr) sink.Push(static_cast<const float*>(input), frames);
    });
    return 0;
  }

  MmResult OpenStream() {
    MmResult result = MMSYSERR_NOERROR;
    InCall call(*this);
    try {
      rate_ = ChooseRate(device_, wantedRate_);
      RtAudio::StreamParameters input;
      input.deviceId = device_.index;
      input.nChannels = 1;
      input.firstChannel = 0;
      RtAudio::StreamOptions options;
      options.numberOfBuffers = kPeriods;
      options.streamName = clientName_;
      unsigned frames = kPeriodFrames;
      rt_->openStream(nullptr, &input, RTAUDIO_FLOAT32, rate_, &frames, &RtAudioSource::OnAudio,
                      route_.get(), &options, &OnError);
      if (!rt_->isStreamOpen()) result = MMSYSERR_ALLOCATED;
      if (result == MMSYSERR_NOERROR) rate_ = rt_->getStreamSampleRate();
    } catch (const RtAudioError& e) {
      result = ToMmResult(e.getType());
    } catch (...) {
      result = MMSYSERR_ERROR;
    }
    return result;
  }

  MmResult StartStream() {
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
    return result;
  }

  // From here on nothing reaches the sink, which goes away with the device. A callback that
  // took it before is waited for: it only copies into the ring.
  void Detach() {
    route_->sink.store(nullptr, std::memory_order_seq_cst);
    while (route_->users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }

  void Unregister() {
    if (registered_) Routes().Remove(route_.get());
    registered_ = false;
  }

  std::unique_ptr<RtAudio> rt_;
  std::shared_ptr<StreamRoute> route_;
  Input device_{};
  unsigned wantedRate_ = 0;
  std::string clientName_;
  double rate_ = 0;
  bool registered_ = false;
};

}  // namespace

RtAudioWaveInDriver::RtAudioWaveInDriver(RtAudio::Api api, std::string clientName)
    : api_(api), clientName_(std::move(clientName)) {}

RtAudioWaveInDriver::~RtAudioWaveInDriver() {
  CloseAll();
}

unsigned RtAudioWaveInDriver::GetNumDevs() {
  std::optional<Inputs> inputs = ListFor(api_);
  if (!inputs || inputs->list.empty()) return 0;
  return static_cast<unsigned>(inputs->list.size() + 1);
}

std::string RtAudioWaveInDriver::DeviceName(unsigned deviceId) {
  std::optional<Inputs> inputs = ListFor(api_);
  if (!inputs) return {};
  std::optional<Input> input = Resolve(*inputs, deviceId);
  if (!input) return {};
  return deviceId == 0 ? "Default input (" + input->name + ")" : input->name;
}

MmResult RtAudioWaveInDriver::OpenSource(unsigned deviceId, const WaveFormatEx& format,
                                         std::unique_ptr<Source>* source) {
  std::optional<Inputs> inputs = ListFor(api_);
  if (!inputs || inputs->list.empty()) return MMSYSERR_NODRIVER;
  std::optional<Input> input = Resolve(*inputs, deviceId);
  if (!input) return MMSYSERR_BADDEVICEID;
  std::unique_ptr<RtAudio> rt = MakeRtAudio(api_);
  if (rt == nullptr) return MMSYSERR_NODRIVER;
  auto opened = std::make_unique<RtAudioSource>(std::move(rt));
  const MmResult result = opened->Open(*input, format.nSamplesPerSec, clientName_);
  if (result != MMSYSERR_NOERROR) return result;  // the source's destructor gives it all back
  *source = std::move(opened);
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
