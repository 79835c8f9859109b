#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/params.h"
#include "analysis/classic/pcm_quantiser.h"
#include "session/classic_capture.h"
#include "session/classic_params.h"
#include "session/classic_run.h"
#include "session/run_control.h"
#include "session/wave_devices.h"
#include "tests/support/classic_settings.h"
#include "tests/support/null_message_sink.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"

namespace kelvane {
namespace {

using Delivery = ScriptedWaveInDriver::Delivery;

constexpr const char* kAnalysisTime = "Analysis Time = 48.7 ms";

// Samples that quantise to distinct bytes; `seed` tells blocks apart.
std::vector<float> Samples(std::size_t count, int seed) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(((seed + 7 * static_cast<int>(i)) % 255 - 127) / 128.0);
  }
  return samples;
}

std::vector<uint8_t> Pcm(const std::vector<float>& samples, int bytesPerSample) {
  std::vector<uint8_t> bytes(samples.size() * static_cast<std::size_t>(bytesPerSample));
  FloatsToPcm(samples.data(), samples.size(), bytesPerSample, bytes.data());
  return bytes;
}

class CaptureTest : public ::testing::Test {
 protected:
  explicit CaptureTest(Delivery delivery = Delivery::kLayerThread) : waveIn(delivery) {}

  void SetUp() override {
    devices.SetSettings(ClassicSettings());
    // At the analysis rate the blocks are the device's samples quantised, byte for byte.
    waveIn.SetSampleRate(42050);
  }
  void TearDown() override {
    EndRun();
    // A capture left open would hold the destructor for its bounded wait.
    if (devices.Capture().wInGetOpen()) waveIn.DeviceLost("test over");
  }

  // The analyser of the run, or the one the settings made when none runs.
  const ClassicAnalyser& A() {
    return run ? *Handoff().Analyser : *devices.Applier().Classic().Analyser();
  }
  BlockHandoff& Handoff() { return static_cast<ClassicRun&>(*run).Handoff(); }

  std::vector<uint8_t> SampleBlock() {
    std::lock_guard<std::mutex> lock(Handoff().CritSect);
    return {Handoff().SampleBlock.get(), Handoff().SampleBlock.get() + Handoff().SampleBlockBytes};
  }

  // A classic run on the open capture, started as Start does, short of the run flag: its
  // thread takes no block, so the hand-off shows every block the capture made.
  void StartRun() {
    EndRun();
    run = devices.Applier().Chosen().MakeRun(devices.Capture().CaptureRate());
    ASSERT_NE(run, nullptr);
    devices.Capture().SetSampleTarget(run.get());
    devices.Capture().wInStartSamples(run->Granularity());
  }
  void EndRun() {
    devices.Capture().SetSampleTarget(nullptr);
    run.reset();
  }

  // Opens a capture that every step accepts, with a run on it.
  void OpenCapture() {
    // As Start does: the run before gives its analyser back before the settings are applied.
    EndRun();
    devices.wInOpen();
    ASSERT_TRUE(devices.Capture().wInGetOpen());
    StartRun();
    ASSERT_TRUE(waveIn.IsStarted());
    ui.ClearSt1();
  }

  ScriptedWaveInDriver waveIn;
  RecordingMidiOutDriver midi;
  RecordingDevicesUi ui;
  testing::RecordingHost host;
  WaveDevices devices{waveIn, midi, ui, host, host};
  std::unique_ptr<LiveRun> run;
};

TEST_F(CaptureTest, OpenFailureShowsItsTextAndLeavesTheCaptureClosed) {
  struct Case {
    MmResult code;
    const char* st1;
  };
  const Case cases[] = {
      {MMSYSERR_BADDEVICEID, "wInOpen: Specified device identifier is out of range."},
      {MMSYSERR_ALLOCATED, "wInOpen: Specified resource is already allocated."},
      {MMSYSERR_NODRIVER, "wInOpen: No device driver is present."},
      {MMSYSERR_NOMEM, "wInOpen: Unable to allocate or lock memory."},
      {WAVERR_BADFORMAT, "wInOpen: Attempted to open with an unsupported waveform-audio format."},
      // Codes outside the table write nothing: the analysis time stays.
      {MMSYSERR_ERROR, kAnalysisTime},
      {MMSYSERR_INVALPARAM, kAnalysisTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    waveIn.SetOpenResult(c.code);
    devices.wInSetOpen(true);
    EXPECT_EQ(ui.LastSt1(), c.st1);
    EXPECT_FALSE(devices.Capture().wInGetOpen());
    EXPECT_FALSE(devices.Capture().wInGetOpen());
  }
  EXPECT_EQ(waveIn.GetCalls().start, 0);
  EXPECT_TRUE(ui.Errors().empty());
}

// The device runs at its own rate; the run starts it in stretches of an eighth of a block at
// that rate, so that a block is handed on soon after it is complete.
TEST_F(CaptureTest, OpensAtTheDevicesOwnRateAndTheRunStartsItInStretches) {
  struct Case {
    int bits;
    int32_t block;
    double rate;
    std::size_t stretch;
    const char* st1;
  };
  const Case cases[] = {
      {8, 2048, 42050, 256, "Analysis Time = 48.7 ms"},
      {16, 1024, 48000, 146, "Analysis Time = 24.4 ms"},
      {8, 8192, 192000, 1024, "Analysis Time = 194.8 ms"},
      {8, 16, 8000, 16, "Analysis Time = 0.4 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Settings settings = ClassicSettings();
    settings.sampleBits = c.bits;
    settings.blockSamples = c.block;
    devices.SetSettings(settings);
    waveIn.SetSampleRate(c.rate);
    devices.wInSetOpen(true);
    ASSERT_TRUE(devices.Capture().wInGetOpen());
    EXPECT_EQ(ui.LastSt1(), c.st1);
    EXPECT_EQ(devices.Capture().CaptureRate(), c.rate);
    EXPECT_FALSE(waveIn.IsStarted());
    StartRun();
    EXPECT_TRUE(waveIn.IsStarted());
    EXPECT_EQ(waveIn.Granularity(), c.stretch);
    EndRun();
    devices.wInSetOpen(false);
  }
  EXPECT_TRUE(ui.Errors().empty());
}

// A device that does not start says so; the capture counts as open though no block can come,
// and a close then completes at once.
TEST_F(CaptureTest, AFailedStartShowsItsCode) {
  for (const MmResult code : {MMSYSERR_ERROR, WAVERR_BADFORMAT}) {
    SCOPED_TRACE(code);
    waveIn.SetStartResult(code);
    ui.ClearSt1();
    devices.wInSetOpen(true);
    StartRun();
    const std::vector<std::string> expected{kAnalysisTime,
                                            "Can't start, error: " + std::to_string(code)};
    EXPECT_EQ(ui.St1History(), expected);
    EXPECT_TRUE(devices.Capture().wInGetOpen());

    devices.wInSetOpen(false);
    EXPECT_FALSE(devices.Capture().wInGetOpen());
    EXPECT_FALSE(waveIn.IsOpen());
  }
}

struct HandoffCase {
  const char* name;
  int bits;
  const char* bufSize;
  int32_t bufBytes;
};

class CaptureHandoff : public CaptureTest, public ::testing::WithParamInterface<HandoffCase> {};

// Every block the samples complete is copied, counted and announced on the capture's thread;
// one the analysis has not taken yet is overwritten by the next and counted too.
TEST_P(CaptureHandoff, EveryBlockIsCopiedCountedAndAnnounced) {
  Settings settings = ClassicSettings();
  settings.sampleBits = GetParam().bits;
  ASSERT_EQ(ReadSetting(Setting::kBlock, GetParam().bufSize, &settings), std::nullopt);
  devices.SetSettings(settings);
  OpenCapture();
  ASSERT_EQ(A().BufBytes, GetParam().bufBytes);
  const auto n = static_cast<std::size_t>(A().SampleCount());
  const int width = A().BytesPerSample();
  const std::size_t stretch = waveIn.Granularity();

  // Short of a block nothing is announced.
  const std::vector<float> first = Samples(n, 1);
  ASSERT_TRUE(waveIn.DeliverSamples({first.begin(), first.end() - 1}));
  EXPECT_EQ(Handoff().BlockCount.load(), (n - 1) / n);
  // Stretches of whole blocks: each is announced, the last one's bytes stay.
  std::vector<float> more = Samples(2 * n * stretch, 90);
  more.insert(more.begin(), first.back());
  ASSERT_TRUE(waveIn.DeliverSamples(more));
  EXPECT_NE(waveIn.CallbackThread(), std::this_thread::get_id());
  std::vector<float> all(first.begin(), first.end() - 1);
  all.insert(all.end(), more.begin(), more.end());
  const std::size_t handed = all.size() - all.size() % stretch;
  const std::size_t blocks = handed / n;
  ASSERT_GE(blocks, 2u);
  EXPECT_EQ(Handoff().BlockCount.load(), static_cast<int32_t>(blocks));
  EXPECT_FALSE(Handoff().Analysed.load());
  std::vector<uint8_t> last = Pcm({all.begin() + static_cast<std::ptrdiff_t>((blocks - 1) * n),
                                   all.begin() + static_cast<std::ptrdiff_t>(blocks * n)},
                                  width);
  last.resize(static_cast<std::size_t>(A().BufBytes));
  EXPECT_EQ(SampleBlock(), last);
  EXPECT_TRUE(ui.St1History().empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, CaptureHandoff,
                         ::testing::Values(HandoffCase{"EightBit", 8, "2048", 2048},
                                           HandoffCase{"SixteenBit", 16, "1024", 2048},
                                           HandoffCase{"OneSample", 8, "1", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the end of a file the last partial block is completed with silence and announced before
// the capture ends.
TEST_F(CaptureTest, TheEndOfAFileAnnouncesTheLastBlockPaddedWithSilence) {
  for (const int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    Settings settings = ClassicSettings();
    settings.sampleBits = bits;
    devices.SetSettings(settings);
    OpenCapture();
    const auto n = static_cast<std::size_t>(A().SampleCount());
    const std::vector<float> samples = Samples(n + n / 3, 4);
    ASSERT_TRUE(waveIn.DeliverSamples(samples));
    ASSERT_TRUE(waveIn.EndInput());
    EXPECT_EQ(Handoff().BlockCount.load(), 2);
    std::vector<uint8_t> last = Pcm(
        {samples.begin() + static_cast<std::ptrdiff_t>(n), samples.end()}, A().BytesPerSample());
    last.resize(static_cast<std::size_t>(A().BufBytes), bits == 8 ? 128 : 0);
    EXPECT_EQ(SampleBlock(), last);
    EXPECT_EQ(ui.LastSt1(), "Capture ended: End of input file.");
    EXPECT_FALSE(devices.Capture().wInGetOpen());
    EXPECT_FALSE(waveIn.IsOpen());
  }
}

// The resampler hands out a low-rate input's blocks in bursts. A burst waits in the capture and
// goes on block by block as the analysis takes each: in order and none lost, also at the end
// of the input, which waits for the analysis to take what is left. The test takes the
// analysis' part, on a hand-off of its own.
TEST(ClassicCaptureTest, ABurstOfBlocksReachesTheAnalysisBlockByBlock) {
  testing::NullMessageSink sink;
  BlockHandoff handoff;
  handoff.Analyser = std::make_unique<ClassicAnalyser>(ClassicParamsFor(ClassicSettings()), sink);
  const ClassicAnalyser& a = *handoff.Analyser;
  handoff.SampleBlock = std::make_unique<uint8_t[]>(static_cast<std::size_t>(a.BufBytes));
  handoff.SampleBlockBytes = a.BufBytes;
  // At the analysis rate, so that the blocks are the samples quantised, byte for byte.
  ClassicCapture capture(handoff, a.Params(), a.SampleRate);
  ASSERT_TRUE(capture.Ok());
  auto sampleBlock = [&handoff] {
    std::lock_guard<std::mutex> lock(handoff.CritSect);
    return std::vector<uint8_t>(handoff.SampleBlock.get(),
                                handoff.SampleBlock.get() + handoff.SampleBlockBytes);
  };
  const auto n = static_cast<std::size_t>(a.SampleCount());
  const std::size_t stretch = capture.Granularity();
  const std::vector<float> samples = Samples(3 * n + n / 2, 5);
  auto part = [&samples](std::size_t from, std::size_t to) {
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                              samples.begin() + static_cast<std::ptrdiff_t>(to));
  };
  auto deliver = [&capture](const std::vector<float>& piece) {
    capture.OnSamples(piece.data(), piece.size());
  };
  std::vector<uint8_t> last = Pcm(part(3 * n, samples.size()), a.BytesPerSample());
  last.resize(static_cast<std::size_t>(a.BufBytes), a.BytesPerSample() == 1 ? 128 : 0);
  const std::vector<std::vector<uint8_t>> blocks = {
      Pcm(part(0, n), a.BytesPerSample()), Pcm(part(n, 2 * n), a.BytesPerSample()),
      Pcm(part(2 * n, 3 * n), a.BytesPerSample()), last};
  // A run, as Start begins it.
  handoff.SetAnalysed(true);
  handoff.SetRunning(true);
  std::vector<std::vector<uint8_t>> taken;
  int32_t lost = 0;
  // As the analysis thread takes a block.
  auto take = [&] {
    lost += handoff.BlockCount.exchange(0) - 1;
    taken.push_back(sampleBlock());
    handoff.SetAnalysed(true);
  };

  // Three blocks at once: the first goes on, the others wait for it to be taken.
  deliver(part(0, 3 * n));
  EXPECT_EQ(handoff.BlockCount.load(), 1);
  take();
  // The next stretch hands on the next block.
  deliver(part(3 * n, 3 * n + stretch));
  EXPECT_EQ(handoff.BlockCount.load(), 1);
  std::thread analysis([&] {
    while (taken.size() < blocks.size()) {
      const uint32_t seen = handoff.changes.load();
      if (!handoff.Analysed.load()) {
        take();
      } else {
        handoff.changes.wait(seen);
      }
    }
  });
  deliver(part(3 * n + stretch, samples.size()));
  capture.OnInputEnded();
  analysis.join();
  handoff.SetRunning(false);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(taken, blocks);
}

// Stop closes the device at once, from the caller's thread or with the capture's own; nothing
// is announced afterwards.
class CaptureStop : public CaptureTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  CaptureStop() : CaptureTest(GetParam()) {}
};

TEST_P(CaptureStop, StopClosesTheDeviceAtOnce) {
  OpenCapture();
  const auto n = static_cast<std::size_t>(A().SampleCount());
  ASSERT_TRUE(waveIn.DeliverSamples(Samples(n, 3)));
  ASSERT_EQ(Handoff().BlockCount.load(), 1);

  devices.wInSetOpen(false);
  EXPECT_FALSE(devices.Capture().wInGetOpen());
  EXPECT_TRUE(devices.Capture().WaitClosed(std::chrono::milliseconds(0)));
  EXPECT_FALSE(waveIn.IsOpen());
  EXPECT_EQ(waveIn.GetCalls().close, 1);
  EXPECT_FALSE(waveIn.DeliverSamples(Samples(n, 5)));
  EXPECT_EQ(Handoff().BlockCount.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, CaptureStop,
                         ::testing::Values(Delivery::kLayerThread, Delivery::kSynchronous),
                         [](const auto& info) {
                           return info.param == Delivery::kLayerThread ? "LayerThread"
                                                                       : "Synchronous";
                         });

TEST_F(CaptureTest, CloseWhileClosedDoesNothing) {
  devices.wInSetOpen(false);
  EXPECT_FALSE(devices.Capture().wInGetOpen());
  EXPECT_TRUE(devices.Capture().WaitClosed(std::chrono::milliseconds(0)));
  const ScriptedWaveInDriver::Calls calls = waveIn.GetCalls();
  EXPECT_EQ(calls.close, 0);
  EXPECT_EQ(calls.open, 0);
}

TEST_F(CaptureTest, LostDeviceEndsTheCaptureWithItsReasonOnOneLine) {
  struct Case {
    const char* reason;
    const char* st1;
  };
  const Case cases[] = {
      {"The JACK server shut down.", "Capture ended: The JACK server shut down."},
      {"read error,\nNo such device.", "Capture ended: read error, No such device."},
      {"", "Capture ended: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    OpenCapture();
    ASSERT_TRUE(waveIn.DeviceLost(c.reason));
    EXPECT_FALSE(devices.Capture().wInGetOpen());
    EXPECT_FALSE(waveIn.IsOpen());
    EXPECT_EQ(ui.LastSt1(), c.st1);
    EXPECT_FALSE(waveIn.DeliverSamples(Samples(4096, 1)));
  }
}

TEST_F(CaptureTest, StartAgainAfterAStopOpensAFreshCapture) {
  OpenCapture();
  const auto n = static_cast<std::size_t>(A().SampleCount());
  // Half a block before the stop is not carried over into the next capture.
  ASSERT_TRUE(waveIn.DeliverSamples(Samples(n / 2, 1)));
  devices.Capture().wInClose();
  ASSERT_FALSE(devices.Capture().wInGetOpen());

  devices.wInOpen();
  EXPECT_TRUE(devices.Capture().wInGetOpen());
  EXPECT_EQ(waveIn.GetCalls().open, 2);
  StartRun();
  const std::vector<float> block = Samples(n, 2);
  ASSERT_TRUE(waveIn.DeliverSamples(block));
  EXPECT_EQ(Handoff().BlockCount.load(), 1);
  EXPECT_EQ(SampleBlock(), Pcm(block, 1));
}

// A device whose rate the resampler cannot take is refused with a box, and nothing stays open.
TEST_F(CaptureTest, ARateThatCannotBeConvertedIsRefused) {
  RunControl control{devices, host};
  waveIn.SetSampleRate(0);
  control.Start1Click();
  EXPECT_FALSE(control.Running());
  EXPECT_FALSE(devices.Capture().wInGetOpen());
  EXPECT_FALSE(waveIn.IsOpen());
  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0],
            "Wave In Open Error: The audio device runs at 0 Hz, which cannot be converted to the "
            "analysis rate.");
}

TEST_F(CaptureTest, InitAppliesTheSettingsAndAnswersTheFormatQuery) {
  EXPECT_TRUE(devices.wInInit());
  EXPECT_EQ(waveIn.GetCalls().query, 1);
  EXPECT_FALSE(devices.Capture().wInGetOpen());
  waveIn.SetQueryResult(WAVERR_BADFORMAT);
  EXPECT_FALSE(devices.wInInit());
  devices.wInOpen();
  EXPECT_FALSE(devices.Capture().wInGetOpen());
  EXPECT_EQ(waveIn.GetCalls().open, 0);
}

}  // namespace
}  // namespace kelvane
