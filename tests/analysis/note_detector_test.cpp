// The note detector against the Python model it was trained as: the same features and the same
// probabilities for a signal both make by one formula (tests/analysis/data, written by
// training/export.py), at two sample rates, so a change on either side that parts them fails.
#include "analysis/harmonic/detector/note_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/harmonic/detector/detector_weights.h"
#include "analysis/harmonic/harmonic_analyser.h"

namespace kelvane {
namespace {

// training/export.py: fixture_signal.
std::vector<float> FixtureSignal(int rate) {
  // The sum is built in double and rounded to float only once, at the end, so that both sides lose
  // precision at the same place.
  const int n = static_cast<int>(0.6 * rate);
  std::vector<double> x(n, 0.0);
  const std::pair<double, int> notes[] = {
      {0.05, 45}, {0.20, 52}, {0.21, 57}, {0.22, 64}, {0.40, 76}};
  for (const auto& [on, midi] : notes) {
    // MIDI note to hertz with A4 = 69 = 440 Hz: note 45 lies 24 semitones lower, so 440 / 4 = 110
    // Hz.
    const double f = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    for (int i = 0; i < n; ++i) {
      const double u = static_cast<double>(i) / rate - on;
      if (u < 0) continue;
      double s = 0;
      for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * f * h * u) / h;
      x[i] += 0.3 * std::exp(-u / 0.4) * s;
    }
  }
  std::vector<float> out(n);
  // The noise must repeat bit for bit, so it comes from a fixed seed and 32-bit arithmetic that
  // wraps. The top 24 bits give a value in [0, 1), shifted and scaled to at most 0.0005 either
  // way. The first state is 1015568748, which adds about -0.00026.
  uint32_t state = 1;
  for (int i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<float>(x[i] + 1e-3 * ((state >> 8) / 16777216.0 - 0.5));
  }
  return out;
}

// What the fixture holds for one sample rate, keyed by hop index. An output row is the onset
// values followed by the sounding values.
struct Expected {
  std::map<int, std::vector<float>> features;
  std::map<int, std::vector<float>> outputs;
};

// A "rate" line opens a section and the lines after it fill that section. A file that can't be
// opened gives an empty map, which the size check in the test reports.
std::map<int, Expected> ReadFixture() {
  std::ifstream in(KELVANE_SOURCE_DIR "/tests/analysis/data/note_detector_fixture.txt");
  std::map<int, Expected> byRate;
  Expected* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind;
    int number = 0;
    words >> kind >> number;
    if (kind == "rate") {
      // Pointers to std::map elements stay valid when more are inserted, so this one holds until
      // the next "rate" line.
      current = &byRate[number];
      continue;
    }
    std::vector<float> values;
    for (float v; words >> v;) values.push_back(v);
    if (current == nullptr) continue;
    (kind == "feature" ? current->features : current->outputs)[number] = values;
  }
  return byRate;
}

TEST(NoteDetector, MatchesThePythonModel) {
  const std::map<int, Expected> fixture = ReadFixture();
  ASSERT_EQ(fixture.size(), 2u) << "fixture missing or incomplete";
  for (const auto& [rate, expected] : fixture) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    // The hop keeps its length in time: 256 samples at 44100 Hz, and at 48000 Hz 278.6, rounded to
    // 279.
    const std::size_t hop = static_cast<std::size_t>(std::lround(256.0 / 44100 * rate));
    NoteDetector detector(rate, hop);
    // Starts as zeros, so the first windows see silence before the signal.
    std::vector<float> ring(detector.WindowLength(), 0.0f);
    const std::vector<float> signal = FixtureSignal(rate);
    std::size_t newest = 0;
    int compared = 0;
    for (std::size_t i = 0, h = 0; i + hop <= signal.size(); i += hop, ++h) {
      for (std::size_t j = 0; j < hop; ++j) {
        // Step first, then write, so that after the loop newest is the index of the last sample
        // written, as Analyse is given it below.
        if (++newest == ring.size()) newest = 0;
        ring[newest] = signal[i + j];
      }
      detector.Analyse(ring.data(), ring.size(), newest);
      const int key = static_cast<int>(h);
      if (auto f = expected.features.find(key); f != expected.features.end()) {
        ASSERT_EQ(f->second.size(), 2u * kDetectorGridBins);
        for (int k = 0; k < 2 * kDetectorGridBins; ++k) {
          ASSERT_NEAR(detector.Features()[k], f->second[k], 2e-3) << "hop " << h << " bin " << k;
        }
        ++compared;
      }
      if (auto o = expected.outputs.find(key); o != expected.outputs.end()) {
        ASSERT_EQ(o->second.size(), 2u * kHarmonicNoteCount);
        for (int p = 0; p < kHarmonicNoteCount; ++p) {
          EXPECT_NEAR(detector.Onset()[p], o->second[p], 3e-3) << "hop " << h << " onset " << p;
          EXPECT_NEAR(detector.Sounding()[p], o->second[kHarmonicNoteCount + p], 3e-3)
              << "hop " << h << " sounding " << p;
        }
        ++compared;
      }
    }
    // Without this count, a fixture row for a hop the signal never reaches would go uncompared
    // unnoticed.
    EXPECT_EQ(compared, static_cast<int>(expected.features.size() + expected.outputs.size()));
  }
}

// The compiled weights are the ones export.py hashed: a hand edit or a cut-off file shows here.
TEST(NoteDetector, WeightsMatchTheirHash) {
  using namespace detector_weights;
  // 64-bit FNV-1a over the raw bytes of the floats, in the machine's byte order. Each step depends
  // on the hash so far, so the arrays must be added in the same order as when kHash was made.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto add = [&hash](const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char bytes[4];
      std::memcpy(bytes, &values[i], 4);
      for (unsigned char b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    }
  };
  add(kInputWeights, std::size(kInputWeights));
  add(kInputBias, std::size(kInputBias));
  const float* weights[] = {kTemporalWeights0, kTemporalWeights1, kTemporalWeights2,
                            kTemporalWeights3};
  const float* biases[] = {kTemporalBias0, kTemporalBias1, kTemporalBias2, kTemporalBias3};
  for (int l = 0; l < kLayers; ++l) {
    // These are plain pointers, so std::size can't give the lengths and they are spelled out from
    // kChannels.
    add(weights[l], kChannels * 3 * kChannels);
    add(biases[l], kChannels);
  }
  add(kHeadWeights, std::size(kHeadWeights));
  add(kHeadBias, std::size(kHeadBias));
  add(kPitchBias, std::size(kPitchBias));
  EXPECT_EQ(hash, kHash);
}

}  // namespace
}  // namespace kelvane
