/*
 * Captures from a JACK server of the test's own and checks rate, pitch and level against a tone
 * played into the graph. A player loops the tone through its port; the driver opens that port and
 * hands stretches of samples to Recorder, which gathers them under a mutex while the test polls
 * its count. Recorder holds the driver by reference, so the driver must be declared first. Further
 * tests stop the server during a capture, go on with the same driver on a new server, and run with
 * none at all.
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

#include "devices/audio/jack_wave_in.h"
#include "tests/support/jack_audio_player.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"
#include "tests/support/pcm_format.h"

namespace kelvane {
namespace {

using testing::JackAudioPlayer;
using testing::JackMidiRecorder;
using testing::JackServer;

constexpr int kServerRate = 48000;
// At 48000 samples a second one period is exactly 48 samples, and sample 12 falls on the crest, so
// the peak of 0.5 is reached exactly. The one-second loop in Tone() needs a whole number of hertz
// here.
constexpr double kTone = 1000;
constexpr auto kPatience = std::chrono::seconds(60);

using testing::Pcm;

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

  MmResult Open(std::size_t granularity, unsigned deviceId = 0) {
    const MmResult result = driver_.OpenSamples(&handle_, deviceId, *this, &rate_);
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
    // The predicate covers a loss reported before the wait began and a wake-up without cause. On a
    // timeout the caller's reason is left as it was.
    if (!changed_.wait_for(lock, kPatience, [this] { return lost_; })) return false;
    *reason = reason_;
    return true;
  }

  void OnSamples(const float* samples, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  // The lock is held across Close, so a waiter sees the loss only once that call has returned.
  // mutex_ is not recursive, so Close must not call back into this object on the same thread.
  void OnCaptureEnded(const char* reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = reason;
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

// Counts one crossing per period over the half-open range. Zero belongs to the upper side, so -1,
// 0, 1 counts once, and a range of fewer than two samples gives 0.
int RisingCrossings(const std::vector<float>& s, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
  return crossings;
}

struct JackCase {
  const char* name;
  std::size_t stretch;  // the capture's granularity
};

class JackCapture : public ::testing::TestWithParam<JackCase> {};

// The capture runs at the server's rate, whatever the analysis asks of the device: the tone
// of the port chosen comes out at its pitch and level, and as many samples per second of the
// server's clock as it runs at.
TEST_P(JackCapture, PlayedToneArrivesAtTheServersRate) {
  const JackCase& c = GetParam();
  JackServer server(kServerRate, 256);
  ASSERT_TRUE(server.Running());
  JackAudioPlayer player(Tone(), true);
  ASSERT_TRUE(player.Ok());
  ASSERT_EQ(player.Rate(), kServerRate);

  JackWaveInDriver driver;
  ASSERT_GE(driver.GetNumDevs(), 3u);
  EXPECT_EQ(driver.DeviceName(0), "Default input (system:capture_1)");
  unsigned chosen = 1;
  while (chosen < driver.GetNumDevs() && driver.DeviceName(chosen) != player.PortName()) ++chosen;
  ASSERT_LT(chosen, driver.GetNumDevs()) << "the player's port is not offered";
  // Formats at other rates are accepted although the server runs at 48000, and the rate reported
  // after opening is still the server's.
  ASSERT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NOERROR);
  ASSERT_EQ(driver.QueryFormat(0, Pcm(44100, 16)), MMSYSERR_NOERROR);

  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(c.stretch, chosen), MMSYSERR_NOERROR);
  ASSERT_EQ(recorder.Rate(), kServerRate);
  player.Play();

  // Past the start, two seconds of the server's clock.
  ASSERT_TRUE(Eventually([&] { return player.FramesPlayed() >= kServerRate / 2; }));
  // Frames are read before samples at both ends, so the delay between the two readings largely
  // cancels out.
  const uint64_t frames0 = player.FramesPlayed();
  const std::size_t samples0 = recorder.Count();
  ASSERT_TRUE(Eventually([&] { return player.FramesPlayed() >= frames0 + 2 * kServerRate; }));
  const uint64_t frames1 = player.FramesPlayed();
  const std::size_t samples1 = recorder.Count();
  EXPECT_EQ(recorder.Close(), MMSYSERR_NOERROR);

  const double serverSeconds = static_cast<double>(frames1 - frames0) / kServerRate;
  const double samplesPerSecond = static_cast<double>(samples1 - samples0) / serverSeconds;
  // Two seconds are about 96000 samples, so one stretch of 1024 more or less shifts the result by
  // about 1 percent, well inside the 3 allowed.
  EXPECT_NEAR(samplesPerSecond, kServerRate, 0.03 * kServerRate);

  const std::vector<float> s = recorder.Samples();
  const int crossings = RisingCrossings(s, samples0, samples1);
  // 2000 crossings in 96000 samples make 1000 Hz. Samples delivered at 44100 a second would read
  // as about 1088 Hz here.
  const double pitch = crossings * static_cast<double>(kServerRate) / (samples1 - samples0);
  EXPECT_NEAR(pitch, kTone, 5);
  float peak = 0;
  for (std::size_t i = samples0; i < samples1; ++i) peak = std::max(peak, std::abs(s[i]));
  EXPECT_NEAR(peak, 0.5f, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Formats, JackCapture,
                         ::testing::Values(JackCase{"SmallStretches", 64},
                                           JackCase{"LargeStretches", 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JackWaveIn, ServerThatStopsEndsTheCaptureAndANewServerServesAgain) {
  auto server = std::make_unique<JackServer>(kServerRate, 256);
  ASSERT_TRUE(server->Running());
  JackWaveInDriver driver;
  {
    Recorder recorder(driver);
    ASSERT_EQ(recorder.Open(480), MMSYSERR_NOERROR);
    ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 3 * 480; }));
    // Three stretches have arrived by now, so the server is stopped under a running capture.
    server->Stop();
    std::string reason;
    ASSERT_TRUE(recorder.WaitForLoss(&reason));
    // No Close follows here, as OnCaptureEnded has already called it.
    EXPECT_EQ(reason, "The JACK server shut down.");
  }
  EXPECT_EQ(driver.GetNumDevs(), 0u);

  // The old server's name goes with it before the new one is announced.
  server.reset();
  server = std::make_unique<JackServer>(kServerRate, 256);
  ASSERT_TRUE(server->Running());
  ASSERT_GE(driver.GetNumDevs(), 1u);
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(441), MMSYSERR_NOERROR);
  ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 3 * 441; }));
  EXPECT_EQ(recorder.Close(), MMSYSERR_NOERROR);
}

TEST(JackWaveIn, WithoutAServerThereIsNoDevice) {
  const std::string absent = "kelvane-absent-" + std::to_string(getpid());
  // Set before the driver is made, so that whatever it does first already looks for the absent
  // server.
  setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
  JackWaveInDriver driver;
  EXPECT_EQ(driver.GetNumDevs(), 0u);
  EXPECT_EQ(driver.DeviceName(0), "");
  EXPECT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NODRIVER);
  Recorder recorder(driver);
  EXPECT_EQ(recorder.Open(420), MMSYSERR_NODRIVER);
  unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace kelvane
