// The live path of the harmonic mode against the analysis itself: a recording played through
// the wave input's float route, a hop at a time, into a MIDI file gives exactly the messages
// and times that the analyser and the voicing give when fed the whole recording at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "app/demo/pluck_synth.h"
#include "devices/audio/audio_file.h"
#include "devices/midi/midi_file_out.h"
#include "session/harmonic_settings.h"
#include "tests/support/live_file_play.h"
#include "tests/support/whole_recording.h"

namespace kelvane {
namespace {

using Stamped = std::pair<double, uint32_t>;

class Collector : public MessageSink {
 public:
  void OnMessage(double seconds, uint32_t message) override { sent.emplace_back(seconds, message); }
  std::vector<Stamped> sent;
};

// A folder of its own for the test's files, removed with everything in it.
class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::path(::testing::TempDir()) /
              ("kelvane-harmonic-live-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<Stamped> Analysed(const std::vector<float>& samples, int rate, int channel) {
  HarmonicSettings settings;
  settings.sampleRate = rate;
  HarmonicAnalyser analyser(settings);
  Collector collector;
  ChannelVoicing voicing(channel, collector);
  voicing.Begin(0.0);
  analyser.Feed(samples.data(), samples.size(), voicing);
  analyser.Finish(voicing);
  return collector.sent;
}

std::vector<Stamped> PlayedLive(const std::string& wav, const std::string& mid,
                                const std::string& channel) {
  Settings settings;
  settings.analysis = AnalysisKind::kHarmonic;
  EXPECT_EQ(ReadSetting(Setting::kChannel, channel, &settings), std::nullopt);
  const testing::LivePlay play = testing::PlayFileLive(wav, mid, settings);
  EXPECT_TRUE(play.ran);
  EXPECT_TRUE(play.errors.empty());
  std::vector<Stamped> sent;
  for (const TimedMessage& m : play.messages) sent.emplace_back(m.time, m.message);
  // All Notes Off goes out by the clock, after everything else, on the channels played on.
  const std::size_t silenced = channel == "MPE" ? 16 : 1;
  EXPECT_GE(sent.size(), silenced);
  sent.resize(sent.size() >= silenced ? sent.size() - silenced : 0);
  return sent;
}

TEST(HarmonicLive, AFilePlayedLiveGivesTheAnalysersMessagesAtTheirTimes) {
  std::vector<Pluck> plucks = {{0.3, 0.8, 45, 0.6},
                               {0.9, 0.8, 52, 0.4},
                               {1.0, 1.2, 57, 0.3},
                               {1.6, 0.5, 64, 0.5},
                               {2.2, 0.6, 40, 0.7}};
  struct Case {
    int rate;
    const char* channel;
    int channelNumber;
  };
  const Case cases[] = {{44100, "1", 1}, {48000, "MPE", kMpeChannel}, {22050, "3", 3}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string wav = folder.File("in" + std::to_string(c.rate) + ".wav");
    std::string error;
    ASSERT_TRUE(WriteMonoWav(wav, RenderPlucks(plucks, c.rate), c.rate, &error)) << error;
    std::optional<MonoAudio> audio = ReadMonoAudio(wav, &error);
    ASSERT_TRUE(audio) << error;

    const std::vector<Stamped> expected = Analysed(audio->samples, c.rate, c.channelNumber);
    const std::vector<Stamped> live = PlayedLive(wav, folder.File("out.mid"), c.channel);
    EXPECT_EQ(live, expected);
    EXPECT_FALSE(expected.empty());
  }
}

}  // namespace
}  // namespace kelvane
