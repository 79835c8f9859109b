/*
 * Checks how captured audio reaches a consumer, first through a back-end whose device the test
 * plays and then through audio files. Samples pushed into the sink, or read from a file, come back
 * through a recorder's callbacks, and the recorder keeps them under a lock for the test thread to
 * wait on and compare. A capture is opened, started and closed in that order, and its handle is
 * refused after the close. A recorder that was given a driver closes its own capture once the end
 * is reported; one without a driver leaves the close to the test.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio/file_wave_in.h"
#include "devices/capture/stream_wave_in.h"
#include "tests/support/pcm_format.h"

namespace kelvane {
namespace {

// An upper bound for a wait, not a delay: a wait returns as soon as its condition holds, so only a
// failing test takes this long.
constexpr auto kPatience = std::chrono::seconds(60);

using testing::Pcm;

// ---------------------------------------------------------------------------------------------
// What the consumer receives. As the devices do, it closes the device from inside when the
// capture ends, and, when asked, at the next stretch.

class SampleRecorder : public SampleConsumer {
 public:
  // A recorder without a driver cannot use Open, which dereferences driver_; such a test calls
  // OpenSamples itself and keeps the handle.
  explicit SampleRecorder(WaveInDriver* driver = nullptr) : driver_(driver) {}

  // Opens device 0 and starts it with `granularity`; the open's result, or the start's.
  MmResult Open(std::size_t granularity) {
    // The handle is stored before the start, so it is already set when a callback passes it to
    // Close. If only the start fails, the handle stays set and the test can still close it.
    const MmResult opened = driver_->OpenSamples(&handle_, 0, *this, &rate_);
    if (opened != MMSYSERR_NOERROR) return opened;
    return driver_->StartSamples(handle_, granularity);
  }
  WaveInHandle Handle() const { return handle_; }

  void OnSamples(const float* samples, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      ++callsAfterClose;
      return;
    }
    samples_.insert(samples_.end(), samples, samples + count);
    stretches_.push_back(count);
    if (closeOnNextStretch) {
      // Runs with mutex_ held, and std::mutex is not recursive: a Close that called back into this
      // recorder on the same thread would deadlock.
      EXPECT_EQ(driver_->Close(handle_), MMSYSERR_NOERROR);
      closed_ = true;
    }
    changed_.notify_all();
  }
  void OnInputEnded() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes nobody, so a wait on this count alone could sleep until the timeout. The tests read it
    // after they have seen the capture end.
    ++inputEnds_;
  }
  void OnCaptureEnded(const char* reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      ++callsAfterClose;
      return;
    }
    // The reason is copied into a string before Close, so its text need not outlive the capture.
    ended_.emplace_back(reason);
    if (driver_ != nullptr) {
      EXPECT_EQ(driver_->Close(handle_), MMSYSERR_NOERROR);
      closed_ = true;
    }
    // Notified under the lock, so a waiter cannot return from WaitFor, and the test cannot go on,
    // before this call is done.
    changed_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with mutex_ held. It may use Count and HasEnded, which take no lock, but
    // Samples, Stretches, Ended or InputEnds would lock the same mutex again and hang.
    return changed_.wait_for(lock, kPatience, done);
  }
  bool WaitForEnd() {
    // Both flags are needed: a close on the next stretch sets closed_ without any reason, while a
    // recorder without a driver gets a reason and never sets closed_.
    return WaitFor([this] { return closed_ || !ended_.empty(); });
  }
  // For WaitFor's conditions, which run under the lock.
  std::size_t Count() const { return samples_.size(); }
  bool HasEnded() const { return !ended_.empty(); }
  std::vector<float> Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  std::vector<std::size_t> Stretches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stretches_;
  }
  std::vector<std::string> Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  int InputEnds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputEnds_;
  }

  std::atomic<bool> closeOnNextStretch{false};
  std::atomic<int> callsAfterClose{0};

 private:
  WaveInDriver* driver_;
  WaveInHandle handle_ = kNoWaveIn;
  double rate_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::size_t> stretches_;
  std::vector<std::string> ended_;
  int inputEnds_ = 0;
  // Set only when the recorder itself closes the capture. After a Close from the test thread it
  // stays false, and later calls would not show in callsAfterClose.
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// A back-end whose device the test plays: the test pushes into the sink from its own thread,
// which plays the audio callback.

class PushedWaveIn : public StreamWaveIn {
 public:
  explicit PushedWaveIn(double rate, std::chrono::milliseconds stallLimit = {})
      : rate_(rate), stallLimit_(stallLimit) {}
  // CloseAll has to run here and not in the base destructor: Pushed::Close writes sink_, closes_
  // and closedAsLost_, and these members are gone by the time the base class is destroyed.
  ~PushedWaveIn() override { CloseAll(); }

  unsigned GetNumDevs() override { return devices; }
  std::string DeviceName(unsigned) override { return "pushed"; }

  // Null until a start succeeds and again after the close, so a test must fetch it after Open and
  // not keep using it past the end.
  CaptureSink* Sink() { return sink_.load(); }
  int Closes() const { return closes_.load(); }
  bool ClosedAsLost() const { return closedAsLost_.load(); }

  // Plain fields, not atomics: the tests change them while no capture is running.
  unsigned devices = 1;
  MmResult startResult = MMSYSERR_NOERROR;

 protected:
  // Takes whatever device number and format it is given, so the refusals the tests expect have to
  // come from the base class.
  MmResult OpenSource(unsigned, const WaveFormatEx&, std::unique_ptr<Source>* source) override {
    *source = std::make_unique<Pushed>(*this);
    return MMSYSERR_NOERROR;
  }

 private:
  class Pushed : public Source {
   public:
    explicit Pushed(PushedWaveIn& owner) : owner_(owner) {}
    double Rate() const override { return owner_.rate_; }
    MmResult Start(CaptureSink& sink) override {
      // A refused start returns before the sink is stored, which is why Sink() is still null after
      // it.
      if (owner_.startResult != MMSYSERR_NOERROR) return owner_.startResult;
      owner_.sink_.store(&sink);
      return MMSYSERR_NOERROR;
    }
    void Close(bool lost) override {
      owner_.sink_.store(nullptr);
      // Holds the flag of the latest close only, while closes_ adds up over the driver's life.
      owner_.closedAsLost_.store(lost);
      ++owner_.closes_;
    }
    // Zero unless the test asks for a limit; the tests that keep zero expect no stall report,
    // however long they pause between pushes.
    std::chrono::milliseconds StallLimit() const override { return owner_.stallLimit_; }

   private:
    PushedWaveIn& owner_;
  };

  const double rate_;
  const std::chrono::milliseconds stallLimit_;
  std::atomic<CaptureSink*> sink_{nullptr};
  std::atomic<int> closes_{0};
  std::atomic<bool> closedAsLost_{false};
};

TEST(StreamWaveIn, QueryAcceptsMonoPcmOfAnyRateUpTo192000) {
  PushedWaveIn driver(48000);
  struct Case {
    const char* name;
    WaveFormatEx format;
    MmResult result;
  };
  WaveFormatEx stereo = Pcm(44100, 16);
  stereo.nChannels = 2;
  // Two channels of two bytes each: the block size agrees with the channel count, so a mismatch
  // between them cannot be what gets this format refused.
  stereo.nBlockAlign = 4;
  WaveFormatEx floats = Pcm(44100, 16);
  floats.wFormatTag = 3;
  WaveFormatEx misaligned = Pcm(44100, 16);
  // Mono at 16 bits needs 2 bytes per frame, so 1 contradicts the other fields.
  misaligned.nBlockAlign = 1;
  const Case cases[] = {
      {"Usual", Pcm(42050, 8), MMSYSERR_NOERROR},
      {"Sixteen", Pcm(44100, 16), MMSYSERR_NOERROR},
      {"Slowest", Pcm(1, 8), MMSYSERR_NOERROR},
      {"Fastest", Pcm(192000, 16), MMSYSERR_NOERROR},
      {"TooFast", Pcm(192001, 16), WAVERR_BADFORMAT},
      {"NoRate", Pcm(0, 8), WAVERR_BADFORMAT},
      {"TwentyFour", Pcm(44100, 24), WAVERR_BADFORMAT},
      {"Stereo", stereo, WAVERR_BADFORMAT},
      {"Float", floats, WAVERR_BADFORMAT},
      {"Misaligned", misaligned, WAVERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(driver.QueryFormat(0, c.format), c.result);
  }
  // With one device the only valid number is 0, so 1 is out of range. With no devices at all even
  // 0 gives the no-driver result instead.
  EXPECT_EQ(driver.QueryFormat(1, Pcm(42050, 8)), MMSYSERR_BADDEVICEID);
  driver.devices = 0;
  EXPECT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NODRIVER);
  SampleRecorder recorder;
  WaveInHandle handle = kNoWaveIn;
  double rate = 0;
  EXPECT_EQ(driver.OpenSamples(&handle, 0, recorder, &rate), MMSYSERR_NODRIVER);
  EXPECT_EQ(handle, kNoWaveIn);
}

std::vector<float> Sine(double frequency, double rate, std::size_t count, double amplitude) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return s;
}

TEST(StreamWaveIn, CloseFromInsideTheConsumerEndsTheCaptureAndAllowsANewOne) {
  PushedWaveIn driver(8000);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SampleRecorder recorder(&driver);
    ASSERT_EQ(recorder.Open(100), MMSYSERR_NOERROR);
    recorder.closeOnNextStretch = true;
    const std::vector<float> audio(1000, 0.25f);
    driver.Sink()->Push(audio.data(), audio.size());
    ASSERT_TRUE(recorder.WaitForEnd());
    // 1000 samples make ten stretches of 100, yet only one call may arrive, because the recorder
    // closes during the first. That call may carry several stretches at once, so its size is not
    // checked.
    EXPECT_EQ(recorder.Stretches().size(), 1u);
    EXPECT_EQ(driver.Closes(), round + 1);
    EXPECT_EQ(driver.StartSamples(recorder.Handle(), 100), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(recorder.callsAfterClose.load(), 0);
  }
}

TEST(StreamWaveIn, LostDeviceIsReportedOnceOnOneLine) {
  PushedWaveIn driver(44100);
  SampleRecorder recorder(&driver);
  ASSERT_EQ(recorder.Open(256), MMSYSERR_NOERROR);
  // Fetched once, before the thread starts: the recorder closes the capture on the first report,
  // which nulls Sink() and could leave the second call without a pointer.
  CaptureSink* sink = driver.Sink();
  std::thread device([sink] {
    sink->Lost("Cable pulled\nout of the socket\n");
    sink->Lost("a second report");
  });
  device.join();
  ASSERT_TRUE(recorder.WaitForEnd());
  // The inner newline becomes a space and the trailing one is dropped. The second report leaves no
  // entry, and a lost device does not count as an end of input.
  EXPECT_EQ(recorder.Ended(), std::vector<std::string>{"Cable pulled out of the socket"});
  EXPECT_EQ(recorder.InputEnds(), 0);
  EXPECT_TRUE(driver.ClosedAsLost());
}

TEST(StreamWaveIn, DeviceThatStopsDeliveringCountsAsLost) {
  PushedWaveIn driver(48000, std::chrono::milliseconds(50));
  SampleRecorder recorder(&driver);
  ASSERT_EQ(recorder.Open(960), MMSYSERR_NOERROR);
  // Exactly five stretches of 960, so nothing is left waiting and every sample must have arrived
  // before the stall is reported.
  const std::vector<float> audio(4800, 0.1f);
  driver.Sink()->Push(audio.data(), audio.size());
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ(recorder.Ended(),
            std::vector<std::string>{"The audio device stopped delivering sound."});
  EXPECT_EQ(recorder.Samples().size(), audio.size());
}

TEST(StreamWaveIn, AudioThatFindsNoRoomIsCountedAsOverflow) {
  PushedWaveIn driver(48000);
  SampleRecorder recorder(&driver);
  ASSERT_EQ(recorder.Open(256), MMSYSERR_NOERROR);
  // More at once than the ring holds (half a second): the rest is dropped.
  const std::vector<float> audio(48000, 0.5f);
  driver.Sink()->Push(audio.data(), audio.size());
  // One second of audio at this rate. How much is dropped depends on what the consumer drains
  // meanwhile, so the test asks only for more than zero. It must ask before the close, since a
  // closed handle reports 0.
  EXPECT_GT(driver.Overflows(recorder.Handle()), 0u);
  EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
}

TEST(StreamWaveIn, FailedStartLeavesTheDeviceOpenAndStopped) {
  PushedWaveIn driver(48000);
  driver.startResult = MMSYSERR_ALLOCATED;
  SampleRecorder recorder(&driver);
  EXPECT_EQ(recorder.Open(64), MMSYSERR_ALLOCATED);
  EXPECT_EQ(driver.Sink(), nullptr);
  // The failed start did not use up the handle, so the close still succeeds.
  EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
}

TEST(StreamWaveIn, DriverDestroyedWithAnOpenCaptureClosesIt) {
  auto driver = std::make_unique<PushedWaveIn>(48000);
  SampleRecorder recorder(driver.get());
  ASSERT_EQ(recorder.Open(4096), MMSYSERR_NOERROR);
  const std::vector<float> audio(10000, 0.3f);
  driver->Sink()->Push(audio.data(), audio.size());
  // Destroyed explicitly while the recorder still exists. At the end of the scope the recorder,
  // declared later, would go first and leave the open capture with a dead consumer.
  driver.reset();
}

// Distinct values that neither width conversion could keep.
std::vector<float> Ramp(std::size_t from, std::size_t count) {
  // Steps of 0.00001 are finer than a 16-bit step of about 0.00003, so neighbouring values would
  // merge if the samples passed through 16 bits. The longest ramp here, 48077 values, stays below
  // 0.5.
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<float>(from + i) * 1.0e-5f + 1.0e-7f;
  return s;
}

TEST(StreamWaveIn, HandsOnEachWholeStretchAsItCompletes) {
  // 44100 Hz is taken as it is: the analysis converts rates, not the layer.
  PushedWaveIn driver(44100);
  SampleRecorder recorder;
  WaveInHandle handle = kNoWaveIn;
  double rate = 0;
  ASSERT_EQ(driver.OpenSamples(&handle, 0, recorder, &rate), MMSYSERR_NOERROR);
  EXPECT_EQ(rate, 44100.0);
  ASSERT_EQ(driver.StartSamples(handle, 256), MMSYSERR_NOERROR);
  ASSERT_NE(driver.Sink(), nullptr);

  // A stretch completed by several small pushes is handed on without waiting for more audio.
  const std::vector<float> audio = Ramp(0, 1000);
  driver.Sink()->Push(audio.data(), 100);
  // 100 + 200 = 300 samples complete one stretch of 256 and leave 44. The next 700 make 744, which
  // is two more stretches and a rest of 232.
  driver.Sink()->Push(audio.data() + 100, 200);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count() >= 256; }));
  driver.Sink()->Push(audio.data() + 300, 700);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count() >= 768; }));
  // The rest of a stretch waits for its end, here the end of the input.
  driver.Sink()->MarkEnd();
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.HasEnded(); }));

  EXPECT_EQ(recorder.Ended(), std::vector<std::string>{"End of input file."});
  EXPECT_EQ(recorder.InputEnds(), 1);
  EXPECT_EQ(recorder.Samples(), audio);
  const std::vector<std::size_t> stretches = recorder.Stretches();
  // One call may carry several whole stretches, such as 512 samples, so the sizes are checked as
  // multiples of 256. Only the last call may be shorter.
  for (std::size_t i = 0; i + 1 < stretches.size(); ++i) EXPECT_EQ(stretches[i] % 256, 0u) << i;
  EXPECT_EQ(stretches.back(), 1000u - 768u);
  // The capture has ended but its handle is still open, as this recorder has no driver to close it
  // with.
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
}

TEST(StreamWaveIn, StartRefusesWhatItCannotRun) {
  PushedWaveIn driver(48000);
  SampleRecorder recorder;
  WaveInHandle handle = kNoWaveIn;
  double rate = 0;
  ASSERT_EQ(driver.OpenSamples(&handle, 0, recorder, &rate), MMSYSERR_NOERROR);
  // A refused stretch length leaves the device open, so the next start succeeds. Starting again
  // with the same length is accepted, with another length it is refused.
  EXPECT_EQ(driver.StartSamples(handle, 0), MMSYSERR_INVALPARAM);
  ASSERT_EQ(driver.StartSamples(handle, 256), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.StartSamples(handle, 256), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.StartSamples(handle, 128), MMSYSERR_INVALPARAM);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.StartSamples(handle, 256), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.Overflows(handle), 0u);
}

// ---------------------------------------------------------------------------------------------
// The audio file back-end

class TempWave {
 public:
  TempWave(const std::vector<float>& frames, int channels, int rate) {
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // files within one process apart.
    static std::atomic<int> serial{0};
    path_ = ::testing::TempDir() + "kelvane_in_" + std::to_string(getpid()) + "_" +
            std::to_string(serial++) + ".wav";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // Float samples keep values such as 1.5, beyond full scale, so the tests can compare for exact
    // equality.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
    // A fatal ASSERT cannot be used in a constructor, hence a recorded failure and an early
    // return.
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return;
    // Counts frames, not single values: six interleaved stereo values are three frames.
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
  }
  ~TempWave() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(FileWaveIn, SamplesPassUntouchedAtTheFilesRateAndChannelsAreMixed) {
  struct Case {
    const char* name;
    std::vector<float> frames;
    int channels;
    std::vector<float> mono;
  };
  // Each stereo frame becomes the mean of its two values: (0.5 - 0.25) / 2 = 0.125, (1 + 1) / 2 =
  // 1 and (-0.5 + 0.5) / 2 = 0. All are exact in binary, so no tolerance is needed.
  const Case cases[] = {
      {"Mono",
       {0.0f, 0.25f, -0.5f, 0.99f, -1.0f, 1.5f},
       1,
       {0.0f, 0.25f, -0.5f, 0.99f, -1.0f, 1.5f}},
      {"StereoIsAveraged", {0.5f, -0.25f, 1.0f, 1.0f, -0.5f, 0.5f}, 2, {0.125f, 1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWave wave(c.frames, c.channels, 22050);
    FileWaveInDriver driver(wave.Path(), false);
    ASSERT_EQ(driver.GetNumDevs(), 1u);
    EXPECT_EQ(driver.DeviceName(0), wave.Path());
    SampleRecorder recorder(&driver);
    // The stretch is longer than the file: the end hands on what there is.
    ASSERT_EQ(recorder.Open(8), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(recorder.Samples(), c.mono);
    EXPECT_EQ(recorder.Ended(), std::vector<std::string>{"End of input file."});
    EXPECT_EQ(recorder.InputEnds(), 1);
  }
}

TEST(FileWaveIn, RealTimePaceDeliversTheWholeFile) {
  TempWave wave(std::vector<float>(4410, 0.2f), 1, 44100);
  FileWaveInDriver driver(wave.Path());
  SampleRecorder recorder(&driver);
  ASSERT_EQ(recorder.Open(441), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ(recorder.Samples(), std::vector<float>(4410, 0.2f));
  // The recorder has already closed this handle, yet the driver must still answer for it.
  EXPECT_TRUE(driver.Finished(recorder.Handle()));
}

// A dialog may play a file again and again for as long as it is open: what the driver keeps
// of the captures that ended stays bounded, and the latest ones are still answered for.
TEST(FileWaveIn, RemembersOnlyTheLatestEndedCaptures) {
  TempWave wave(std::vector<float>(16, 0.2f), 1, 22050);
  FileWaveInDriver driver(wave.Path(), false);
  std::vector<WaveInHandle> handles;
  // One capture more than the driver remembers, so exactly the first handle is forgotten and reads
  // as not finished.
  for (std::size_t i = 0; i < StreamWaveIn::kEndedKept + 1; ++i) {
    SampleRecorder recorder(&driver);
    ASSERT_EQ(recorder.Open(16), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitForEnd());
    handles.push_back(recorder.Handle());
  }
  EXPECT_FALSE(driver.Finished(handles.front()));
  for (std::size_t i = 1; i < handles.size(); ++i) EXPECT_TRUE(driver.Finished(handles[i])) << i;
}

TEST(FileWaveIn, MissingFileIsNoDevice) {
  FileWaveInDriver driver(::testing::TempDir() + "kelvane_no_such_file.wav");
  EXPECT_EQ(driver.GetNumDevs(), 0u);
  EXPECT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NODRIVER);
  SampleRecorder recorder(&driver);
  EXPECT_EQ(recorder.Open(256), MMSYSERR_NODRIVER);
  EXPECT_FALSE(driver.Finished(recorder.Handle()));
}

TEST(FileWaveIn, CloseDuringAFastCaptureStopsTheProducer) {
  // 960000 frames against the 6144 waited for leave plenty to deliver when the close comes. Had
  // the file run out first, the recorder would have closed the handle itself and the Close below
  // would fail.
  TempWave wave(Sine(100, 48000, 48000 * 20, 0.5), 1, 48000);
  FileWaveInDriver driver(wave.Path(), false);
  SampleRecorder recorder(&driver);
  ASSERT_EQ(recorder.Open(2048), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count() >= 3 * 2048; }));
  EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
  // A capture cut short does not count as finished, unlike one that reached the end of its file.
  EXPECT_FALSE(driver.Finished(recorder.Handle()));
}

TEST(FileWaveIn, EndsWithTheFilesLastSample) {
  // 48077 samples are 200 stretches of 240 and 77 over, so a lost final part would show in the
  // comparison.
  const std::vector<float> audio = Ramp(0, 48000 + 77);
  TempWave wave(audio, 1, 48000);
  FileWaveInDriver driver(wave.Path(), false);
  SampleRecorder recorder;
  WaveInHandle handle = kNoWaveIn;
  double rate = 0;
  ASSERT_EQ(driver.OpenSamples(&handle, 0, recorder, &rate), MMSYSERR_NOERROR);
  EXPECT_EQ(rate, 48000.0);
  ASSERT_EQ(driver.StartSamples(handle, 240), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.HasEnded(); }));
  EXPECT_EQ(recorder.Ended(), std::vector<std::string>{"End of input file."});
  EXPECT_EQ(recorder.Samples(), audio);
  EXPECT_TRUE(driver.Finished(handle));
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace kelvane
