#include "devices/audio/file_wave_in.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "devices/audio/input_rates.h"
#include "devices/audio/mixdown.h"

namespace kelvane {

namespace {

// Frames per period: 10 ms, like a sound card's callback, and at most 512. A period is handed
// over at once and the capture converts it at once, so a period longer than a block (at
// 8000 Hz, 512 frames are 64 ms against the 48.7 ms of the dialog's first block) completes
// two blocks back to back, and the analysis, which takes the latest, loses the first.
constexpr sf_count_t kLongestPeriod = 512;

sf_count_t PeriodFrames(int rate) {
  return std::clamp<sf_count_t>(rate / 100, 1, kLongestPeriod);
}

class FileSource : public StreamWaveIn::Source {
 public:
  FileSource(SNDFILE* file, const SF_INFO& info, bool realTime)
      : file_(file), info_(info), realTime_(realTime) {}
  ~FileSource() override { Close(false); }

  double Rate() const override { return info_.samplerate; }

  MmResult Start(CaptureSink& sink) override {
    sink_ = &sink;
    try {
      producer_ = std::thread([this] { Produce(); });
    } catch (const std::system_error&) {
      return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
  }

  void Close(bool) override {
    stop_.store(true, std::memory_order_release);
    if (sink_ != nullptr) sink_->WakeProducer();
    if (producer_.joinable()) producer_.join();
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
  }

 private:
  bool Stopping() const { return stop_.load(std::memory_order_acquire); }

  // Sleeps until `deadline`; a close cuts it short.
  void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    for (auto now = std::chrono::steady_clock::now(); now < deadline && !Stopping();
         now = std::chrono::steady_clock::now()) {
      const uint32_t seen = sink_->ConsumerSeq();
      if (Stopping()) return;
      sink_->WaitForConsumer(seen, deadline - now);
    }
  }

  // Without a clock to keep, the producer waits for room instead, so nothing is dropped.
  void WaitForRoom(std::size_t count) {
    while (!Stopping() && sink_->Space() < count) {
      const uint32_t seen = sink_->ConsumerSeq();
      if (Stopping() || sink_->Space() >= count) return;
      sink_->WaitForConsumer(seen, std::chrono::nanoseconds::zero());
    }
  }

  void Produce() {
    const int channels = info_.channels;
    const sf_count_t period = PeriodFrames(info_.samplerate);
    std::vector<float> frames(static_cast<std::size_t>(period * channels));
    std::vector<float> mono(static_cast<std::size_t>(period));
    const auto start = std::chrono::steady_clock::now();
    uint64_t delivered = 0;
    while (!Stopping()) {
      const sf_count_t got = sf_readf_float(file_, frames.data(), period);
      if (got <= 0) {
        sink_->MarkEnd();
        return;
      }
      const auto count = static_cast<std::size_t>(got);
      MixToMono(frames.data(), count, channels, mono.data());
      if (realTime_) {
        // A period is handed over once it would have been recorded.
        const std::chrono::duration<double> due(static_cast<double>(delivered + count) /
                                                info_.samplerate);
        SleepUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
      } else {
        WaitForRoom(count);
      }
      if (Stopping()) return;
      sink_->Push(mono.data(), count);
      delivered += count;
    }
  }

  SNDFILE* file_;
  const SF_INFO info_;
  const bool realTime_;
  CaptureSink* sink_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread producer_;
};

std::optional<std::string> Unreadable(const SF_INFO& info) {
  if (info.channels < 1) return std::string("no audio channels in the file");
  return CheckInputRate(info.samplerate);
}

// A file that can be opened again from its start.
bool Reopenable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileWaveInDriver::FileWaveInDriver(std::string path, bool realTime)
    : path_(std::move(path)), realTime_(realTime) {}

FileWaveInDriver::~FileWaveInDriver() {
  CloseAll();
  if (held_ != nullptr) sf_close(held_);
}

bool FileWaveInDriver::Take(SNDFILE** file, SF_INFO* info) {
  if (held_ != nullptr) {
    *file = std::exchange(held_, nullptr);
    *info = heldInfo_;
  } else {
    *info = SF_INFO{};
    *file = sf_open(path_.c_str(), SFM_READ, info);
    if (*file == nullptr) {
      refusal_ = sf_strerror(nullptr);
      return false;
    }
  }
  const std::optional<std::string> unreadable = Unreadable(*info);
  refusal_ = unreadable.value_or("");
  if (!unreadable) return true;
  sf_close(*file);
  *file = nullptr;
  return false;
}

unsigned FileWaveInDriver::GetNumDevs() {
  if (held_ != nullptr) return 1;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  if (!Take(&file, &info)) return 0;
  if (Reopenable(path_)) {
    sf_close(file);
  } else {
    held_ = file;
    heldInfo_ = info;
  }
  return 1;
}

std::string FileWaveInDriver::DeviceName(unsigned deviceId) {
  return deviceId == 0 ? path_ : std::string();
}

MmResult FileWaveInDriver::OpenSource(unsigned, const WaveFormatEx&,
                                      std::unique_ptr<Source>* source) {
  SF_INFO info{};
  SNDFILE* file = nullptr;
  if (!Take(&file, &info)) return MMSYSERR_NODRIVER;
  try {
    *source = std::make_unique<FileSource>(file, info, realTime_);
  } catch (const std::bad_alloc&) {
    sf_close(file);
    return MMSYSERR_NOMEM;
  }
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
