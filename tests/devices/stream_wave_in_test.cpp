#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "analysis/classic/pcm_quantiser.h"
#include "analysis/resampler.h"
#include "devices/audio/file_wave_in.h"
#include "devices/capture/stream_wave_in.h"

namespace kelvane {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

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

// ---------------------------------------------------------------------------------------------
// Width conversion

TEST(SampleFormat, RoundsToNearestEvenAndClips) {
  struct Case {
    float x;
    uint8_t pcm8;
    int16_t pcm16;
  };
  const Case cases[] = {
      {0.0f, 128, 0},           {0.5f, 192, 16384},      {-0.5f, 64, -16384},
      {1.0f, 255, 32767},  // 128 and 32768 clip
      {-1.0f, 0, -32768},       {2.5f, 255, 32767},      {-7.0f, 0, -32768},
      {0.5f / 128, 128, 128},  // 0.5 rounds to the even 0
      {1.5f / 128, 130, 384},  // 1.5 rounds to the even 2
      {-1.5f / 128, 126, -384}, {0.5f / 32768, 128, 0},  {1.5f / 32768, 128, 2},
      {-2.5f / 32768, 128, -2}, {std::nanf(""), 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ToPcm8(c.x), c.pcm8);
    EXPECT_EQ(ToPcm16(c.x), c.pcm16);
  }
}

TEST(SampleFormat, SixteenBitSamplesAreLittleEndian) {
  const float in[] = {0.5f, -1.0f, 1.0f / 32768};
  uint8_t out[6] = {};
  FloatsToPcm(in, 3, 2, out);
  const uint8_t expected[6] = {0x00, 0x40, 0x00, 0x80, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);
  uint8_t bytes[3] = {};
  FloatsToPcm(in, 3, 1, bytes);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 128);
}

// ---------------------------------------------------------------------------------------------
// What the wave-in callback receives, re-queueing each buffer as the capture does.

class Recorder {
 public:
  explicit Recorder(WaveInDriver& driver) : driver_(driver) {}

  static void Proc(WaveInHandle hwi, uint32_t msg, uintptr_t instance, uintptr_t param1,
                   uintptr_t) {
    reinterpret_cast<Recorder*>(instance)->On(hwi, msg, param1);
  }

  MmResult Open(const WaveFormatEx& format, std::size_t bufferBytes, int buffers = 1) {
    const MmResult result =
        driver_.Open(&handle_, 0, format, &Recorder::Proc, reinterpret_cast<uintptr_t>(this));
    if (result != MMSYSERR_NOERROR) return result;
    for (int i = 0; i < buffers; ++i) {
      data_.emplace_back(bufferBytes);
      headers_.emplace_back();
    }
    for (int i = 0; i < buffers; ++i) {
      headers_[i].lpData = data_[i].data();
      headers_[i].dwBufferLength = static_cast<uint32_t>(bufferBytes);
      EXPECT_EQ(driver_.PrepareHeader(handle_, &headers_[i]), MMSYSERR_NOERROR);
      EXPECT_EQ(driver_.AddBuffer(handle_, &headers_[i]), MMSYSERR_NOERROR);
    }
    return driver_.Start(handle_);
  }

  // Waits until `done` holds or the capture ended.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done() || closed_; }) && done();
  }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return closed_; });
  }

  // Under the lock of WaitFor or after the end.
  std::vector<uint8_t>& Bytes() { return bytes_; }
  int Blocks() const { return blocks_; }
  const std::vector<std::string>& Lost() const { return lost_; }
  std::vector<uint32_t> BlockSizes() const { return sizes_; }

  std::vector<uint8_t> TakeBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  std::vector<std::string> TakeLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }
  WaveInHandle Handle() const { return handle_; }
  WaveHeader& Header(int i) { return headers_[i]; }

  // The next block closes the device from inside the callback instead of queueing it again.
  std::atomic<bool> closeOnNextBlock{false};
  std::atomic<int> callbacksAfterClose{0};

 private:
  void On(WaveInHandle hwi, uint32_t msg, uintptr_t param1) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      ++callbacksAfterClose;
      return;
    }
    if (msg == WIM_DATA) {
      auto* header = reinterpret_cast<WaveHeader*>(param1);
      EXPECT_TRUE((header->dwFlags & WHDR_DONE) != 0);
      EXPECT_TRUE((header->dwFlags & WHDR_INQUEUE) == 0);
      bytes_.insert(bytes_.end(), header->lpData, header->lpData + header->dwBytesRecorded);
      sizes_.push_back(header->dwBytesRecorded);
      ++blocks_;
      if (closeOnNextBlock) {
        EXPECT_EQ(driver_.Close(hwi), MMSYSERR_NOERROR);
        closed_ = true;
      } else {
        driver_.UnprepareHeader(hwi, header);
        driver_.PrepareHeader(hwi, header);
        driver_.AddBuffer(hwi, header);
      }
    } else if (msg == WIM_DEVICE_LOST) {
      lost_.emplace_back(reinterpret_cast<const char*>(param1));
      EXPECT_EQ(driver_.Close(hwi), MMSYSERR_NOERROR);
      closed_ = true;
    }
    changed_.notify_all();
  }

  WaveInDriver& driver_;
  WaveInHandle handle_ = kNoWaveIn;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<WaveHeader> headers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> sizes_;
  std::vector<std::string> lost_;
  int blocks_ = 0;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// A back-end whose device the test plays: the test pushes into the sink from its own thread,
// which plays the audio callback.

class PushedWaveIn : public StreamWaveIn {
 public:
  explicit PushedWaveIn(double rate, std::chrono::milliseconds stallLimit = {})
      : rate_(rate), stallLimit_(stallLimit) {}
  ~PushedWaveIn() override { CloseAll(); }

  unsigned GetNumDevs() override { return devices; }
  std::string DeviceName(unsigned) override { return "pushed"; }

  CaptureSink* Sink() { return sink_.load(); }
  int Closes() const { return closes_.load(); }
  bool ClosedAsLost() const { return closedAsLost_.load(); }

  unsigned devices = 1;
  MmResult startResult = MMSYSERR_NOERROR;

 protected:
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
      if (owner_.startResult != MMSYSERR_NOERROR) return owner_.startResult;
      owner_.sink_.store(&sink);
      return MMSYSERR_NOERROR;
    }
    void Close(bool lost) override {
      owner_.sink_.store(nullptr);
      owner_.closedAsLost_.store(lost);
      ++owner_.closes_;
    }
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
  stereo.nBlockAlign = 4;
  WaveFormatEx floats = Pcm(44100, 16);
  floats.wFormatTag = 3;
  WaveFormatEx misaligned = Pcm(44100, 16);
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
  EXPECT_EQ(driver.QueryFormat(1, Pcm(42050, 8)), MMSYSERR_BADDEVICEID);
  driver.devices = 0;
  EXPECT_EQ(driver.QueryFormat(0, Pcm(42050, 8)), MMSYSERR_NODRIVER);
  WaveInHandle handle = kNoWaveIn;
  EXPECT_EQ(driver.Open(&handle, 0, Pcm(42050, 8), &Recorder::Proc, 0), MMSYSERR_NODRIVER);
  EXPECT_EQ(handle, kNoWaveIn);
}

TEST(StreamWaveIn, HeaderQueueFollowsTheLayersRules) {
  PushedWaveIn driver(8000);
  Recorder recorder(driver);
  WaveInHandle handle = kNoWaveIn;
  ASSERT_EQ(driver.Open(&handle, 0, Pcm(8000, 16), &Recorder::Proc,
                        reinterpret_cast<uintptr_t>(&recorder)),
            MMSYSERR_NOERROR);
  uint8_t data[64];
  WaveHeader header;
  header.lpData = data;
  header.dwBufferLength = sizeof data;
  EXPECT_EQ(driver.AddBuffer(handle, &header), WAVERR_UNPREPARED);
  EXPECT_EQ(driver.PrepareHeader(handle + 1000, &header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.PrepareHeader(handle, nullptr), MMSYSERR_INVALPARAM);
  EXPECT_EQ(driver.PrepareHeader(handle, &header), MMSYSERR_NOERROR);
  EXPECT_NE(header.dwFlags & WHDR_PREPARED, 0u);
  EXPECT_EQ(driver.AddBuffer(handle, &header), MMSYSERR_NOERROR);
  EXPECT_NE(header.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_EQ(driver.AddBuffer(handle, &header), WAVERR_STILLPLAYING);
  EXPECT_EQ(driver.UnprepareHeader(handle, &header), WAVERR_STILLPLAYING);

  WaveHeader tooShort;
  tooShort.lpData = data;
  tooShort.dwBufferLength = 1;  // less than one 16-bit sample
  driver.PrepareHeader(handle, &tooShort);
  EXPECT_EQ(driver.AddBuffer(handle, &tooShort), MMSYSERR_INVALPARAM);

  // Closing gives a queued buffer back.
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_NE(header.dwFlags & WHDR_DONE, 0u);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.Start(handle), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.Overflows(handle), 0u);
}

std::vector<float> Sine(double frequency, double rate, std::size_t count, double amplitude) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return s;
}

TEST(StreamWaveIn, BuffersAreFilledInQueueOrderAtTheDevicesRate) {
  PushedWaveIn driver(16000);
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(Pcm(16000, 16), 200, 3), MMSYSERR_NOERROR);
  const std::vector<float> audio = Sine(300, 16000, 4000, 0.7);
  // In uneven pieces, as a callback delivers them.
  for (std::size_t at = 0; at < audio.size();) {
    const std::size_t n = std::min<std::size_t>(37 + at % 101, audio.size() - at);
    driver.Sink()->Push(audio.data() + at, n);
    at += n;
  }
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Bytes().size() == 2 * audio.size(); }));
  std::vector<uint8_t> expected(2 * audio.size());
  FloatsToPcm(audio.data(), audio.size(), 2, expected.data());
  EXPECT_EQ(recorder.TakeBytes(), expected);
  EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.Closes(), 1);
  EXPECT_FALSE(driver.ClosedAsLost());
}

// The notification thread sleeps through the callbacks that cannot complete a buffer, but never
// past the one that can: each buffer must go on with no audio pushed after it.
TEST(StreamWaveIn, EachBufferGoesOnWithTheCallbackThatCompletesIt) {
  struct Case {
    const char* name;
    double deviceRate;
    uint32_t rate;
    std::size_t buffer;  // 8-bit samples
  };
  const Case cases[] = {
      {"AtTheDevicesRate", 16000, 16000, 2048}, {"Downsampled", 48000, 42050, 2048},
      {"Upsampled", 44100, 48000, 2048},        {"SmallBuffers", 48000, 42050, 100},
      {"LargeBuffers", 48000, 44100, 8194},
  };
  constexpr std::size_t kPeriod = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushedWaveIn driver(c.deviceRate);
    Recorder recorder(driver);
    ASSERT_EQ(recorder.Open(Pcm(c.rate, 8), c.buffer, 2), MMSYSERR_NOERROR);
    // How much the device's resampler can have made of the audio so far.
    std::unique_ptr<Resampler> reference;
    if (c.deviceRate != c.rate) {
      reference = std::make_unique<Resampler>(c.deviceRate, c.rate, LiveResampleRecipe());
      ASSERT_TRUE(reference->Ok());
    }
    const std::vector<float> audio = Sine(440, c.deviceRate, 160 * kPeriod, 0.5);
    std::vector<float> made(2 * kPeriod);
    std::size_t outputs = 0;
    for (std::size_t at = 0; at < audio.size(); at += kPeriod) {
      driver.Sink()->Push(audio.data() + at, kPeriod);
      if (reference == nullptr) {
        outputs += kPeriod;
      } else {
        std::size_t used = 0;
        outputs += reference->Process(audio.data() + at, kPeriod, &used, made.data(), made.size());
      }
      const int complete = static_cast<int>(outputs / c.buffer);
      ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Blocks() >= complete; }))
          << "buffer " << complete << " did not follow sample " << at + kPeriod;
    }
    EXPECT_GE(recorder.Blocks(), 3);
    EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
  }
}

TEST(StreamWaveIn, CloseFromInsideTheCallbackEndsTheCaptureAndAllowsANewOne) {
  PushedWaveIn driver(8000);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Recorder recorder(driver);
    ASSERT_EQ(recorder.Open(Pcm(8000, 8), 100), MMSYSERR_NOERROR);
    recorder.closeOnNextBlock = true;
    const std::vector<float> audio(1000, 0.25f);
    driver.Sink()->Push(audio.data(), audio.size());
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(recorder.Blocks(), 1);
    EXPECT_EQ(driver.Closes(), round + 1);
    EXPECT_EQ(driver.Start(recorder.Handle()), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(recorder.callbacksAfterClose.load(), 0);
  }
}

TEST(StreamWaveIn, LostDeviceIsReportedOnceOnOneLine) {
  PushedWaveIn driver(44100);
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(Pcm(42050, 8), 2048), MMSYSERR_NOERROR);
  CaptureSink* sink = driver.Sink();
  std::thread device([sink] {
    sink->Lost("Cable pulled\nout of the socket\n");
    sink->Lost("a second report");
  });
  device.join();
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ(recorder.TakeLost(), std::vector<std::string>{"Cable pulled out of the socket"});
  EXPECT_TRUE(driver.ClosedAsLost());
}

TEST(StreamWaveIn, DeviceThatStopsDeliveringCountsAsLost) {
  PushedWaveIn driver(48000, std::chrono::milliseconds(50));
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(Pcm(48000, 16), 960), MMSYSERR_NOERROR);
  const std::vector<float> audio(4800, 0.1f);
  driver.Sink()->Push(audio.data(), audio.size());
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ(recorder.TakeLost(),
            std::vector<std::string>{"The audio device stopped delivering sound."});
  EXPECT_EQ(recorder.Blocks(), 10);
}

TEST(StreamWaveIn, AudioThatFindsNoRoomIsCountedAsOverflow) {
  PushedWaveIn driver(48000);
  WaveInHandle handle = kNoWaveIn;
  Recorder recorder(driver);
  ASSERT_EQ(driver.Open(&handle, 0, Pcm(48000, 8), &Recorder::Proc,
                        reinterpret_cast<uintptr_t>(&recorder)),
            MMSYSERR_NOERROR);
  ASSERT_EQ(driver.Start(handle), MMSYSERR_NOERROR);
  // No buffer is queued: the ring fills up and the rest is dropped.
  const std::vector<float> audio(4096, 0.5f);
  for (int i = 0; i < 1000; ++i) driver.Sink()->Push(audio.data(), audio.size());
  EXPECT_GT(driver.Overflows(handle), 0u);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
}

TEST(StreamWaveIn, FailedStartLeavesTheDeviceOpenAndStopped) {
  PushedWaveIn driver(48000);
  driver.startResult = MMSYSERR_ALLOCATED;
  Recorder recorder(driver);
  EXPECT_EQ(recorder.Open(Pcm(48000, 8), 64), MMSYSERR_ALLOCATED);
  EXPECT_EQ(driver.Sink(), nullptr);
  EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
}

TEST(StreamWaveIn, DriverDestroyedWithAnOpenCaptureClosesIt) {
  auto driver = std::make_unique<PushedWaveIn>(48000);
  Recorder recorder(*driver);
  ASSERT_EQ(recorder.Open(Pcm(42050, 16), 4096), MMSYSERR_NOERROR);
  const std::vector<float> audio(10000, 0.3f);
  driver->Sink()->Push(audio.data(), audio.size());
  driver.reset();
}

// ---------------------------------------------------------------------------------------------
// The audio file back-end, and through it the rate conversion

class TempWave {
 public:
  TempWave(const std::vector<float>& frames, int channels, int rate) {
    static std::atomic<int> serial{0};
    path_ = ::testing::TempDir() + "kelvane_in_" + std::to_string(getpid()) + "_" +
            std::to_string(serial++) + ".wav";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return;
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
  }
  ~TempWave() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Zero crossings upward of 16-bit little-endian samples.
int RisingCrossings(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
  int crossings = 0;
  auto at = [&bytes](std::size_t i) {
    return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  for (std::size_t i = from + 1; i < to; ++i) crossings += at(i - 1) < 0 && at(i) >= 0;
  return crossings;
}

struct RateCase {
  const char* name;
  int fileRate;
  uint32_t captureRate;
};

class FileRate : public ::testing::TestWithParam<RateCase> {};

// Three seconds of a file come out as exactly three seconds at the requested rate, with the
// pitch where it was.
TEST_P(FileRate, DeliversExactlyTheRequestedRate) {
  const RateCase& c = GetParam();
  constexpr int kSeconds = 3;
  constexpr double kTone = 440;
  TempWave wave(Sine(kTone, c.fileRate, kSeconds * c.fileRate, 0.5), 1, c.fileRate);
  FileWaveInDriver driver(wave.Path(), false);
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(Pcm(c.captureRate, 16), 2 * 1000, 2), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitForEnd());

  const std::vector<uint8_t> bytes = recorder.TakeBytes();
  EXPECT_EQ(bytes.size() / 2, static_cast<std::size_t>(kSeconds) * c.captureRate);
  EXPECT_EQ(recorder.TakeLost(), std::vector<std::string>{"End of input file."});
  EXPECT_TRUE(driver.Finished(recorder.Handle()));
  // Two whole seconds from the middle hold 880 periods of the tone.
  const std::size_t from = c.captureRate / 2;
  EXPECT_NEAR(RisingCrossings(bytes, from, from + 2 * c.captureRate), 2 * kTone, 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, FileRate,
                         ::testing::Values(RateCase{"From48000To42050", 48000, 42050},
                                           RateCase{"From44100To42050", 44100, 42050},
                                           RateCase{"From8000To42050", 8000, 42050},
                                           RateCase{"From48000To44100", 48000, 44100},
                                           RateCase{"From96000To8000", 96000, 8000},
                                           RateCase{"AtTheFilesRate", 42050, 42050}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileWaveIn, AtTheFilesRateSamplesPassUntouchedAndChannelsAreMixed) {
  struct Case {
    const char* name;
    uint16_t bits;
    std::vector<float> frames;
    int channels;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {"MonoEightBit",
       8,
       {0.0f, 0.25f, -0.5f, 0.99f, -1.0f},
       1,
       {0.0f, 0.25f, -0.5f, 0.99f, -1.0f}},
      {"MonoSixteenBit", 16, {0.1f, -0.3f, 1.5f}, 1, {0.1f, -0.3f, 1.5f}},
      {"StereoIsAveraged", 16, {0.5f, -0.25f, 1.0f, 1.0f, -0.5f, 0.5f}, 2, {0.125f, 1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWave wave(c.frames, c.channels, 22050);
    FileWaveInDriver driver(wave.Path(), false);
    ASSERT_EQ(driver.GetNumDevs(), 1u);
    EXPECT_EQ(driver.DeviceName(0), wave.Path());
    Recorder recorder(driver);
    const std::size_t bytesPerSample = c.bits / 8;
    // The buffer is longer than the file: the end completes it with silence.
    ASSERT_EQ(recorder.Open(Pcm(22050, c.bits), 8 * bytesPerSample), MMSYSERR_NOERROR);
    ASSERT_TRUE(recorder.WaitForEnd());
    std::vector<uint8_t> expected(c.mono.size() * bytesPerSample);
    FloatsToPcm(c.mono.data(), c.mono.size(), static_cast<int>(bytesPerSample), expected.data());
    EXPECT_EQ(recorder.TakeBytes(), expected);
    const uint8_t silence = c.bits == 8 ? 128 : 0;
    for (std::size_t i = expected.size(); i < 8 * bytesPerSample; ++i) {
      EXPECT_EQ(recorder.Header(0).lpData[i], silence);
    }
    EXPECT_EQ(recorder.TakeLost(), std::vector<std::string>{"End of input file."});
  }
}

TEST(FileWaveIn, RealTimePaceDeliversTheWholeFile) {
  TempWave wave(std::vector<float>(4410, 0.2f), 1, 44100);
  FileWaveInDriver driver(wave.Path());
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(Pcm(44100, 8), 441), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitForEnd());
  EXPECT_EQ(recorder.Blocks(), 10);
  EXPECT_EQ(recorder.TakeBytes(), std::vector<uint8_t>(4410, ToPcm8(0.2f)));
  EXPECT_TRUE(driver.Finished(recorder.Handle()));
}

// A dialog may play a file again and again for as long as it is open: what the driver keeps
// of the captures that ended stays bounded, and the latest ones are still answered for.
TEST(FileWaveIn, RemembersOnlyTheLatestEndedCaptures) {
  TempWave wave(std::vector<float>(16, 0.2f), 1, 22050);
  FileWaveInDriver driver(wave.Path(), false);
  std::vector<WaveInHandle> handles;
  for (std::size_t i = 0; i < StreamWaveIn::kEndedKept + 1; ++i) {
    Recorder recorder(driver);
    ASSERT_EQ(recorder.Open(Pcm(22050, 8), 16), MMSYSERR_NOERROR);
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
  WaveInHandle handle = kNoWaveIn;
  EXPECT_EQ(driver.Open(&handle, 0, Pcm(42050, 8), &Recorder::Proc, 0), MMSYSERR_NODRIVER);
  EXPECT_FALSE(driver.Finished(handle));
}

TEST(FileWaveIn, CloseDuringAFastCaptureStopsTheProducer) {
  TempWave wave(Sine(100, 48000, 48000 * 20, 0.5), 1, 48000);
  FileWaveInDriver driver(wave.Path(), false);
  Recorder recorder(driver);
  ASSERT_EQ(recorder.Open(Pcm(42050, 8), 2048), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Blocks() >= 3; }));
  EXPECT_EQ(driver.Close(recorder.Handle()), MMSYSERR_NOERROR);
  EXPECT_FALSE(driver.Finished(recorder.Handle()));
}

// ---------------------------------------------------------------------------------------------
// The float route

// Takes what the float route hands on, as the harmonic analysis would.
class SampleRecorder : public SampleConsumer {
 public:
  void OnSamples(const float* samples, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
    stretches_.push_back(count);
    changed_.notify_all();
  }
  void OnCaptureEnded(const char* reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.emplace_back(reason);
    changed_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::size_t> stretches_;
  std::vector<std::string> ended_;
};

// Distinct values that neither width conversion could keep.
std::vector<float> Ramp(std::size_t from, std::size_t count) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<float>(from + i) * 1.0e-5f + 1.0e-7f;
  return s;
}

TEST(StreamWaveIn, FloatRouteHandsOnEachWholeHopAsItCompletes) {
  // 44100 Hz is a rate the block route would resample; the float route takes it as it is.
  PushedWaveIn driver(44100);
  SampleRecorder recorder;
  WaveInHandle handle = kNoWaveIn;
  double rate = 0;
  ASSERT_EQ(driver.OpenSamples(&handle, 0, recorder, &rate), MMSYSERR_NOERROR);
  EXPECT_EQ(rate, 44100.0);
  ASSERT_EQ(driver.StartSamples(handle, 256), MMSYSERR_NOERROR);
  ASSERT_NE(driver.Sink(), nullptr);

  // A hop completed by several small pushes is handed on without waiting for more audio.
  const std::vector<float> audio = Ramp(0, 1000);
  driver.Sink()->Push(audio.data(), 100);
  driver.Sink()->Push(audio.data() + 100, 200);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count() >= 256; }));
  driver.Sink()->Push(audio.data() + 300, 700);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count() >= 768; }));
  // The rest of a hop waits for its end, here the end of the input.
  driver.Sink()->MarkEnd();
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.HasEnded(); }));

  EXPECT_EQ(recorder.Ended(), std::vector<std::string>{"End of input file."});
  EXPECT_EQ(recorder.Samples(), audio);
  const std::vector<std::size_t> stretches = recorder.Stretches();
  for (std::size_t i = 0; i + 1 < stretches.size(); ++i) EXPECT_EQ(stretches[i] % 256, 0u) << i;
  EXPECT_EQ(stretches.back(), 1000u - 768u);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
}

TEST(StreamWaveIn, FloatRouteOfAFileEndsWithItsLastSample) {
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

TEST(StreamWaveIn, EachRouteRefusesTheOthersCalls) {
  PushedWaveIn driver(48000);
  SampleRecorder recorder;
  WaveInHandle samples = kNoWaveIn;
  double rate = 0;
  ASSERT_EQ(driver.OpenSamples(&samples, 0, recorder, &rate), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.Start(samples), MMSYSERR_INVALPARAM);
  EXPECT_EQ(driver.StartSamples(samples, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(driver.Close(samples), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.StartSamples(samples, 256), MMSYSERR_INVALHANDLE);

  WaveInHandle blocks = kNoWaveIn;
  ASSERT_EQ(driver.Open(&blocks, 0, Pcm(48000, 16), &Recorder::Proc, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.StartSamples(blocks, 256), MMSYSERR_INVALPARAM);
  EXPECT_EQ(driver.Close(blocks), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace kelvane
