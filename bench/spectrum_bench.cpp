// Cost of the note spectrum per block (FFT and MagnFFT) on each instruction-set path, at the
// dialog's first values (44 bins, 2048 samples) and at the largest choice (176 bins, 8194
// samples), and the cost of building the largest note table both ways.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/note_table.h"
#include "analysis/classic/spectrum.h"
#include "tests/support/null_message_sink.h"

namespace kelvane {
namespace {

// The machines these run on are often shared; with repetitions the fastest run is the one least
// disturbed by others.
double Fastest(const std::vector<double>& runs) {
  return *std::min_element(runs.begin(), runs.end());
}

constexpr FFTPath kPaths[] = {FFTPath::kReference, FFTPath::kSse2, FFTPath::kAvx2};

// args: path index, sub-steps (0: 44 bins, 3: 176 bins), sample count.
void BM_SpectrumBlock(benchmark::State& state) {
  const FFTPath path = kPaths[state.range(0)];
  if (!FFTPathAvailable(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  ClassicParams params;
  params.Semitones = static_cast<int32_t>(state.range(1));
  testing::NullMessageSink sender;
  ClassicPaths paths = BestClassicPaths();
  paths.fft = path;
  ClassicAnalyser a(params, sender, paths);
  const auto n = static_cast<int32_t>(state.range(2));
  NoteTableBuf* table = a.MakeNoteTable(n);
  float* samples = AllocSamples();
  float* sums = AllocSpecBuf();
  uint16_t* magnitudes = AllocMagnitudes();
  if (table == nullptr || samples == nullptr || sums == nullptr || magnitudes == nullptr) {
    state.SkipWithError("out of memory");
  } else {
    std::vector<uint8_t> block(2 * static_cast<std::size_t>(n));
    std::mt19937 random(1);
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    ConvertSamples(block.data(), n, 32768, samples);
    for (auto _ : state) {
      a.FFT(samples, table, n);
      a.MagnFFT(a.SpecBuf, magnitudes);
      benchmark::DoNotOptimize(magnitudes);
      benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(FFTPathName(path)) + ", " + std::to_string(a.BinCount) + " bins");
  }
  FreeNoteTable(table);
  FreeSamples(samples);
  FreeSpecBuf(sums);
  FreeMagnitudes(magnitudes);
}
BENCHMARK(BM_SpectrumBlock)
    ->ArgNames({"path", "substeps", "n"})
    ->ArgsProduct({{0, 1, 2}, {0}, {2048}})
    ->ArgsProduct({{0, 1, 2}, {3}, {8194}})
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMicrosecond);

// arg: 0 for libm value by value, 1 for the checked vector shortcut.
void BM_MakeNoteTable(benchmark::State& state) {
  const SinCosPath path = state.range(0) == 0 ? SinCosPath::kLibm : SinCosPath::kVector;
  if (!SinCosPathAvailable(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  ClassicParams params;
  params.Semitones = 3;
  testing::NullMessageSink sender;
  ClassicPaths paths = BestClassicPaths();
  paths.sinCos = path;
  ClassicAnalyser a(params, sender, paths);
  for (auto _ : state) {
    NoteTableBuf* table = a.MakeNoteTable(kMaxSamples);
    benchmark::DoNotOptimize(table);
    FreeNoteTable(table);
  }
  state.SetLabel(std::string(path == SinCosPath::kLibm ? "libm, " : "vector, ") +
                 std::to_string(a.BinCount) + " bins x " + std::to_string(kMaxSamples));
}
BENCHMARK(BM_MakeNoteTable)
    ->ArgName("vector")
    ->Arg(0)
    ->Arg(1)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane
