/*
 * Records messages through the MIDI file driver and reads the result back with a small strict
 * parser, so ticks, bytes and file handling are checked on what reached the disk. A plain message
 * takes the time last given to SetTime, or the clock's if none was given, while ShortMsgAt brings
 * its own. Messages() shows the recording in memory; Close writes it to the path, unless
 * DeferCommit holds it back until Commit. Each test of the fixture has a folder to itself, so a
 * listing also shows any temporary file left behind.
 */
#include "devices/midi/midi_file_out.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/notes.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "analysis/message_sink.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// One event of a parsed track: absolute tick and the bytes after the delta time.
struct FileEvent {
  uint32_t tick;
  std::vector<uint8_t> bytes;
  bool operator==(const FileEvent&) const = default;
};

struct ParsedFile {
  // A value no valid header has, so a header never read cannot pass for format 0.
  uint16_t format = 0xFFFF;
  uint16_t tracks = 0;
  uint16_t division = 0;
  std::vector<FileEvent> events;  // meta events included
};

// A strict reader for what the driver writes: one track, no running status.
class Reader {
 public:
  explicit Reader(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  // False means a wrong tag or header length, a track that does not end exactly at the end of the
  // file, a data byte where a status is due, or an overlong quantity. Input that stops early makes
  // at() throw instead, which GoogleTest reports as a failure.
  bool Parse(ParsedFile* file) {
    if (!Tag("MThd") || Be(4) != 6) return false;
    file->format = static_cast<uint16_t>(Be(2));
    file->tracks = static_cast<uint16_t>(Be(2));
    file->division = static_cast<uint16_t>(Be(2));
    if (!Tag("MTrk")) return false;
    const uint32_t trackLength = Be(4);
    const std::size_t end = pos_ + trackLength;
    if (end != b_.size()) return false;
    uint32_t tick = 0;
    while (pos_ < end && ok_) {
      tick += VarLen();
      FileEvent e{tick, {}};
      const uint8_t status = b_.at(pos_);
      std::size_t length;
      if (status == 0xFF) {
        // For FF 51 03 and three data bytes this is 2 + 3 = 5. Two bytes are then copied here and
        // length drops to 4, the length byte and the data, for the common loop below. The length
        // is read as a single byte, so it may be at most 127.
        length = 2 + b_.at(pos_ + 2);  // type, length byte, data
        e.bytes.push_back(b_.at(pos_++));
        e.bytes.push_back(b_.at(pos_++));
        length -= 1;
      } else if (status == 0xF7 || status == 0xF0) {
        e.bytes.push_back(b_.at(pos_++));
        const std::size_t at = pos_;
        // VarLen moves pos_ past the length, so the bytes from at to pos_ are the length as
        // written. They are kept in the event: F7 01 F8 comes out whole.
        length = VarLen();
        e.bytes.insert(e.bytes.end(), b_.begin() + at, b_.begin() + pos_);
      } else if (status >= 0x80) {
        // The mask joins Cn and Dn, the channel messages with one data byte: C3 and D3 both give
        // C0, while B0 gives A0 and takes three bytes.
        length = (status & 0xE0) == 0xC0 ? 2 : 3;
      } else {
        return false;
      }
      for (std::size_t i = 0; i < length; ++i) e.bytes.push_back(b_.at(pos_++));
      file->events.push_back(std::move(e));
    }
    return ok_ && pos_ == end;
  }

 private:
  bool Tag(const char* tag) {
    for (int i = 0; i < 4; ++i) {
      if (b_.at(pos_++) != static_cast<uint8_t>(tag[i])) return false;
    }
    return true;
  }
  // Big-endian, as the format stores its numbers: 01 F4 gives 500. n may be at most 4.
  uint32_t Be(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b_.at(pos_++);
    return v;
  }
  // Seven bits a byte, with the high bit set on all but the last. The step from tick 123 to 200000
  // is 199877, stored as 8C 99 45: 12 * 16384 + 25 * 128 + 69. A fourth byte that still has the
  // high bit set clears ok_, which makes Parse fail.
  uint32_t VarLen() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = b_.at(pos_++);
      v = v << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) return v;
    }
    ok_ = false;
    return v;
  }
  std::vector<uint8_t> b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 500000 microseconds a quarter note. With the division of 500 ticks a quarter that makes one tick
// per millisecond, which the expected ticks rely on.
const FileEvent kTempo{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}};

class MidiFileOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side apart; the removal clears what an earlier
    // run with the same id left.
    folder_ = fs::path(::testing::TempDir()) /
              ("kelvane-midi-file-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  ParsedFile Parse(const fs::path& path) {
    ParsedFile file;
    EXPECT_TRUE(Reader(ReadBytes(path)).Parse(&file)) << path;
    return file;
  }

  // Includes names that begin with a dot, as the temporary ones do. The order is unspecified, so
  // tests compare only counts or a single entry.
  std::vector<fs::path> Listing() {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path());
    return names;
  }

  fs::path folder_;
};

TEST_F(MidiFileOutTest, OneDeviceNamedAfterTheFile) {
  MidiFileOutDriver driver((folder_ / "take one.mid").string());
  EXPECT_EQ(driver.GetNumDevs(), 1u);
  std::string name;
  EXPECT_EQ(driver.DeviceName(0, &name), MMSYSERR_NOERROR);
  EXPECT_EQ(name, "take one.mid");
  EXPECT_NE(driver.DeviceName(1, &name), MMSYSERR_NOERROR);

  MidiFileOutDriver longName((folder_ / "a-very-long-recording-name-indeed.mid").string());
  longName.DeviceName(0, &name);
  EXPECT_EQ(name, "a-very-long-recording-name-indee");
}

TEST_F(MidiFileOutTest, WritesType0AtOneTickPerMillisecond) {
  const fs::path path = folder_ / "out.mid";
  MidiFileOutDriver driver(path.string());
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  struct Stamp {
    double time;
    uint32_t message;
  };
  const Stamp stamps[] = {
      {0.0487, PackShortMsg(0x90, 45, 45)},  // rounds up to 49 ms
      {0.0487, PackShortMsg(0xE0, 0x7F, 0x3F)},
      {0.0974, PackShortMsg(0xC3, 5)},     // two-byte message
      {0.1, PackShortMsg(0xFF)},           // left out of the file
      {0.1234, PackShortMsg(0xF8)},        // other system messages go in escaped
      {200.0001, PackShortMsg(0x80, 45)},  // a delta that needs three bytes
      {199.0, PackShortMsg(0xB0, 123)},    // never backwards in the file
  };
  for (const Stamp& s : stamps) {
    driver.SetTime(s.time);
    EXPECT_EQ(driver.ShortMsg(handle, s.message), MMSYSERR_NOERROR);
  }
  EXPECT_FALSE(fs::exists(path));
  ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_TRUE(driver.Written());

  const ParsedFile file = Parse(path);
  EXPECT_EQ(file.format, 0);
  EXPECT_EQ(file.tracks, 1);
  EXPECT_EQ(file.division, 500);
  // Ticks are milliseconds rounded to the nearest: 48.7 gives 49 and 97.4 gives 97. The last
  // message would be at 199000 but stays at 200000, since a delta cannot be negative, and the end
  // of track takes that tick too. FF is left out because in a file it begins a meta event.
  const std::vector<FileEvent> expected = {
      kTempo,
      {49, {0x90, 0x2D, 0x2D}},
      {49, {0xE0, 0x7F, 0x3F}},
      {97, {0xC3, 0x05}},
      {123, {0xF7, 0x01, 0xF8}},
      {200000, {0x80, 0x2D, 0x00}},
      {200000, {0xB0, 0x7B, 0x00}},
      {200000, {0xFF, 0x2F, 0x00}},
  };
  EXPECT_EQ(file.events, expected);

  // The message list keeps everything, the System Reset included, with the times given.
  const auto messages = driver.Messages();
  ASSERT_EQ(messages.size(), std::size(stamps));
  EXPECT_EQ(messages[3].length, 1);
  EXPECT_EQ(messages[3].bytes[0], 0xFF);
  EXPECT_DOUBLE_EQ(messages[3].time, 0.1);
  EXPECT_EQ(messages[2].length, 2);
  EXPECT_EQ(messages[0].length, 3);
}

TEST_F(MidiFileOutTest, TrackerRunLandsInTheFileWithoutSystemResets) {
  const fs::path path = folder_ / "run.mid";
  MidiFileOutDriver driver(path.string());
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  // Unstamped, as the live classic analysis sends: the driver's time decides.
  struct Sender : MessageSink {
    MidiFileOutDriver* driver;
    MidiOutHandle handle;
    void OnMessage(double, uint32_t m) override { driver->ShortMsg(handle, m); }
  } sender;
  sender.driver = &driver;
  sender.handle = handle;
  ClassicAnalyser analyser(ClassicParams{}, sender);
  std::array<uint16_t, kMaxBins> m{};
  m[5] = 45;
  driver.SetTime(0.25);
  analyser.UpdateNotes(m.data());
  m[5] = 0;
  driver.SetTime(0.5);
  analyser.UpdateNotes(m.data());
  analyser.AllNotesOff();
  ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR);

  std::vector<FileEvent> expected = {kTempo,
                                     {250, {0x90, 0x2D, 0x2D}},
                                     {250, {0xE0, 0x7F, 0x3F}},
                                     {500, {0x80, 0x2D, 0x00}},
                                     {500, {0xE0, 0x7F, 0x3F}}};
  for (uint8_t channel = 0; channel < 16; ++channel) {
    // The cast is needed because the OR yields an int, which braces would not narrow.
    expected.push_back({500, {static_cast<uint8_t>(0xB0 | channel), 0x7B, 0x00}});
  }
  expected.push_back({500, {0xFF, 0x2F, 0x00}});
  EXPECT_EQ(Parse(path).events, expected);
  // Four messages for the note and its bends, then a controller and a System Reset for each of 16
  // channels; the file holds only the 16 controllers.
  EXPECT_EQ(driver.Messages().size(), 4u + 32u);
}

TEST_F(MidiFileOutTest, ClockTimesNeverRunBackwards) {
  const fs::path path = folder_ / "clock.mid";
  MidiFileOutDriver driver(path.string());
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  for (int i = 0; i < 50; ++i) driver.ShortMsg(handle, PackShortMsg(0xE0, 0x7F, 0x3F));
  const auto messages = driver.Messages();
  ASSERT_EQ(messages.size(), 50u);
  EXPECT_GE(messages.front().time, 0.0);
  for (std::size_t i = 1; i < messages.size(); ++i) {
    // Equal times are allowed, as two messages can fall within one reading of the clock.
    EXPECT_GE(messages[i].time, messages[i - 1].time);
  }
  ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(Parse(path).events.size(), 1u + 50u + 1u);
}

// The harmonic analysis stamps its messages with its own times; the clock and a time set for
// plain messages do not touch them, and a handle is checked as for every message.
TEST_F(MidiFileOutTest, TimedMessagesKeepTheirOwnTime) {
  const fs::path path = folder_ / "timed.mid";
  MidiFileOutDriver driver(path.string());
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.ShortMsgAt(handle, PackShortMsg(0x90, 60, 100), 2.5), MMSYSERR_NOERROR);
  driver.SetTime(9.0);
  EXPECT_EQ(driver.ShortMsgAt(handle, PackShortMsg(0x80, 60, 0), 3.0), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.ShortMsg(handle, PackShortMsg(0xB0, 123, 0)), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.ShortMsgAt(handle + 1, PackShortMsg(0x90, 61, 100), 4.0), MMSYSERR_INVALHANDLE);
  const auto messages = driver.Messages();
  // The message with the wrong handle left no trace.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].time, 2.5);
  EXPECT_EQ(messages[1].time, 3.0);
  EXPECT_EQ(messages[2].time, 9.0);
  ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  const ParsedFile file = Parse(path);
  ASSERT_EQ(file.events.size(), 1u + 3u + 1u);
  EXPECT_EQ(file.events[1].tick, 2500u);
  EXPECT_EQ(file.events[2].tick, 3000u);
}

TEST_F(MidiFileOutTest, FileAppearsOnlyWhenCompleteAndAlone) {
  const fs::path path = folder_ / "whole.mid";
  {
    std::ofstream old(path, std::ios::binary);
    old << "previous take";
  }
  MidiFileOutDriver driver(path.string());
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  driver.SetTime(1.0);
  driver.ShortMsg(handle, PackShortMsg(0x90, 60, 100));
  EXPECT_EQ(Listing(), std::vector<fs::path>{path});
  EXPECT_EQ(ReadBytes(path).size(), std::string("previous take").size());
  ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(Listing(), std::vector<fs::path>{path});
  EXPECT_EQ(Parse(path).events.size(), 3u);
}

TEST_F(MidiFileOutTest, UnwritableFolderIsReportedAndLeavesNothing) {
  // The folder went away during the run.
  const fs::path inner = folder_ / "gone";
  fs::create_directories(inner);
  MidiFileOutDriver driver((inner / "lost.mid").string());
  MidiOutHandle handle = kNoMidiOut;
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  driver.ShortMsg(handle, PackShortMsg(0x90, 60, 100));
  // fs::remove refuses a folder that is not empty, so this also shows that nothing was left there
  // before Close.
  fs::remove(inner);
  EXPECT_NE(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_FALSE(driver.Written());
  EXPECT_NE(driver.Error().find("No such file or directory"), std::string::npos) << driver.Error();
  EXPECT_TRUE(Listing().empty());
}

TEST_F(MidiFileOutTest, HandlesAreCheckedAndOneOpenAtATime) {
  MidiFileOutDriver driver((folder_ / "h.mid").string());
  MidiOutHandle handle = kNoMidiOut;
  EXPECT_EQ(driver.ShortMsg(1, PackShortMsg(0x90, 60, 100)), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  EXPECT_NE(handle, kNoMidiOut);
  EXPECT_NE(handle, 0);
  MidiOutHandle second = kNoMidiOut;
  EXPECT_EQ(driver.Open(&second, 0), MMSYSERR_ALLOCATED);
  EXPECT_EQ(second, kNoMidiOut);
  EXPECT_EQ(driver.ShortMsg(handle + 1, PackShortMsg(0x90, 60, 100)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.ShortMsg(handle, 0x3C), MMSYSERR_INVALPARAM);  // no status byte
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.ShortMsg(handle, PackShortMsg(0x90, 60, 100)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_INVALHANDLE);
}

// What the driver's write does to each kind of thing the path may name by the time it writes.
TEST_F(MidiFileOutTest, WritesOnlyOntoAFileOrANewNameAndKeepsWhatItReplaces) {
  const fs::path fifo = folder_ / "pipe.mid";
  // Opening a FIFO for writing blocks while it has no reader, so the test would hang if the driver
  // simply opened the path.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path kept = folder_ / "kept.mid";
  std::ofstream(kept) << "older";
  // Narrower than a new file usually gets, so the check at the end can tell kept permissions from
  // fresh ones.
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(kept, folder_ / "link.mid");
  fs::create_directories(folder_ / "folder.mid");
  struct Case {
    fs::path path;
    bool written;
    std::string error;
  };
  // The long name has 251 + 4 = 255 characters, the usual limit on Linux, so nothing can be
  // appended to it to make a temporary name.
  const Case cases[] = {
      {folder_ / (std::string(251, 'n') + ".mid"), true, ""},
      {folder_ / "link.mid", true, ""},
      {fifo, false, "is a FIFO, not a file"},
      {folder_ / "folder.mid", false, "is a folder, not a file"},
  };
  for (const Case& c : cases) {
    MidiFileOutDriver driver(c.path.string());
    MidiOutHandle handle = kNoMidiOut;
    ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
    driver.ShortMsg(handle, PackShortMsg(0x90, 60, 100));
    EXPECT_EQ(driver.Close(handle) == MMSYSERR_NOERROR, c.written) << c.path;
    EXPECT_EQ(driver.Written(), c.written) << c.path;
    EXPECT_NE(driver.Error().find(c.error), std::string::npos) << driver.Error();
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder_ / "folder.mid"));
  // The write went through the link: it is still one, and its target holds the new track with its
  // old permissions.
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.mid"));
  EXPECT_EQ(Parse(kept).events.size(), 3u);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Listing().size(), 5u) << "no temporary file is left";
}

TEST_F(MidiFileOutTest, ADeferredFileAppearsOnlyOnCommitAndGoesOnDiscard) {
  const fs::path path = folder_ / "later.mid";
  // The first round commits and then discards, which takes the committed file away again and
  // leaves the folder empty for the second. That round does neither, and no file may appear or
  // remain once the driver is gone.
  for (bool commit : {true, false}) {
    MidiFileOutDriver driver(path.string());
    driver.DeferCommit();
    MidiOutHandle handle = kNoMidiOut;
    ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
    EXPECT_FALSE(fs::exists(path));
    if (commit) {
      EXPECT_TRUE(driver.Commit());
      EXPECT_TRUE(fs::exists(path));
      driver.Discard();
    }
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_TRUE(Listing().empty());
}

// A recording streamed into its file as it comes gives the very bytes of one held until Close.
TEST_F(MidiFileOutTest, AStreamedRecordingGivesTheSameFile) {
  std::vector<fs::path> paths;
  for (bool stream : {false, true}) {
    paths.push_back(folder_ / (stream ? "streamed.mid" : "held.mid"));
    MidiFileOutDriver driver(paths.back().string());
    if (stream) driver.StreamToFile();
    MidiOutHandle handle = kNoMidiOut;
    ASSERT_EQ(driver.Open(&handle, 0), MMSYSERR_NOERROR);
    // Enough messages to be written in several pieces, with times that step back now and then.
    for (int i = 0; i < 40000; ++i) {
      // Messages come 12.3 ms apart, but every seventh is set back 20 ms and so lies 7.7 ms before
      // its predecessor: number 7 at 66.1 ms after number 6 at 73.8. Both ways of writing must
      // settle such a step on the same tick.
      driver.SetTime(i * 0.0123 - (i % 7 == 0 ? 0.02 : 0.0));
      driver.ShortMsg(handle, PackShortMsg(i % 2 ? 0x80 : 0x90, 40 + i % 40, 1 + i % 120));
      if (i % 1000 == 0) driver.ShortMsg(handle, PackShortMsg(0xFF));
    }
    ASSERT_EQ(driver.Close(handle), MMSYSERR_NOERROR) << driver.Error();
    EXPECT_EQ(driver.Messages().empty(), stream);
  }
  EXPECT_EQ(ReadBytes(paths[0]), ReadBytes(paths[1]));
  EXPECT_EQ(Listing().size(), 2u);
}

TEST(TemporaryNamePatternTest, FitsTheNameLimitWhateverTheName) {
  // The pattern adds a dot in front and seven characters behind, 8 in all. With a limit of 255 a
  // name of 247 still fits whole and 248 is the first that does not.
  for (std::size_t length : {1u, 200u, 247u, 248u, 255u}) {
    const std::string pattern = TemporaryNamePattern(std::string(length, 'n'));
    EXPECT_LE(pattern.size(), static_cast<std::size_t>(NAME_MAX)) << length;
    // mkstemp needs the six X at the very end.
    EXPECT_EQ(pattern.substr(pattern.size() - 7), ".XXXXXX");
    EXPECT_EQ(pattern.front(), '.');
  }
}

}  // namespace
}  // namespace kelvane
