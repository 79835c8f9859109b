/*
 * Tests the classic analysis thread through the BlockHandoff it shares with the capture, whose
 * part the fixture plays. A test starts a run, delivers a block and waits for the Analysed flag,
 * which Deliver clears and the thread sets again. It then ends the run and waits for the thread to
 * go idle before it checks the iteration count, the messages in the sender and the reports in the
 * host. Both recorders are read under their mutexes.
 */
#include "analysis/classic/analysis_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/classic_analyser.h"
#include "tests/support/recording_host.h"

namespace kelvane {
namespace {

using testing::RecordingHost;

// Keeps the messages and drops their times. The lock is needed because the analysis thread may add
// a message while the test reads the list.
class RecordingSender : public MessageSink {
 public:
  void OnMessage(double, uint32_t message) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
  }
  std::mutex mutex;
  std::vector<uint32_t> messages;
};

class AnalysisThreadTest : public ::testing::Test {
 protected:
  static constexpr int32_t kN = 2048;

  void SetUp() override {
    ClassicParams params;
    params.BufBytes = kN;
    handoff.Analyser = std::make_unique<ClassicAnalyser>(params, sender);
    handoff.SampleBlock.reset(new uint8_t[kN]);
    handoff.SampleBlockBytes = kN;
    // 128 is the zero level of unsigned 8-bit samples, so the block starts out silent.
    std::memset(handoff.SampleBlock.get(), 128, kN);
  }

  ClassicAnalyser& A() { return *handoff.Analyser; }

  // What the capture does for each filled buffer.
  void Deliver(const std::vector<uint8_t>& block) {
    {
      std::lock_guard<std::mutex> lock(handoff.CritSect);
      std::memcpy(handoff.SampleBlock.get(), block.data(), block.size());
    }
    // The count goes up before the flag announces the block, so that a thread woken by the flag
    // already sees the new number.
    handoff.BlockCount.fetch_add(1);
    handoff.SetAnalysed(false);
  }

  // Call it after Deliver; with the flag still set from an earlier block it would return at once.
  // A failed assertion leaves only this helper, and the test goes on.
  void WaitAnalysed() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handoff.Analysed.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(handoff.Analysed.load());
  }

  static std::vector<uint8_t> Silence() { return std::vector<uint8_t>(kN, 128); }
  // A sine at MIDI note 40 + entry, loud enough for a Note On and soft enough that its
  // neighbours stay below it.
  static std::vector<uint8_t> Tone(int entry) {
    std::vector<uint8_t> block(kN);
    // Note 60 is the reference pitch. Entry 36 is note 76, 16 semitones higher, so about 659 Hz.
    // Dividing j by 42050 below gives the sample's time in seconds, and the amplitude of 6 keeps
    // the bytes between 122 and 134.
    double f = 261.62 * std::pow(2.0, (40 + entry - 60) / 12.0);
    for (int j = 0; j < kN; ++j) {
      block[j] = static_cast<uint8_t>(128 + std::lround(6 * std::sin(2 * M_PI * f * j / 42050)));
    }
    return block;
  }

  // Declared before the handoff so that it is destroyed after the analyser, which was given a
  // reference to it. Each test's thread is a local and ends before all three.
  RecordingSender sender;
  BlockHandoff handoff;
  RecordingHost host;
};

TEST_F(AnalysisThreadTest, AnalysesEachAnnouncedBlockOnceAndReportsNoLoss) {
  TFFTThread thread(handoff, host);
  handoff.SetAnalysed(true);
  handoff.SetRunning(true);
  // Waiting after every delivery keeps a block from being overwritten, hence three loss reports of
  // 0.
  for (int i = 0; i < 3; ++i) {
    Deliver(Tone(36));
    WaitAnalysed();
  }
  handoff.SetRunning(false);
  thread.WaitIdle();
  EXPECT_EQ(thread.Iterations(), 3u);
  std::lock_guard<std::mutex> lock(host.mutex);
  EXPECT_EQ(host.lostCounts, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_TRUE(host.stops.empty());
  std::lock_guard<std::mutex> midi(sender.mutex);
  bool noteOn76 = false;
  // The mask drops the velocity: 0x90 is a Note On on the first channel and 0x4C is note 76, the
  // tone of entry 36.
  for (uint32_t m : sender.messages) noteOn76 = noteOn76 || (m & 0xFFFF) == 0x4C90u;
  EXPECT_TRUE(noteOn76);
}

TEST_F(AnalysisThreadTest, BlocksOverwrittenBeforeTheNextIterationAreCountedAsLost) {
  TFFTThread thread(handoff, host);
  handoff.SetRunning(true);
  handoff.SetAnalysed(true);
  // P was the last one taken; A, B and C were overwritten by D before the thread got to it.
  handoff.BlockCount.store(3);
  // Deliver raises the count from 3 to 4. The thread had taken none, so of four blocks one is
  // analysed and 3 are lost.
  Deliver(Silence());
  WaitAnalysed();
  handoff.SetRunning(false);
  thread.WaitIdle();
  std::lock_guard<std::mutex> lock(host.mutex);
  EXPECT_EQ(host.lostCounts, (std::vector<int32_t>{3}));
}

TEST_F(AnalysisThreadTest, NothingIsAnalysedWithoutARun) {
  TFFTThread thread(handoff, host);
  Deliver(Tone(5));
  // That nothing happens cannot be waited for, so the thread gets a fixed time in which it could
  // have gone wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(thread.Iterations(), 0u);
  EXPECT_FALSE(handoff.Analysed.load());
}

TEST_F(AnalysisThreadTest, FailedCorrelationStopsTheRunAndTheIterationStillCompletes) {
  TFFTThread thread(handoff, host);
  // Without its note table the correlation fails. This must reach the host as a stop, not as a
  // failure, and the block must still be marked analysed or WaitAnalysed would time out.
  FreeNoteTable(A().NoteTable);
  handoff.SetRunning(true);
  Deliver(Silence());
  WaitAnalysed();
  handoff.SetRunning(false);
  thread.WaitIdle();
  std::lock_guard<std::mutex> lock(host.mutex);
  EXPECT_EQ(host.stops, (std::vector<std::string>{"Bad FFT"}));
  EXPECT_TRUE(host.failures.empty());
  EXPECT_EQ(thread.Iterations(), 1u);
}

TEST_F(AnalysisThreadTest, AFailureElsewhereIsReportedAndTheThreadLivesOn) {
  TFFTThread thread(handoff, host);
  handoff.SetRunning(true);
  FreeSamples(A().Samples);
  Deliver(Silence());
  WaitAnalysed();
  // Put back between two blocks, so the second iteration has samples again: two iterations but one
  // failure show that the thread survived the first.
  A().Samples = AllocSamples();
  Deliver(Silence());
  WaitAnalysed();
  handoff.SetRunning(false);
  thread.WaitIdle();
  std::lock_guard<std::mutex> lock(host.mutex);
  EXPECT_EQ(host.failures.size(), 1u);
  EXPECT_EQ(thread.Iterations(), 2u);
}

TEST_F(AnalysisThreadTest, GraphSwitchIsReadForEveryBlock) {
  TFFTThread thread(handoff, host);
  handoff.SetRunning(true);
  Deliver(Tone(20));
  WaitAnalysed();
  host.graph.store(true);
  Deliver(Tone(20));
  WaitAnalysed();
  handoff.SetRunning(false);
  thread.WaitIdle();
  std::lock_guard<std::mutex> lock(host.mutex);
  // The switch was turned on between the two blocks, so only the second gives a curve. The
  // assertion stops the test before an empty list is indexed; position 20 belongs to the tone's
  // entry.
  ASSERT_EQ(host.curves.size(), 1u);
  EXPECT_EQ(host.curves[0].size(), 44u);
  EXPECT_GT(host.curves[0][20], 20);
}

TEST_F(AnalysisThreadTest, ZeroingWhileIdleClearsTheMagnitudes) {
  TFFTThread thread(handoff, host);
  handoff.SetRunning(true);
  Deliver(Tone(20));
  WaitAnalysed();
  handoff.SetRunning(false);
  thread.WaitIdle();
  // Without a magnitude above zero here, the check for zeros at the end would prove nothing.
  ASSERT_GT(A().Magnitudes[20], 0);
  thread.ZeroMagnitudes();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // ZeroMagnitudes only leaves a request for the thread, which has to carry it out with no run
  // going.
  while (thread.ZeroPending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread.WaitIdle();
  for (int i = 0; i < kMaxBins; ++i) ASSERT_EQ(A().Magnitudes[i], 0) << i;
}

TEST_F(AnalysisThreadTest, EndsPromptlyWhenIdle) {
  auto start = std::chrono::steady_clock::now();
  { TFFTThread thread(handoff, host); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kelvane
