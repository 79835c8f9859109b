// The offline converter end to end on a ten-minute recording at the dialog's first values
// (42050 Hz, 2048 samples, 8 bits): reading, resampling, analysing and writing both outputs.
// The counter x_real_time is seconds of audio per second of CPU time; the goal is 1000.
// One recording is at the analysis rate, one at 44.1 kHz and so resampled on the way.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/convert/offline_convert.h"
#include "app/demo/pluck_synth.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 600;

// The recordings live for the whole run and go with it.
class Recordings {
 public:
  Recordings()
      : folder_(fs::temp_directory_path() / ("kelvane-convert-bench-" + std::to_string(getpid()))) {
    fs::create_directories(folder_);
  }
  ~Recordings() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The demo piece over and over for ten minutes, as a 16-bit mono WAV.
  std::string At(int rate) {
    auto it = paths_.find(rate);
    if (it != paths_.end()) return it->second;
    const std::string path = (folder_ / ("take-" + std::to_string(rate) + ".wav")).string();
    const std::vector<float> piece = RenderPlucks(DemoPiece(), rate);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return {};
    auto left = static_cast<sf_count_t>(kSeconds * rate);
    while (left > 0) {
      const sf_count_t n = std::min<sf_count_t>(left, static_cast<sf_count_t>(piece.size()));
      sf_writef_float(file, piece.data(), n);
      left -= n;
    }
    sf_close(file);
    paths_[rate] = path;
    return path;
  }
  std::string Output(const char* name) const { return (folder_ / name).string(); }

 private:
  fs::path folder_;
  std::map<int, std::string> paths_;
};

Recordings& TheRecordings() {
  static Recordings recordings;
  return recordings;
}

// args: the recording's rate.
void BM_ConvertTenMinutes(benchmark::State& state) {
  Options options;
  options.positional = {TheRecordings().At(static_cast<int>(state.range(0))),
                        TheRecordings().Output("take.mid")};
  options.eventsPath = TheRecordings().Output("take.txt");
  std::ostringstream err;
  for (auto _ : state) {
    if (RunConvert(options, err, false) != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
  }
  state.counters["x_real_time"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertTenMinutes)->Arg(42050)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane
