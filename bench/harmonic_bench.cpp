// Cost of the harmonic analysis on a guitar-like recording, without and with its note detector:
// CPU seconds per second of audio (the goal is under 3 % of one core at 48 kHz with the
// detector) and the slowest hop against the hop's own duration (under a quarter of it, to keep
// up live).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <time.h>

#include "analysis/harmonic/harmonic_analyser.h"
#include "tests/support/plucked_strings.h"

namespace kelvane {
namespace {

// The machines these run on are shared: this thread's own CPU time leaves out the time others
// took the core away.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

class NullSink : public NoteEventSink {
 public:
  void OnNoteEvent(const NoteEvent&) override { ++events; }
  int events = 0;
};

// Ten seconds of strummed six-note chords and single notes in between, played on the tests'
// plucked strings, so that the analyser tracks several notes most of the time.
std::vector<float> GuitarLike(double rate) {
  const double chords[][6] = {{40, 47, 52, 56, 59, 64},
                              {45, 52, 57, 61, 64, 69},
                              {43, 47, 50, 55, 59, 67},
                              {38, 45, 50, 54, 57, 62}};
  std::vector<testing::Pluck> plucks;
  for (int bar = 0; bar < 5; ++bar) {
    const double start = 2.0 * bar;
    for (int s = 0; s < 6; ++s) plucks.push_back({chords[bar % 4][s], start + 0.01 * s, 1.0, 0.08});
    for (int n = 0; n < 4; ++n) plucks.push_back({64.0 + 3 * n, start + 1.0 + 0.25 * n, 0.25, 0.2});
  }
  // Those strings are plucked nearer the bridge than the plain harmonic series this recording
  // was first made of; 3 dB brings it back to the power the earlier figures were taken at.
  constexpr double kGainDb = 3;
  return testing::RenderPlucks(plucks, rate, 10, kGainDb);
}

void Measure(benchmark::State& state, bool noteDetector) {
  const double rate = static_cast<double>(state.range(0));
  const std::vector<float> signal = GuitarLike(rate);
  HarmonicSettings settings;
  settings.sampleRate = rate;
  settings.noteDetector = noteDetector;
  double worstHop = 0;
  double busy = 0;
  double hopSeconds = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    HarmonicAnalyser analyser(settings);
    NullSink sink;
    const std::size_t hop = analyser.HopSize();
    hopSeconds = static_cast<double>(hop) / rate;
    for (std::size_t at = 0; at < signal.size(); at += hop) {
      const double begin = ThreadSeconds();
      analyser.Feed(signal.data() + at, std::min(hop, signal.size() - at), sink);
      const double spent = ThreadSeconds() - begin;
      busy += spent;
      worstHop = std::max(worstHop, spent);
    }
    analyser.Finish(sink);
    benchmark::DoNotOptimize(sink.events);
    ++runs;
  }
  const double audio = static_cast<double>(signal.size()) / rate * static_cast<double>(runs);
  state.counters["cpu_percent"] = 100 * busy / audio;
  state.counters["worst_hop_us"] = 1e6 * worstHop;
  state.counters["worst_hop_share"] = worstHop / hopSeconds;
  state.counters["hop_us"] = 1e6 * hopSeconds;
}

// arg: sample rate.
void BM_HarmonicAnalysis(benchmark::State& state) {
  Measure(state, false);
}
BENCHMARK(BM_HarmonicAnalysis)
    ->Arg(22050)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Arg(192000)
    ->Unit(benchmark::kMillisecond);

void BM_HarmonicAnalysisWithDetector(benchmark::State& state) {
  Measure(state, true);
}
BENCHMARK(BM_HarmonicAnalysisWithDetector)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane
