// The harmonic mode's two programs on the same recording: the live path (the recording as wave
// input, played through the float route a hop at a time, as fast as the analysis takes it,
// into a MIDI file) and the converter give the same event stream, message for message and
// time for time, both as kelvane-convert writes its events and to the last bit of each time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/convert/events_output.h"
#include "app/convert/harmonic_convert.h"
#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "session/harmonic_settings.h"
#include "tests/support/live_file_play.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

using Stamped = std::pair<double, uint32_t>;

// Stop's All Notes Off and System Resets, which only the live program sends, by the clock.
bool Closing(uint32_t message) {
  return message == 0xFF || ((message & 0xF0) == 0xB0 && ((message >> 8) & 0x7F) == 123);
}

std::vector<Stamped> WithoutClosing(std::vector<Stamped> sent) {
  while (!sent.empty() && Closing(sent.back().second)) sent.pop_back();
  return sent;
}

std::vector<std::string> Lines(const std::vector<Stamped>& sent) {
  std::vector<std::string> lines;
  for (const auto& [seconds, message] : sent) lines.push_back(EventLine(seconds, message));
  return lines;
}

class HarmonicLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvane-harmonic-live-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(HarmonicLiveTest, TheLivePathAndTheConverterSendTheSameEvents) {
  // Picked notes, a chord, and a note too quiet for the gate.
  const std::vector<Pluck> plucks = {{0.25, 0.7, 43, 0.6}, {0.8, 0.6, 50, 0.4},
                                     {1.3, 1.0, 55, 0.35}, {1.3, 1.0, 59, 0.3},
                                     {2.4, 0.5, 67, 0.5},  {3.0, 0.8, 48, 0.0004}};
  struct Case {
    int rate;
    const char* channel;
  };
  for (const Case& c : {Case{44100, "1"}, Case{48000, "MPE"}, Case{22050, "9"}}) {
    SCOPED_TRACE(c.rate);
    const std::string wav = Path("piece.wav");
    std::string error;
    ASSERT_TRUE(WriteMonoWav(wav, RenderPlucks(plucks, c.rate), c.rate, &error)) << error;
    Settings settings;
    settings.analysis = AnalysisKind::kHarmonic;
    ASSERT_EQ(ReadSetting(Setting::kChannel, c.channel, &settings), std::nullopt);

    const testing::LivePlay play = testing::PlayFileLive(wav, Path("live.mid"), settings);
    ASSERT_TRUE(play.ran);
    EXPECT_TRUE(play.errors.empty());
    std::vector<Stamped> live;
    for (const TimedMessage& m : play.messages) live.emplace_back(m.time, m.message);
    live = WithoutClosing(live);

    std::vector<Stamped> converted;
    ASSERT_TRUE(HarmonicMessages(wav, settings, &converted, &error)) << error;
    EXPECT_EQ(live, converted);
    EXPECT_GE(live.size(), 8u);

    const std::string command =
        std::string(KELVANE_BIN_DIR) + "/kelvane-convert --analysis harmonic --channel " +
        c.channel + " --events " + Path("events.txt") + " " + wav + " " + Path("converted.mid");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> written;
    std::ifstream events(Path("events.txt"));
    for (std::string line; std::getline(events, line);) written.push_back(line);
    EXPECT_EQ(Lines(live), written);
  }
}

}  // namespace
}  // namespace kelvane
