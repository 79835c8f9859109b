/*
 * Captures audio through the RtAudio driver from a JACK server that each test starts for itself,
 * and checks what reaches the consumer. A player client feeds a looped sine into the capture's
 * port; the driver hands samples to a Recorder, and the test compares their number, pitch and
 * level with the server's clock. Other tests stop the server under a running capture, compare the
 * shared link's device list with RtAudio's, and run with no server at all. The driver has to
 * outlive its Recorder, which keeps a reference to it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio/rtaudio_jack_devices.h"
#include "devices/audio/rtaudio_wave_in.h"
#include "tests/support/jack_audio_player.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"

namespace kelvane {
namespace {

using testing::JackAudioPlayer;
using testing::JackMidiRecorder;
using testing::JackServer;

constexpr int kServerRate = 48000;
// At 48000 samples per second one period is exactly 48 samples.
constexpr double kTone = 1000;
// An upper bound on each wait, not a delay: the waits return as soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(60);
// Passed to the driver and used again in the pattern that finds the capture's port, so the two
// must agree.
constexpr const char* kClient = "kelvane-capture";

// Describes one channel, so a block is a single sample: 16 bits at 44100 gives 2 bytes a block and
// 88200 bytes a second.
WaveFormatEx Pcm(uint32_t rate, uint16_t bits) {
  WaveFormatEx f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

// One second of the tone: a whole number of periods, so that it loops without a seam.
std::vector<float> Tone() {
  std::vector<float> s(kServerRate);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kTone * i / kServerRate));
  }
  return s;
}

// Polls for something that the JACK graph brings about in its own time.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    // The deadline is tested only after a failed check, so a condition that already holds returns
    // at once, and one that comes true during the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Collects the samples the capture hands on, and closes the device from inside the consumer
// when it is lost.
class Recorder : public SampleConsumer {
 public:
  explicit Recorder(WaveInDriver& driver) : driver_(driver) {}

  MmResult Open(std::size_t granularity) {
    const MmResult result = driver_.OpenSamples(&handle_, 0, *this, &rate_);
    // A failed open is returned as it is and nothing is started, so the caller sees the driver's
    // own code.
    if (result != MMSYSERR_NOERROR) return result;
    return driver_.StartSamples(handle_, granularity);
  }
  MmResult Close() { return driver_.Close(handle_); }
  double Rate() const { return rate_; }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  std::vector<float> Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  bool WaitForLoss(std::string* reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes a loss that came before the wait count too, and keeps a spurious wakeup
    // from ending it.
    if (!changed_.wait_for(lock, kPatience, [this] { return lost_; })) return false;
    *reason = reason_;
    return true;
  }

  void OnSamples(const float* samples, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  void OnCaptureEnded(const char* reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = reason;
    // Closing comes before lost_ is set, so once WaitForLoss returns true the handle is closed and
    // the test need not call Close.
    driver_.Close(handle_);
    lost_ = true;
    changed_.notify_all();
  }

 private:
  WaveInDriver& driver_;
  WaveInHandle handle_ = kNoWaveIn;
  double rate_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  bool lost_ = false;
  std::string reason_;
};

// Counts each step from below zero to zero or above, so a sample of exactly zero is not counted
// twice: -0.1, 0, 0.1 is one crossing. Starting at from + 1 keeps both samples of a pair inside
// the range.
int RisingCrossings(const std::vector<float>& s, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
  return crossings;
}

struct JackCase {
  const char* name;
  std::size_t stretch;  // the capture's granularity
};

class RtAudioJackCapture : public ::testing::TestWithParam<JackCase> {};

// The capture runs at the server's rate, whatever the analysis asks of the device: the tone
// played into the input port comes out at its pitch and level, and as many samples per second
// of the server's clock as it runs at.
TEST_P(RtAudioJackCapture, PlayedToneArrivesAtTheServersRate) {
  const JackCase& c = GetParam();
  JackServer server(kServerRate, 256);
  ASSERT_TRUE(server.Running());
  JackAudioPlayer player(Tone(), true);
  ASSERT_TRUE(player.Ok());
  ASSERT_EQ(player.Rate(), kServerRate);

  RtAudioWaveInDriver driver(RtAudio::UNIX_JACK, kClient);
  ASSERT_GE(driver.GetNumDevs(), 2u);
  EXPECT_NE(driver.DeviceName(0).find("system"), std::string::npos);
  // Both formats are accepted although neither has the server's rate; the rate that OpenSamples
  // reports below is still 48000.
  ASSERT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NOERROR);
  ASSERT_EQ(driver.QueryFormat(0, Pcm(44100, 16)), MMSYSERR_NOERROR);

  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(c.stretch), MMSYSERR_NOERROR);
  ASSERT_EQ(recorder.Rate(), kServerRate);
  const std::vector<std::string> inputs = player.InputPorts(std::string(kClient) + ".*:inport");
  ASSERT_EQ(inputs.size(), 1u);
  ASSERT_TRUE(player.ConnectTo(inputs[0]));
  player.Play();

  // Past the start, two seconds of the server's clock.
  ASSERT_TRUE(Eventually([&] { return player.FramesPlayed() >= kServerRate / 2; }));
  // Frames are read before samples here and again at the end, so the lag between the two counters
  // largely cancels in the differences.
  const uint64_t frames0 = player.FramesPlayed();
  const std::size_t samples0 = recorder.Count();
  ASSERT_TRUE(Eventually([&] { return player.FramesPlayed() >= frames0 + 2 * kServerRate; }));
  const uint64_t frames1 = player.FramesPlayed();
  const std::size_t samples1 = recorder.Count();
  EXPECT_EQ(recorder.Close(), MMSYSERR_NOERROR);

  const double serverSeconds = static_cast<double>(frames1 - frames0) / kServerRate;
  const double samplesPerSecond = static_cast<double>(samples1 - samples0) / serverSeconds;
  // Three percent is 1440 samples per second either way, room for samples that arrive in stretches
  // and for the polling.
  EXPECT_NEAR(samplesPerSecond, kServerRate, 0.03 * kServerRate);

  // The recorder only appends, so samples0 and samples1 still mark the measured range in this
  // later copy.
  const std::vector<float> s = recorder.Samples();
  const int crossings = RisingCrossings(s, samples0, samples1);
  // Pitch is measured against the samples themselves: 2000 crossings in 96000 samples give 1000
  // Hz. Had the tone been captured at 44100, the same crossings would fill 88200 samples and give
  // about 1088 Hz, outside the tolerance.
  const double pitch = crossings * static_cast<double>(kServerRate) / (samples1 - samples0);
  EXPECT_NEAR(pitch, kTone, 5);
  float peak = 0;
  for (std::size_t i = samples0; i < samples1; ++i) peak = std::max(peak, std::abs(s[i]));
  EXPECT_NEAR(peak, 0.5f, 0.05f);
}

// The two granularities lie on either side of the 256 given to the server.
INSTANTIATE_TEST_SUITE_P(Formats, RtAudioJackCapture,
                         ::testing::Values(JackCase{"SmallStretches", 64},
                                           JackCase{"LargeStretches", 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtAudioJack, ServerThatStopsEndsTheCaptureAndANewServerServesAgain) {
  auto server = std::make_unique<JackServer>(kServerRate, 256);
  ASSERT_TRUE(server->Running());
  RtAudioWaveInDriver driver(RtAudio::UNIX_JACK, kClient);
  {
    Recorder recorder(driver);
    ASSERT_EQ(recorder.Open(480), MMSYSERR_NOERROR);
    // Three stretches, 1440 samples, show that the capture is really running before the server is
    // stopped.
    ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 3 * 480; }));
    server->Stop();
    std::string reason;
    ASSERT_TRUE(recorder.WaitForLoss(&reason));
    EXPECT_EQ(reason, "The JACK server shut down.");
  }
  EXPECT_EQ(driver.GetNumDevs(), 0u);

  // The old server's name goes with it before the new one is announced.
  server.reset();
  server = std::make_unique<JackServer>(kServerRate, 256);
  ASSERT_TRUE(server->Running());
  ASSERT_GE(driver.GetNumDevs(), 1u);
  // The same driver object opens again, so losing a server must leave nothing in it that blocks a
  // later capture.
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(441), MMSYSERR_NOERROR);
  ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 3 * 441; }));
  EXPECT_EQ(recorder.Close(), MMSYSERR_NOERROR);
}

// The devices read through the shared link are RtAudio's own, in RtAudio's numbering, with
// clients that have no audio output, and one with MIDI ports only, among them.
TEST(RtAudioJack, TheLinksListIsRtAudiosOwn) {
  JackServer server(kServerRate, 256);
  ASSERT_TRUE(server.Running());
  // Both clients must exist before either list is read, and stay until the end, or the two would
  // describe different graphs.
  JackMidiRecorder midiOnly;
  JackAudioPlayer player(Tone(), true);
  ASSERT_TRUE(midiOnly.Ok() && player.Ok());
  JackLink link;
  const std::optional<JackAudioDevices> listed = ListJackAudioDevices(link);
  ASSERT_TRUE(listed.has_value());

  RtAudio rt(RtAudio::UNIX_JACK);
  rt.showWarnings(false);
  ASSERT_EQ(listed->count, rt.getDeviceCount());
  std::vector<std::pair<unsigned, std::string>> inputs;
  for (unsigned i = 0; i < rt.getDeviceCount(); ++i) {
    const RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
    EXPECT_EQ(info.preferredSampleRate, listed->rate);
    // The index is the position among all devices, so one without inputs leaves a gap: if device 1
    // has none, the inputs may be 0 and 2. The comparison below therefore checks numbering and
    // order as well as names.
    if (info.probed && info.inputChannels > 0) inputs.emplace_back(i, info.name);
  }
  std::vector<std::pair<unsigned, std::string>> ours;
  for (const auto& input : listed->inputs) ours.emplace_back(input.index, input.name);
  EXPECT_EQ(ours, inputs);
  EXPECT_GE(ours.size(), 2u) << "the system capture ports and the player";
}

TEST(RtAudioJack, WithoutAServerThereIsNoDevice) {
  // The process id makes it unlikely that a server of this name is running.
  const std::string absent = "kelvane-absent-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
  RtAudioWaveInDriver driver(RtAudio::UNIX_JACK, kClient);
  EXPECT_EQ(driver.GetNumDevs(), 0u);
  EXPECT_EQ(driver.DeviceName(0), "");
  EXPECT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NODRIVER);
  Recorder recorder(driver);
  // The checks here are EXPECTs, so a failed one still reaches the unsetenv and later tests do not
  // inherit the absent server's name.
  EXPECT_EQ(recorder.Open(420), MMSYSERR_NODRIVER);
  unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace kelvane
