#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/params.h"
#include "session/wave_devices.h"
#include "tests/support/classic_settings.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"

namespace kelvane {
namespace {

using Delivery = ScriptedWaveInDriver::Delivery;

constexpr const char* kAnalysisTime = "Analysis Time = 48.7 ms";

// Keeps every status text, in order; the callback writes them from the layer's thread.
class FakeUi : public DevicesUi {
 public:
  int MidiSelection() override { return 0; }
  void ShowError(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back(caption + ": " + text);
  }
  void SetSt1(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    st1_.push_back(text);
  }

  std::string St1() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return st1_.empty() ? std::string() : st1_.back();
  }
  std::vector<std::string> St1History() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return st1_;
  }
  std::vector<std::string> Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    st1_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> st1_;
  std::vector<std::string> boxes_;
};

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  return bytes;
}

class CaptureTest : public ::testing::Test {
 protected:
  explicit CaptureTest(Delivery delivery = Delivery::kLayerThread) : waveIn(delivery) {}

  void SetUp() override { devices.SetSettings(ClassicSettings()); }
  void TearDown() override {
    // A capture left open would hold the destructor for its bounded wait.
    if (devices.wInGetOpen()) waveIn.DeviceLost("test over");
  }

  ClassicAnalyser& A() { return *handoff.Analyser; }

  std::vector<uint8_t> SampleBlock() {
    std::lock_guard<std::mutex> lock(handoff.CritSect);
    return {handoff.SampleBlock.get(), handoff.SampleBlock.get() + handoff.SampleBlockBytes};
  }

  // Opens and starts a capture that every step accepts.
  void OpenCapture() {
    devices.wInOpen();
    ASSERT_TRUE(devices.wInGetOpen());
    ASSERT_TRUE(waveIn.IsStarted());
    ASSERT_EQ(waveIn.Queued(), 1u);
    ui.Clear();
  }

  ScriptedWaveInDriver waveIn;
  RecordingMidiOutDriver midi;
  FakeUi ui;
  BlockHandoff handoff;
  WaveDevices devices{waveIn, midi, ui, handoff};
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
    EXPECT_EQ(ui.St1(), c.st1);
    EXPECT_FALSE(devices.wInGetOpen());
    EXPECT_EQ(devices.hWaveIn.load(), kNoWaveIn);
  }
  EXPECT_EQ(waveIn.GetCalls().prepare, 0);
  EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(CaptureTest, OpensWithTheAppliedFormatAndQueuesTheOneBuffer) {
  Settings settings = ClassicSettings();
  settings.sampleBits = 16;
  settings.blockSamples = 1024;
  devices.SetSettings(settings);
  devices.wInSetOpen(true);
  ASSERT_TRUE(devices.wInGetOpen());
  EXPECT_EQ(ui.St1(), "Analysis Time = 24.4 ms");
  const WaveFormatEx format = waveIn.LastFormat();
  EXPECT_EQ(format.nSamplesPerSec, 42050u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  const ScriptedWaveInDriver::Calls calls = waveIn.GetCalls();
  EXPECT_EQ(calls.open, 1);
  EXPECT_EQ(calls.prepare, 1);
  EXPECT_EQ(calls.add, 1);
  EXPECT_EQ(calls.start, 1);
  EXPECT_EQ(waveIn.Queued(), 1u);
  EXPECT_EQ(devices.Header()->dwBufferLength, 2048u);
}

// Each failing step writes its text and the later steps still run; the capture counts as open
// though no block can come, and a close request then completes at once.
TEST_F(CaptureTest, FailedStepsOfTheOpenShowTheirTextsInOrder) {
  struct Case {
    const char* name;
    MmResult prepare, add, start;
    std::vector<std::string> st1;
  };
  const Case cases[] = {
      {"PrepareInvalidHandle",
       MMSYSERR_INVALHANDLE,
       0,
       0,
       {"Prepare buffer: Specified device handle is invalid.",
        "Add buffer: The buffer hasn't been prepared."}},
      {"PrepareNoDriver",
       MMSYSERR_NODRIVER,
       0,
       0,
       {"Prepare buffer: No device driver is present.",
        "Add buffer: The buffer hasn't been prepared."}},
      {"PrepareNoMemory",
       MMSYSERR_NOMEM,
       0,
       0,
       {"Prepare buffer: Unable to allocate or lock memory.",
        "Add buffer: The buffer hasn't been prepared."}},
      {"AddInvalidHandle",
       0,
       MMSYSERR_INVALHANDLE,
       0,
       {"Add buffer: Specified device handle is invalid."}},
      {"AddNoDriver", 0, MMSYSERR_NODRIVER, 0, {"Add buffer: No device driver is present."}},
      {"AddNoMemory", 0, MMSYSERR_NOMEM, 0, {"Add buffer: Unable to allocate or lock memory."}},
      {"AddUnprepared", 0, WAVERR_UNPREPARED, 0, {"Add buffer: The buffer hasn't been prepared."}},
      {"AddUnlisted", 0, MMSYSERR_ERROR, 0, {}},
      {"StartError", 0, 0, MMSYSERR_ERROR, {"Can't start, error: 1"}},
      {"StartBadFormat", 0, 0, WAVERR_BADFORMAT, {"Can't start, error: 32"}},
      {"AddAndStart",
       0,
       MMSYSERR_NOMEM,
       MMSYSERR_NODRIVER,
       {"Add buffer: Unable to allocate or lock memory.", "Can't start, error: 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waveIn.SetPrepareResult(c.prepare);
    waveIn.SetAddResult(c.add);
    waveIn.SetStartResult(c.start);
    ui.Clear();
    devices.wInSetOpen(true);
    std::vector<std::string> expected{kAnalysisTime};
    expected.insert(expected.end(), c.st1.begin(), c.st1.end());
    EXPECT_EQ(ui.St1History(), expected);
    EXPECT_TRUE(devices.wInGetOpen());

    devices.wInSetOpen(false);
    EXPECT_FALSE(devices.wInGetOpen());
    EXPECT_FALSE(waveIn.IsOpen());
  }
}

struct HandoffCase {
  const char* name;
  int bitsIndex;
  const char* bufSize;
  int32_t bufBytes;
};

class CaptureHandoff : public CaptureTest, public ::testing::WithParamInterface<HandoffCase> {};

TEST_P(CaptureHandoff, EveryBlockIsCopiedCountedAndAnnounced) {
  Settings settings = ClassicSettings();
  settings.sampleBits = GetParam().bitsIndex == 1 ? 16 : 8;
  ASSERT_EQ(ReadSetting(Setting::kBlock, GetParam().bufSize, &settings), std::nullopt);
  devices.SetSettings(settings);
  OpenCapture();
  ASSERT_EQ(A().BufBytes, GetParam().bufBytes);

  const std::vector<uint8_t> first = Pattern(A().BufBytes, 1);
  ASSERT_TRUE(waveIn.Deliver(first));
  EXPECT_NE(waveIn.CallbackThread(), std::this_thread::get_id());
  EXPECT_EQ(SampleBlock(), first);
  EXPECT_EQ(handoff.BlockCount.load(), 1);
  EXPECT_FALSE(handoff.Analysed.load());
  // The same buffer went back to the driver.
  EXPECT_EQ(waveIn.Queued(), 1u);
  EXPECT_TRUE(waveIn.IsStarted());

  // The analysis is busy: the next block overwrites the first and is counted too.
  const std::vector<uint8_t> second = Pattern(A().BufBytes, 90);
  ASSERT_TRUE(waveIn.Deliver(second));
  EXPECT_EQ(SampleBlock(), second);
  EXPECT_EQ(handoff.BlockCount.load(), 2);
  const ScriptedWaveInDriver::Calls calls = waveIn.GetCalls();
  EXPECT_EQ(calls.unprepare, 2);
  EXPECT_EQ(calls.prepare, 3);
  EXPECT_EQ(calls.add, 3);
  EXPECT_EQ(calls.start, 3);
  EXPECT_TRUE(ui.St1History().empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, CaptureHandoff,
                         ::testing::Values(HandoffCase{"EightBit", 0, "2048", 2048},
                                           HandoffCase{"SixteenBit", 1, "1024", 2048},
                                           HandoffCase{"OneSample", 0, "1", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop: the block in flight is still copied, but neither counted nor announced, and then the
// device is closed -- from inside the callback, on the layer's thread or on the caller's.
class CaptureStop : public CaptureTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  CaptureStop() : CaptureTest(GetParam()) {}
};

TEST_P(CaptureStop, LastBlockIsCopiedButNotAnnouncedThenTheDeviceCloses) {
  OpenCapture();
  ASSERT_TRUE(waveIn.Deliver(Pattern(A().BufBytes, 3)));
  handoff.SetAnalysed(true);  // the analysis took the block

  devices.wInSetOpen(false);
  EXPECT_TRUE(devices.StopCapture.load());
  EXPECT_TRUE(devices.wInGetOpen());  // until the block in flight is full
  EXPECT_TRUE(waveIn.IsOpen());
  EXPECT_FALSE(devices.WaitClosed(std::chrono::milliseconds(1)));

  const std::vector<uint8_t> last = Pattern(A().BufBytes, 200);
  ASSERT_TRUE(waveIn.Deliver(last));
  EXPECT_EQ(SampleBlock(), last);
  EXPECT_EQ(handoff.BlockCount.load(), 1);
  EXPECT_TRUE(handoff.Analysed.load());
  EXPECT_EQ(devices.hWaveIn.load(), kNoWaveIn);
  EXPECT_TRUE(devices.WaitClosed(std::chrono::milliseconds(0)));
  EXPECT_FALSE(waveIn.IsOpen());
  EXPECT_EQ(waveIn.GetCalls().close, 1);
  // Nothing was queued again.
  EXPECT_EQ(waveIn.GetCalls().add, 2);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, CaptureStop,
                         ::testing::Values(Delivery::kLayerThread, Delivery::kSynchronous),
                         [](const auto& info) {
                           return info.param == Delivery::kLayerThread ? "LayerThread"
                                                                       : "Synchronous";
                         });

TEST_F(CaptureTest, CloseWhileClosedDoesNothing) {
  devices.wInSetOpen(false);
  EXPECT_FALSE(devices.StopCapture.load());
  EXPECT_FALSE(devices.wInGetOpen());
  EXPECT_TRUE(devices.WaitClosed(std::chrono::milliseconds(0)));
  const ScriptedWaveInDriver::Calls calls = waveIn.GetCalls();
  EXPECT_EQ(calls.close, 0);
  EXPECT_EQ(calls.open, 0);
}

// A buffer that cannot be queued again would leave a close pending for ever: the block that
// came is announced, then the capture ends and says so.
TEST_F(CaptureTest, FailedRequeueEndsTheCapture) {
  struct Case {
    const char* name;
    MmResult prepare, add, start;
    const char* st1;
  };
  const Case cases[] = {
      {"Prepare", MMSYSERR_NOMEM, 0, 0,
       "Capture stopped: the buffer could not be queued again, error: 34"},
      {"Add", 0, MMSYSERR_NOMEM, 0,
       "Capture stopped: the buffer could not be queued again, error: 7"},
      {"Start", 0, 0, MMSYSERR_NODRIVER,
       "Capture stopped: the buffer could not be queued again, error: 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waveIn.SetPrepareResult(0);
    waveIn.SetAddResult(0);
    waveIn.SetStartResult(0);
    handoff.BlockCount.store(0);
    OpenCapture();
    waveIn.SetPrepareResult(c.prepare);
    waveIn.SetAddResult(c.add);
    waveIn.SetStartResult(c.start);
    const std::vector<uint8_t> block = Pattern(A().BufBytes, 5);
    ASSERT_TRUE(waveIn.Deliver(block));
    EXPECT_EQ(SampleBlock(), block);
    EXPECT_EQ(handoff.BlockCount.load(), 1);
    EXPECT_FALSE(devices.wInGetOpen());
    EXPECT_FALSE(waveIn.IsOpen());
    EXPECT_EQ(ui.St1(), c.st1);
  }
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
    EXPECT_FALSE(devices.wInGetOpen());
    EXPECT_FALSE(waveIn.IsOpen());
    EXPECT_EQ(ui.St1(), c.st1);
    EXPECT_FALSE(waveIn.Deliver(Pattern(A().BufBytes, 1)));
  }
}

TEST_F(CaptureTest, LostDeviceWhileClosingEndsTheCaptureToo) {
  OpenCapture();
  devices.wInClose();
  ASSERT_TRUE(waveIn.DeviceLost("gone"));
  EXPECT_TRUE(devices.WaitClosed(std::chrono::milliseconds(0)));
  EXPECT_EQ(waveIn.GetCalls().close, 1);
}

TEST_F(CaptureTest, StartAgainAfterAStopOpensAFreshCapture) {
  OpenCapture();
  devices.wInClose();
  ASSERT_TRUE(waveIn.Deliver(Pattern(A().BufBytes, 1)));
  ASSERT_FALSE(devices.wInGetOpen());

  devices.wInOpen();
  EXPECT_TRUE(devices.wInGetOpen());
  EXPECT_FALSE(devices.StopCapture.load());
  EXPECT_EQ(waveIn.GetCalls().open, 2);
  ASSERT_TRUE(waveIn.Deliver(Pattern(A().BufBytes, 2)));
  EXPECT_EQ(handoff.BlockCount.load(), 1);
}

// Start right after Stop: the new open waits for the pending close, which the next block
// completes, whichever comes first.
TEST_F(CaptureTest, OpenWhileACloseIsPendingWaitsForIt) {
  OpenCapture();
  devices.wInClose();
  std::thread driver([this] { waveIn.Deliver(Pattern(A().BufBytes, 9)); });
  devices.wInOpen();
  driver.join();
  EXPECT_TRUE(devices.wInGetOpen());
  EXPECT_EQ(waveIn.GetCalls().open, 2);
  EXPECT_EQ(waveIn.GetCalls().close, 1);
  EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(CaptureTest, InitAppliesTheSettingsAndAnswersTheFormatQuery) {
  EXPECT_TRUE(devices.wInInit());
  EXPECT_EQ(waveIn.GetCalls().query, 1);
  EXPECT_FALSE(devices.wInGetOpen());
  waveIn.SetQueryResult(WAVERR_BADFORMAT);
  EXPECT_FALSE(devices.wInInit());
  devices.wInOpen();
  EXPECT_FALSE(devices.wInGetOpen());
  EXPECT_EQ(waveIn.GetCalls().open, 0);
}

}  // namespace
}  // namespace kelvane
