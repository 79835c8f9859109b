// kelvane-convert as a user runs it: arguments, errors, the events text and the MIDI file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/audio_file.h"
#include "app/common/pluck_synth.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome RunConvertCli(const std::string& arguments) {
  fs::path dir = fs::temp_directory_path() / ("kelvane-convert-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string command = std::string(KELVANE_BIN_DIR) + "/kelvane-convert " + arguments + " >" +
                        (dir / "out").string() + " 2>" + (dir / "err").string();
  int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  o.out = slurp(dir / "out");
  o.err = slurp(dir / "err");
  return o;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvane-convert-test-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Two plucked notes, as a 16-bit mono WAV at `rate`.
  std::string WriteRecording(int rate) {
    std::vector<float> samples = RenderPlucks({{0.2, 0.8, 52, 0.5}, {1.2, 0.8, 57, 0.5}}, rate);
    samples.resize(static_cast<std::size_t>(2.5 * rate), 0.0f);
    std::string path = Path("take.wav");
    std::string error;
    EXPECT_TRUE(WriteMonoWav(path, samples, rate, &error)) << error;
    return path;
  }

  fs::path dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ConvertTest, HelpAndBadArguments) {
  Outcome help = RunConvertCli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kelvane-convert"), std::string::npos);

  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"", "expected INPUT and OUTPUT.mid"},
      {"--bits 12 a.wav b.mid", "--bits must be 8 or 16, not '12'"},
      {"--loud a.wav b.mid", "unknown option '--loud'"},
      {"--rate", "--rate needs a value"},
      {"--headless a.wav b.mid", "unknown option '--headless'"},
  };
  for (const Case& c : cases) {
    Outcome o = RunConvertCli(c.arguments);
    EXPECT_EQ(o.status, 2) << c.arguments;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.arguments << ": " << o.err;
  }
}

TEST_F(ConvertTest, RefusedSettingsAndUnreadableInputLeaveNoOutput) {
  std::string input = WriteRecording(42050);
  std::string output = Path("out.mid");
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"--polyphony six " + input + " " + output, "'six' is not a valid integer value"},
      {"--semitones 5 " + input + " " + output, "Semitones must be 0, 1, 2 or 3."},
      {"--rate 0 " + input + " " + output, "sampling rate must be"},
      {Path("missing.wav") + " " + output, Path("missing.wav") + ": "},
      {Path("../") + " " + output, ""},
  };
  for (const Case& c : cases) {
    Outcome o = RunConvertCli(c.arguments);
    EXPECT_EQ(o.status, 2) << c.arguments;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(output));
  }
  // Nothing half-written is left behind either.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "take.wav");
  }
}

TEST_F(ConvertTest, EventsAreStampedWithTheEndOfTheirBlockAndEndWithAllNotesOff) {
  std::string input = WriteRecording(42050);
  std::string output = Path("out.mid");
  Outcome o = RunConvertCli("--bits 16 --events - " + input + " " + output);
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_TRUE(fs::exists(output));
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_GE(lines.size(), 32u + 4u);

  bool sawNoteOn52 = false, sawNoteOn57 = false;
  for (std::size_t i = 0; i + 32 < lines.size(); ++i) {
    double time = std::stod(lines[i]);
    // Block k ends at (k + 1) * 2048 / 42050 seconds.
    double blocks = time * 42050.0 / 2048.0;
    EXPECT_NEAR(blocks, std::round(blocks), 1e-3) << lines[i];
    std::string bytes = lines[i].substr(lines[i].find(' ') + 1);
    if (bytes.rfind("90 34 ", 0) == 0) sawNoteOn52 = true;
    if (bytes.rfind("90 39 ", 0) == 0) sawNoteOn57 = true;
  }
  EXPECT_TRUE(sawNoteOn52);
  EXPECT_TRUE(sawNoteOn57);

  // 2.5 s hold 51 whole blocks; All Notes Off follows the last of them.
  const std::string lastBlockEnd = "2.483900";
  for (int channel = 0; channel < 16; ++channel) {
    char cc[32];
    std::snprintf(cc, sizeof cc, "%s B%X 7B 00", lastBlockEnd.c_str(), channel);
    EXPECT_EQ(lines[lines.size() - 32 + 2 * channel], cc);
    EXPECT_EQ(lines[lines.size() - 31 + 2 * channel], lastBlockEnd + " FF");
  }
}

TEST_F(ConvertTest, SameRecordingAtAnotherRateGivesTheSameNotes) {
  std::string atRate = WriteRecording(42050);
  Outcome direct = RunConvertCli("--events - " + atRate + " " + Path("a.mid"));
  std::string resampled = WriteRecording(48000);
  Outcome converted = RunConvertCli("--events - " + resampled + " " + Path("b.mid"));
  ASSERT_EQ(direct.status, 0) << direct.err;
  ASSERT_EQ(converted.status, 0) << converted.err;
  auto noteOns = [](const std::string& text) {
    std::vector<std::string> notes;
    for (const std::string& line : Lines(text)) {
      std::string bytes = line.substr(line.find(' ') + 1);
      if (bytes.rfind("90 ", 0) == 0) notes.push_back(bytes.substr(0, 5));
    }
    return notes;
  };
  std::vector<std::string> a = noteOns(direct.out), b = noteOns(converted.out);
  for (const char* note : {"90 34", "90 39"}) {
    EXPECT_NE(std::find(a.begin(), a.end(), note), a.end()) << note;
    EXPECT_NE(std::find(b.begin(), b.end(), note), b.end()) << note;
  }
}

}  // namespace
}  // namespace kelvane
