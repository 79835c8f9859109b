// What the window's MIDI strip rests on: the monitor's reading of a message, the log of what
// went out, Panic from the output's thread, and a take written by that thread's tap as a safe,
// complete MIDI file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/classic/tracker.h"
#include "session/midi_output.h"
#include "session/midi_text.h"
#include "session/sent_log.h"
#include "session/take_recorder.h"
#include "tests/support/midi_file_notes.h"
#include "tests/support/recording_midi_out.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

TEST(MidiMessageText, ReadsEveryKindOfMessage) {
  const struct {
    uint32_t message;
    const char* text;
  } cases[] = {
      {PackShortMsg(0x90, 40, 92), "Note On ch 1 E2 (40) vel 92"},
      {PackShortMsg(0x9F, 61, 1), "Note On ch 16 C#4 (61) vel 1"},
      {PackShortMsg(0x91, 40, 0), "Note On ch 2 E2 (40) vel 0"},
      {PackShortMsg(0x80, 0, 64), "Note Off ch 1 C-1 (0) vel 64"},
      {PackShortMsg(0xB0, 123, 0), "All Notes Off ch 1"},
      {PackShortMsg(0xB3, 120, 0), "All Sound Off ch 4"},
      {PackShortMsg(0xB0, 121, 0), "Reset Controllers ch 1"},
      {PackShortMsg(0xB1, 7, 100), "Control 7 ch 2 = 100"},
      // A bend as its distance from the centre, 8192.
      {PackShortMsg(0xE1, 0, 0x40), "Pitch Bend ch 2 0"},
      {PackShortMsg(0xE1, 0, 0x50), "Pitch Bend ch 2 +2048"},
      {PackShortMsg(0xE0, 0, 0), "Pitch Bend ch 1 -8192"},
      {PackShortMsg(0xE0, 0x7F, 0x7F), "Pitch Bend ch 1 +8191"},
      {PackShortMsg(0xC9, 25), "Program ch 10 25"},
      {PackShortMsg(0xD0, 90), "Channel Pressure ch 1 90"},
      {PackShortMsg(0xA0, 69, 30), "Key Pressure ch 1 A4 (69) 30"},
      {0xFF, "System Reset"},
      {0xF8, "System F8"},
      {0x45, "Not a message: 45"},
  };
  for (const auto& c : cases) EXPECT_EQ(MidiMessageText(c.message), c.text) << c.text;
}

TEST(SentLog, KeepsTheLatestInOrder) {
  SentLog log;
  uint32_t out[SentLog::kKept];
  EXPECT_EQ(log.Latest(out, 8), 0u);
  for (uint32_t i = 1; i <= 3; ++i) log.Add(i);
  ASSERT_EQ(log.Latest(out, 8), 3u);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[2], 3u);
  // Past what it keeps: the oldest go, the count goes on.
  for (uint32_t i = 4; i <= 40; ++i) log.Add(i);
  EXPECT_EQ(log.Count(), 40u);
  ASSERT_EQ(log.Latest(out, 8), 8u);
  EXPECT_EQ(out[0], 33u);
  EXPECT_EQ(out[7], 40u);
  ASSERT_EQ(log.Latest(out, 100), SentLog::kKept);
  EXPECT_EQ(out[0], 40u - SentLog::kKept + 1);
}

// Panic: once what the analysis put in has gone out, All Notes Off, All Sound Off and a centred
// bend on each of the 16 channels, through the output's own thread; the output goes on sending.
TEST(MidiOutputPanic, SilencesEveryChannelAfterWhatWasPutIn) {
  RecordingMidiOutDriver driver;
  MidiOutput output(driver);
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  output.Attach(handle);
  const double now = std::numeric_limits<double>::quiet_NaN();
  output.OnMessage(now, PackShortMsg(0x90, 40, 90));
  output.Flush();
  output.Panic();
  ASSERT_TRUE(driver.WaitForMessages(1 + 48, std::chrono::seconds(20)));
  output.OnMessage(now, PackShortMsg(0x90, 45, 90));
  output.Flush();
  const std::vector<uint32_t> sent = driver.Messages();
  ASSERT_EQ(sent.size(), 50u);
  EXPECT_EQ(sent.front(), PackShortMsg(0x90, 40, 90));
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const std::size_t at = 1 + 3 * channel;
    EXPECT_EQ(sent[at], PackShortMsg(0xB0 | channel, 123, 0));
    EXPECT_EQ(sent[at + 1], PackShortMsg(0xB0 | channel, 120, 0));
    EXPECT_EQ(sent[at + 2], PackShortMsg(0xE0 | channel, 0, 0x40));
  }
  EXPECT_EQ(sent.back(), PackShortMsg(0x90, 45, 90));
  // The log saw them all.
  EXPECT_EQ(output.Sent().Count(), 50u);
  output.Detach();
  // Asked with nothing attached, it waits for no later run.
  output.Panic();
  output.Attach(handle);
  output.OnMessage(now, PackShortMsg(0x90, 47, 90));
  output.Flush();
  EXPECT_EQ(driver.Messages().size(), 51u);
  output.Detach();
}

class TakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("kelvane-take-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_EQ(driver_.Open(&handle_, 0), MMSYSERR_NOERROR);
    output_.Attach(handle_);
  }
  void TearDown() override {
    output_.Detach();
    fs::remove_all(folder_);
  }

  void Send(uint32_t message) {
    output_.OnMessage(std::numeric_limits<double>::quiet_NaN(), message);
    output_.Flush();
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  RecordingMidiOutDriver driver_;
  MidiOutput output_{driver_};
  MidiOutHandle handle_ = kNoMidiOut;
};

// The notes played during the take, and those still held at its end ended there; nothing from
// before or after it.
TEST_F(TakeTest, HoldsWhatWasPlayedDuringItWithNoHangingNote) {
  Send(PackShortMsg(0x90, 38, 80));  // before the take
  std::string error;
  std::unique_ptr<TakeRecorder> take = TakeRecorder::Begin(folder_.string(), &error);
  ASSERT_TRUE(take) << error;
  // Nothing is in place while the take lasts, only its temporary file.
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(Files()[0].rfind(kTemporaryPrefix, 0), 0u);
  output_.SetTap(take.get());
  Send(PackShortMsg(0x80, 38, 0));  // ends a note from before: harmless in the file
  Send(PackShortMsg(0x90, 40, 92));
  Send(PackShortMsg(0x80, 40, 0));
  Send(PackShortMsg(0x92, 45, 70));  // still held at the end
  Send(PackShortMsg(0x93, 50, 60));
  Send(PackShortMsg(0xB3, 123, 0));  // ends the one on channel 4
  output_.SetTap(nullptr);
  Send(PackShortMsg(0x90, 52, 90));  // after the take
  std::string path;
  ASSERT_TRUE(take->End(&path)) << path;

  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(path), folder_ / files[0]);
  // kelvane-YYYY-MM-DD-HH-MM-SS.mid
  EXPECT_EQ(files[0].size(), std::string("kelvane-2026-12-18-01-23-45.mid").size()) << files[0];
  EXPECT_EQ(files[0].rfind("kelvane-20", 0), 0u);
  std::vector<testing::FileNote> events;
  ASSERT_TRUE(testing::ReadNoteEvents(path, &events, &error)) << error;
  std::vector<std::string> seen;
  for (const auto& e : events) {
    seen.push_back((e.on ? "on " : "off ") + std::to_string(e.channel) + " " +
                   std::to_string(e.note));
  }
  const std::vector<std::string> expected = {"off 0 38", "on 0 40", "off 0 40",
                                             "on 2 45",  "on 3 50", "off 2 45"};
  EXPECT_EQ(seen, expected);
}

// A take never replaces a file: where its name is taken, by a file of the player's or a take
// begun in the same second, it gets the next free one, and what is there stays as it was.
TEST_F(TakeTest, NeverOverwritesAFile) {
  std::string error;
  const std::time_t before = std::time(nullptr);
  std::unique_ptr<TakeRecorder> first = TakeRecorder::Begin(folder_.string(), &error);
  std::unique_ptr<TakeRecorder> second = TakeRecorder::Begin(folder_.string(), &error);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(first && second) << error;
  // The player's files under every name the takes may have begun with.
  std::vector<std::string> players;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    players.push_back(TakeFileName(local, 1));
    std::ofstream(folder_ / players.back()) << "the player's";
  }
  std::string firstPath;
  std::string secondPath;
  ASSERT_TRUE(first->End(&firstPath)) << firstPath;
  ASSERT_TRUE(second->End(&secondPath)) << secondPath;
  EXPECT_NE(secondPath, firstPath);
  for (const std::string& path : {firstPath, secondPath}) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_NE(std::find(players.begin(), players.end(), name.substr(0, name.rfind('-')) + ".mid"),
              players.end())
        << name;
    std::vector<testing::FileNote> events;
    EXPECT_TRUE(testing::ReadNoteEvents(path, &events, &error)) << error;
  }
  for (const std::string& name : players) {
    std::ifstream in(folder_ / name);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the player's") << name;
  }
  EXPECT_EQ(Files().size(), players.size() + 2);
}

// A folder that cannot take the file: a one-line reason, and nothing left behind.
TEST_F(TakeTest, AFailureIsOneLineWithNothingLeft) {
  std::string error;
  EXPECT_FALSE(TakeRecorder::Begin((folder_ / "missing").string(), &error));
  EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  std::ofstream(folder_ / "file") << "x";
  EXPECT_FALSE(TakeRecorder::Begin((folder_ / "file").string(), &error));
  EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
  EXPECT_TRUE(CheckRecordFolder(folder_.string()) == std::nullopt);

  // The folder goes away during the take.
  const fs::path inner = folder_ / "inner";
  fs::create_directories(inner);
  std::unique_ptr<TakeRecorder> take = TakeRecorder::Begin(inner.string(), &error);
  ASSERT_TRUE(take) << error;
  output_.SetTap(take.get());
  Send(PackShortMsg(0x90, 40, 92));
  output_.SetTap(nullptr);
  fs::remove_all(inner);
  std::string result;
  EXPECT_FALSE(take->End(&result));
  EXPECT_FALSE(result.empty());
  EXPECT_EQ(result.find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(inner));
}

TEST(TakeFileName, IsTheDateAndTimeAndThenACount) {
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 11;
  start.tm_mday = 18;
  start.tm_hour = 1;
  start.tm_min = 23;
  start.tm_sec = 45;
  EXPECT_EQ(TakeFileName(start, 1), "kelvane-2026-12-18-01-23-45.mid");
  EXPECT_EQ(TakeFileName(start, 2), "kelvane-2026-12-18-01-23-45-2.mid");
}

}  // namespace
}  // namespace kelvane
