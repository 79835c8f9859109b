/*
 * Offers the audio output ports of a JACK server as wave inputs and captures from the chosen one.
 * Opening a device registers an input port of our own on a shared connection; Start then attaches
 * the source as a processor and connects the two ports, after which Process pushes the samples of
 * each period from the port's buffer into the sink. Device 0 stands for a default port and the
 * others follow the port list shifted by one. The list is fetched again on each call, so an id
 * holds only while the ports stay the same.
 */
#include "devices/audio/jack_wave_in.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

namespace kelvane {

namespace {

constexpr const char* kJackGone = "The JACK server shut down.";
// A started client that has not been called for this long is taken as gone.
constexpr std::chrono::milliseconds kStallLimit{2000};
// Further captures open at once (a dialog's test beside a run) get numbered ports.
constexpr int kPortTries = 4;

class JackSource : public StreamWaveIn::Source, public JackProcessor {
 public:
  JackSource(std::shared_ptr<JackLink> link, std::shared_ptr<JackLink::Connection> connection,
             std::string from)
      : link_(std::move(link)), connection_(std::move(connection)), from_(std::move(from)) {}
  ~JackSource() override { Close(false); }

  // Tries the plain port name first, then the suffixes _2 to _4, and moves on whenever
  // registration fails. If the rate turns out to be zero, the port is already registered and Close
  // gives it back.
  MmResult Open() {
    jack_client_t* client = connection_->Client();
    for (int i = 1; i <= kPortTries && port_ == nullptr; ++i) {
      const std::string name =
          i == 1 ? JackWaveInDriver::kPortName
                 : std::string(JackWaveInDriver::kPortName) + "_" + std::to_string(i);
      port_ = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    if (port_ == nullptr) return MMSYSERR_ALLOCATED;
    rate_ = jack_get_sample_rate(client);
    return rate_ > 0 ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
  }

  double Rate() const override { return rate_; }
  std::chrono::milliseconds StallLimit() const override { return kStallLimit; }

  MmResult Start(CaptureSink& sink) override {
    // Late cycles from before this capture are not to count as its overflows.
    xrunsSeen_ = connection_->Xruns();
    // The sink has to be in place before Attach, because Process and ServerGone use it without a
    // null check.
    sink_.store(&sink, std::memory_order_release);
    if (!connection_->Attach(this)) return MMSYSERR_NODRIVER;
    attached_ = true;
    const int connected = jack_connect(connection_->Client(), from_.c_str(), jack_port_name(port_));
    // The port went away between the listing and now.
    return connected == 0 || connected == EEXIST ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
  }

  // A cleared port_ marks the source as closed, so the destructor's call after an explicit Close
  // does nothing. Detaching comes before the port is given up, since Process reads port_.
  void Close(bool lost) override {
    if (port_ == nullptr) return;
    // A server that stopped calling us may be hung: nothing more is asked of it for this
    // capture, and the port stays registered.
    if (attached_) connection_->Detach(this, !lost);
    attached_ = false;
    if (connection_->Gone()) {
      link_->ServerGone();
    } else if (!lost) {
      jack_port_unregister(connection_->Client(), port_);
    }
    port_ = nullptr;
  }

  // The real-time rule of devices/capture/spsc_ring.h applies.
  void Process(jack_nframes_t frames) override {
    CaptureSink* sink = sink_.load(std::memory_order_acquire);
    const uint64_t xruns = connection_->Xruns();
    // Several late cycles between two calls count as one overflow: a step from 3 to 5 adds one.
    if (xruns != xrunsSeen_) {
      xrunsSeen_ = xruns;
      sink->CountOverflow();
    }
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(port_, frames));
    if (samples != nullptr) sink->Push(samples, frames);
  }

  void ServerGone() override { sink_.load(std::memory_order_acquire)->Lost(kJackGone); }

 private:
  // Shared ownership keeps the link and the connection alive for as long as this source exists.
  const std::shared_ptr<JackLink> link_;
  const std::shared_ptr<JackLink::Connection> connection_;
  const std::string from_;
  jack_port_t* port_ = nullptr;
  double rate_ = 0;
  bool attached_ = false;
  std::atomic<CaptureSink*> sink_{nullptr};
  uint64_t xrunsSeen_ = 0;  // the process thread's once started
};

}  // namespace

JackWaveInDriver::JackWaveInDriver(std::shared_ptr<JackLink> link)
    : link_(link != nullptr ? std::move(link) : std::make_shared<JackLink>()) {}

JackWaveInDriver::~JackWaveInDriver() {
  CloseAll();
}

JackWaveInDriver::Inputs JackWaveInDriver::List() {
  Inputs inputs;
  inputs.ports = link_->Ports(nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  const std::vector<std::string> physical =
      link_->Ports(nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical);
  // Finds the first physical port's place in the full list; without a physical port, defaultEntry
  // keeps its initial value.
  for (std::size_t i = 0; !physical.empty() && i < inputs.ports.size(); ++i) {
    if (inputs.ports[i] == physical.front()) {
      inputs.defaultEntry = i;
      break;
    }
  }
  return inputs;
}

unsigned JackWaveInDriver::GetNumDevs() {
  const Inputs inputs = List();
  // The extra entry is the default input: three ports give four devices, ids 0 to 3.
  return inputs.ports.empty() ? 0 : static_cast<unsigned>(inputs.ports.size() + 1);
}

std::string JackWaveInDriver::DeviceName(unsigned deviceId) {
  const Inputs inputs = List();
  if (inputs.ports.empty()) return {};
  if (deviceId == 0) return "Default input (" + inputs.ports[inputs.defaultEntry] + ")";
  return deviceId - 1 < inputs.ports.size() ? inputs.ports[deviceId - 1] : std::string();
}

MmResult JackWaveInDriver::OpenSource(unsigned deviceId, const WaveFormatEx&,
                                      std::unique_ptr<Source>* source) {
  const Inputs inputs = List();
  if (inputs.ports.empty()) return MMSYSERR_NODRIVER;
  // An id equal to the port count is valid, as it names the last port.
  if (deviceId > inputs.ports.size()) return MMSYSERR_BADDEVICEID;
  const std::string& from =
      deviceId == 0 ? inputs.ports[inputs.defaultEntry] : inputs.ports[deviceId - 1];
  std::shared_ptr<JackLink::Connection> connection = link_->Connect();
  if (connection == nullptr) return MMSYSERR_NODRIVER;
  auto opened = std::make_unique<JackSource>(link_, std::move(connection), from);
  const MmResult result = opened->Open();
  // Returning here destroys the source, whose Close unregisters any port it made; the caller's
  // pointer stays untouched.
  if (result != MMSYSERR_NOERROR) return result;
  *source = std::move(opened);
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
