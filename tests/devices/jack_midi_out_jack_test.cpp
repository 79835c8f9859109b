/*
 * Runs the JACK MIDI output against a dummy server and compares what a recording peer receives
 * byte by byte. The fixture starts the server, then the recorder; OpenRoute joins driver and
 * recorder over one of two routes. In the tracker test the analyser writes to a MidiOutput, which
 * passes the messages to the driver, and the recorder's events are turned into hex text for
 * comparison. The remaining tests stop the server under an open handle, point JACK at an absent
 * server, and compare the RtMidi driver's list with the ALSA sequencer device.
 */
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "devices/midi/jack_midi_out.h"
#include "devices/midi/rtmidi_out.h"
#include "session/midi_output.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"

namespace kelvane {
namespace {

using testing::JackMidiRecorder;
using testing::JackServer;

constexpr std::chrono::seconds kArrivalLimit{10};

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char byte[4];
    std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
    text += byte;
  }
  return text;
}

std::vector<std::string> DeviceNames(MidiOutDriver& driver) {
  std::vector<std::string> names(driver.GetNumDevs());
  for (unsigned id = 0; id < names.size(); ++id) driver.DeviceName(id, &names[id]);
  return names;
}

// Bins not named are zero, so leaving out a bin that sounded before is how a test ends its note.
// Bin numbers must be below kMaxBins.
void Block(ClassicAnalyser& analyser, std::vector<std::pair<int, uint16_t>> bins) {
  std::array<uint16_t, kMaxBins> m{};
  for (auto [bin, value] : bins) m[bin] = value;
  analyser.UpdateNotes(m.data());
}

struct Route {
  std::string name;
  bool virtualPort;  // else the output connects to the recorder's port itself
};

void PrintTo(const Route& c, std::ostream* os) {
  *os << c.name;
}

class JackMidiTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<JackServer>();
    ASSERT_TRUE(server_->Running()) << "jackd -d dummy did not come up";
    recorder_ = std::make_unique<JackMidiRecorder>();
    ASSERT_TRUE(recorder_->Ok());
  }
  // The client goes before its server. Either pointer may be null here, as TearDown also runs when
  // an assertion in SetUp stopped it early.
  void TearDown() override {
    recorder_.reset();
    server_.reset();
  }

  // Opens Kelvane's output by the given route and connects it to the recorder.
  MidiOutHandle OpenRoute(MidiOutDriver& driver, bool virtualPort) {
    const std::vector<std::string> names = DeviceNames(driver);
    EXPECT_FALSE(names.empty());
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so the empty list is caught by hand before back() is called.
    if (names.empty()) return kNoMidiOut;
    EXPECT_EQ(names.back(), "Kelvane");
    unsigned id = static_cast<unsigned>(names.size()) - 1;
    if (!virtualPort) {
      // Ends at names.size() when nothing matches. The check below also refuses the last entry,
      // which is the driver's own port and not a peer.
      id = 0;
      while (id < names.size() && names[id] != recorder_->PortName()) ++id;
      EXPECT_LT(id, names.size() - 1) << "the recorder's port is not listed";
    }
    MidiOutHandle handle = kNoMidiOut;
    EXPECT_EQ(driver.Open(&handle, id), MMSYSERR_NOERROR);
    if (virtualPort) {
      const auto ours = recorder_->OutputPorts("Kelvane:midi_out");
      EXPECT_EQ(ours.size(), 1u);
      if (ours.size() == 1) {
        EXPECT_TRUE(recorder_->ConnectFrom(ours[0]));
        // Sent once the server runs the new connection in order.
        EXPECT_TRUE(recorder_->WaitForCycles(recorder_->Cycles() + 2, std::chrono::seconds(10)));
      }
    }
    return handle;
  }

  std::unique_ptr<JackServer> server_;
  std::unique_ptr<JackMidiRecorder> recorder_;
};

TEST_P(JackMidiTest, TrackerRunAndAllNotesOffArriveByteForByte) {
  JackMidiOutDriver driver;
  const MidiOutHandle handle = OpenRoute(driver, GetParam().virtualPort);
  ASSERT_NE(handle, kNoMidiOut);
  // Through the output's thread, as a run sends.
  MidiOutput output(driver);
  output.Attach(handle);
  ClassicAnalyser analyser(ClassicParams{}, output);

  Block(analyser, {{5, 45}, {12, 60}});
  Block(analyser, {{5, 50}, {12, 60}});
  Block(analyser, {{12, 90}});
  analyser.AllNotesOff();
  output.Detach();

  // Bin 5 gives note 45 (2D) and bin 12 note 52 (34), with the bin's value as velocity: 45 is 2D,
  // 60 is 3C. A rise from 45 to 50 only continues the note, while 60 to 90 (5A) ends and restarts
  // it. A pitch bend follows each note message.
  std::vector<std::string> expected = {
      "90 2D 2D", "E0 7F 3F", "90 34 3C", "E0 7F 3F",                          // two notes begin
      "E0 7F 3F", "E0 7F 3F",                                                  // both go on
      "80 2D 00", "E0 7F 3F", "80 34 5A", "E0 7F 3F", "90 34 5A", "E0 7F 3F",  // end, re-attack
  };
  // AllNotesOff sends controller 123 (7B) and then a System Reset for each channel; channel 10
  // gives "BA 7B 00" and "FF".
  for (int channel = 0; channel < 16; ++channel) {
    char cc[12];
    std::snprintf(cc, sizeof cc, "B%X 7B 00", channel);
    expected.push_back(cc);
    expected.push_back("FF");
  }
  EXPECT_TRUE(recorder_->WaitForEvents(expected.size(), kArrivalLimit));
  std::vector<std::string> arrived;
  for (const auto& event : recorder_->Events()) arrived.push_back(Hex(event.bytes));
  EXPECT_EQ(arrived, expected);
  EXPECT_EQ(output.Dropped(), 0u);
  EXPECT_EQ(recorder_->Lost(), 0u);
  EXPECT_EQ(driver.Close(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(driver.ShortMsg(handle, PackShortMsg(0xFF)), MMSYSERR_INVALHANDLE);
}

INSTANTIATE_TEST_SUITE_P(Routes, JackMidiTest,
                         ::testing::Values(Route{"VirtualPortConnectedByThePeer", true},
                                           Route{"PeerChosenFromTheList", false}),
                         [](const auto& info) { return info.param.name; });

// The fixture takes a parameter but TEST_F supplies none, so this test must not call GetParam()
// and names its route itself.
TEST_F(JackMidiTest, ServerGoingAwayRefusesInsteadOfHanging) {
  JackMidiOutDriver driver;
  const MidiOutHandle handle = OpenRoute(driver, true);
  ASSERT_NE(handle, kNoMidiOut);
  EXPECT_EQ(driver.ShortMsg(handle, PackShortMsg(0x90, 45, 45)), MMSYSERR_NOERROR);
  server_->Stop();
  // Far more than fits in what the server had left to take out: every call must return.
  int refused = 0;
  for (int i = 0; i < 5000; ++i) {
    if (driver.ShortMsg(handle, PackShortMsg(0xE0, 0x7F, 0x3F)) != MMSYSERR_NOERROR) ++refused;
  }
  EXPECT_GT(refused, 0);
  driver.Close(handle);
}

// Points JACK clients of this process at a server that does not exist.
class NoJackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    // Copied at once, because setenv may invalidate the pointer from getenv.
    if (old != nullptr) saved_ = old;
    setenv("JACK_DEFAULT_SERVER", ("kelvane-absent-" + std::to_string(getpid())).c_str(), 1);
    jack_set_error_function([](const char*) {});
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("JACK_DEFAULT_SERVER");
    } else {
      setenv("JACK_DEFAULT_SERVER", saved_.c_str(), 1);
    }
  }
  std::string saved_;
};

TEST_F(NoJackServer, ListsNoDeviceAndOpensNothing) {
  JackMidiOutDriver driver;
  EXPECT_EQ(driver.GetNumDevs(), 0u);
  std::string name = "untouched";
  EXPECT_NE(driver.DeviceName(0, &name), MMSYSERR_NOERROR);
  EXPECT_EQ(name, "untouched");
  MidiOutHandle handle = kNoMidiOut;
  EXPECT_NE(driver.Open(&handle, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(handle, kNoMidiOut);
}

TEST(AlsaMidiOut, MissingSequencerMeansNoDevice) {
  RtMidiOutDriver driver;
  const std::vector<std::string> names = DeviceNames(driver);
  // RtMidi's ALSA backend needs this device node, so the machine the test runs on decides which
  // branch is checked.
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
    EXPECT_TRUE(names.empty());
  } else {
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Kelvane");
  }
}

}  // namespace
}  // namespace kelvane
