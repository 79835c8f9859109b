// The harmonic analysis over the dev set of rendered guitar pieces, scored by the evaluation
// script: guards the accuracy reached against regressions. Skipped where the set or the
// scorer's Python packages are missing.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/harmonic/harmonic_analyser.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// What the analysis reached on the dev set, without and with the note detector; a change that
// loses more than the margin fails.
struct Reached {
  const char* name;
  bool noteDetector;
  double f1;
  double falsePerSecond;
};
constexpr Reached kReached[] = {{"search alone", false, 0.814, 0.39},
                                {"with the note detector", true, 0.861, 0.36}};
constexpr double kF1Margin = 0.02;
constexpr double kFalsePerSecondMargin = 0.05;

// The largest change of a piece's F1 at 150 ms over 8 shifts of its audio by 32 samples, for
// the strum and the arpeggio, and the margin a change may lose.
constexpr double kReachedSpread = 0.09;
constexpr double kSpreadMargin = 0.02;

// Writes the notes with their times moved back by `shiftSeconds`.
class CsvWriter : public NoteEventSink {
 public:
  explicit CsvWriter(double shiftSeconds = 0) : shift_(shiftSeconds) {}
  void OnNoteEvent(const NoteEvent& e) override {
    if (e.kind == NoteEventKind::kOn) {
      open_[e.voice] = e;
    } else if (e.kind == NoteEventKind::kOff) {
      const NoteEvent& on = open_[e.voice];
      text << on.seconds - shift_ << ',' << e.seconds - shift_ << ',' << int{on.note} << ','
           << int{on.velocity} << '\n';
    }
  }
  std::ostringstream text;

 private:
  double shift_;
  std::map<int, NoteEvent> open_;
};

// `shift`: samples of silence put before the recording.
bool AnalysePiece(const fs::path& wav, const fs::path& csv, bool noteDetector,
                  std::size_t shift = 0) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) return false;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames) + shift, 0.0f);
  for (std::size_t i = 0; i + shift < mono.size(); ++i) mono[i + shift] = frames[i * info.channels];

  HarmonicSettings settings;
  settings.sampleRate = info.samplerate;
  settings.noteDetector = noteDetector;
  HarmonicAnalyser analyser(settings);
  CsvWriter writer(static_cast<double>(shift) / info.samplerate);
  writer.text.precision(9);
  writer.text << "onset_s,offset_s,midi_pitch,velocity\n";
  // Blocks as a sound card hands them over.
  for (std::size_t at = 0; at < mono.size(); at += 480) {
    analyser.Feed(mono.data() + at, std::min<std::size_t>(480, mono.size() - at), writer);
  }
  analyser.Finish(writer);
  std::ofstream(csv) << writer.text.str();
  return true;
}

// The last value of `key` in the scorer's JSON: the overall figures come after the per-piece
// and per-kind ones.
double LastNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.rfind("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

fs::path EvalFolder() {
  const char* fromEnvironment = std::getenv("KELVANE_EVAL_SET");
  return fromEnvironment ? fs::path(fromEnvironment)
                         : fs::path(KELVANE_SOURCE_DIR) / "../shared/eval";
}

// Empty when the set and the scorer are there, else why not.
std::string MissingEval(const fs::path& eval) {
  if (!fs::exists(eval / "score.py") || !fs::exists(eval / "dev" / "manifest.json")) {
    return "no evaluation set at " + eval.string();
  }
  if (std::system("/usr/bin/python3 -c 'import mir_eval, numpy' >/dev/null 2>&1") != 0) {
    return "/usr/bin/python3 with mir_eval is missing";
  }
  return "";
}

TEST(HarmonicEval, DevSetKeepsItsAccuracy) {
  const fs::path eval = EvalFolder();
  const fs::path dev = eval / "dev";
  if (const std::string missing = MissingEval(eval); !missing.empty()) GTEST_SKIP() << missing;
  for (const Reached& reached : kReached) {
    SCOPED_TRACE(reached.name);
    std::string pattern = (fs::temp_directory_path() / "kelvane_harmonic_eval_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path out(pattern);
    int pieces = 0;
    for (const auto& entry : fs::directory_iterator(dev)) {
      if (entry.path().extension() != ".wav") continue;
      ASSERT_TRUE(AnalysePiece(entry.path(), out / (entry.path().stem().string() + ".csv"),
                               reached.noteDetector))
          << entry.path();
      ++pieces;
    }
    const fs::path json = out / "score.json";
    const std::string command = "/usr/bin/python3 '" + (eval / "score.py").string() + "' '" +
                                dev.string() + "' '" + out.string() + "' --json '" + json.string() +
                                "'";
    const int status = std::system(command.c_str());
    std::ostringstream text;
    text << std::ifstream(json).rdbuf();
    fs::remove_all(out);
    ASSERT_EQ(status, 0) << command;
    ASSERT_GT(pieces, 0);

    const double f1 = LastNumber(text.str(), "f150");
    const double falsePerSecond = LastNumber(text.str(), "false_per_s");
    std::printf("dev set, %s: F1 (150 ms) %.3f, false notes %.2f/s\n", reached.name, f1,
                falsePerSecond);
    EXPECT_GE(f1, reached.f1 - kF1Margin);
    EXPECT_LE(falsePerSecond, std::max(reached.falsePerSecond, 0.5) + kFalsePerSecondMargin);
    if (f1 > reached.f1 + 2 * kF1Margin) {
      std::printf("[ WARNING  ] F1 %.3f is well above the %.3f this test guards; raise it\n", f1,
                  reached.f1);
    }
  }
}

// The same chords wherever the hops fall: one strum and one arpeggio, each shifted by 0..224
// samples, must keep their F1 within the spread reached with the note detector.
TEST(HarmonicEval, ChordsDoNotHangOnWhereTheHopsFall) {
  const fs::path eval = EvalFolder();
  if (const std::string missing = MissingEval(eval); !missing.empty()) GTEST_SKIP() << missing;
  std::string pattern = (fs::temp_directory_path() / "kelvane_hop_phase_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path out(pattern);
  for (const char* piece : {"c_strum_01_nylon_fluid", "d_arpeggio_01_nylon_fluid"}) {
    const fs::path wav = eval / "dev" / (std::string(piece) + ".wav");
    const fs::path ref = eval / "dev" / (std::string(piece) + ".csv");
    double lowest = 1;
    double highest = 0;
    std::string scores;
    for (std::size_t shift = 0; shift < 256; shift += 32) {
      const fs::path csv = out / (std::to_string(shift) + ".csv");
      const fs::path json = out / (std::to_string(shift) + ".json");
      ASSERT_TRUE(AnalysePiece(wav, csv, true, shift)) << wav;
      const std::string command = "/usr/bin/python3 '" + (eval / "score.py").string() +
                                  "' --ref '" + ref.string() + "' --est '" + csv.string() +
                                  "' --json '" + json.string() + "' >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      std::ostringstream text;
      text << std::ifstream(json).rdbuf();
      const double f1 = LastNumber(text.str(), "f150");
      lowest = std::min(lowest, f1);
      highest = std::max(highest, f1);
      scores += " " + std::to_string(f1).substr(0, 5);
    }
    std::printf("%s: F1 (150 ms) over the shifts%s\n", piece, scores.c_str());
    EXPECT_LE(highest - lowest, kReachedSpread + kSpreadMargin) << piece << ":" << scores;
  }
  fs::remove_all(out);
}

}  // namespace
}  // namespace kelvane
