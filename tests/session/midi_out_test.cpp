/*
 * Drives the MIDI side of WaveDevices against a recording driver, from the device list through the
 * choice of an entry, the open and the sends to the release. A test lists the entries, hands over
 * settings that choose one, and only then opens, since the open acts on the last choice. Messages
 * go through the output and are flushed before the driver's record is read. A close request leaves
 * the handle in place; a release, another open or destruction gives it back.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "devices/contract/closed_wave_in.h"
#include "session/kept_devices.h"
#include "session/wave_devices.h"
#include "tests/support/classic_settings.h"
#include "tests/support/recording_devices_ui.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_midi_out.h"

namespace kelvane {
namespace {

class MidiOutTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The analyser sends to the output that the devices own, so it has to go first.
    analyser_.reset();
    devices_.reset();
  }

  WaveDevices& Devices() {
    if (!devices_) {
      // Built on first use, so a test can still script driver_ before the devices see it.
      devices_.emplace(waveIn_, driver_, ui_, host_, host_);
      devices_->SetSettings(ClassicSettings());
    }
    return *devices_;
  }
  // An analysis that sends to the devices' MIDI output.
  ClassicAnalyser& Analyser() {
    if (!analyser_) analyser_.emplace(ClassicParams{}, Devices().Midi());
    return *analyser_;
  }
  // One message through the output, once it has gone out or been given up on.
  void Send(uint32_t message) {
    Devices().Midi().OnMessage(kUnstamped, message);
    Devices().Midi().Flush();
  }
  // The list as the dialog builds it once, then the entry chosen.
  void ListAndSelect(int selection) {
    Devices().Port().mOutDevicesInit(&entries_);
    Select(selection);
  }
  // The entry of that list that the settings handed over next choose.
  void Select(int selection) {
    // The choice is made against entries_, so ListAndSelect must have filled the list before
    // Select is called alone. A selection of -1 stands for nothing selected.
    Settings settings = ClassicSettings();
    settings.midiOutput = EntryChoice(entries_, selection);
    Devices().SetSettings(settings);
  }

  // The MIDI side never touches the wave input.
  ClosedWaveIn waveIn_;
  // Their ids are 0 to 2, in the order of the list.
  RecordingMidiOutDriver driver_{{"Synth A", "Synth B", "Kelvane"}};
  RecordingDevicesUi ui_;
  testing::RecordingHost host_;
  // Built on references to the members above, which therefore have to be declared before it and
  // outlive it.
  std::optional<WaveDevices> devices_;
  std::optional<ClassicAnalyser> analyser_;
  std::vector<std::string> entries_;
};

struct ListCase {
  std::string name;
  std::vector<std::string> devices;
  std::vector<unsigned> failingNames;
  // What mOutDevicesInit returns: false without a device, although the list then still holds the
  // one entry None.
  bool any;
  std::vector<std::string> entries;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceListTest : public MidiOutTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceListTest, NamesEveryDeviceInOrder) {
  const ListCase& c = GetParam();
  driver_.SetDevices(c.devices);
  for (unsigned id : c.failingNames) driver_.FailDeviceName(id);
  // The leftover entry shows that the list is replaced and not added to.
  std::vector<std::string> entries = {"stale"};
  EXPECT_EQ(Devices().Port().mOutDevicesInit(&entries), c.any);
  EXPECT_EQ(entries, c.entries);
}

// Exactly 32 characters, ten digits and the letters a to v: the longest name taken whole.
const std::string k32 = "0123456789abcdefghijklmnopqrstuv";

// The split case has 31 ASCII bytes and a two-byte character, 33 in all. A cut at 32 would leave
// half of that character, so it goes entirely and 31 bytes remain. The name with a zero inside is
// built with its length, 10, or the string would already end at the zero. With names 0 and 2
// unreadable, the first has no predecessor and comes out empty, while the third repeats Two.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceListTest,
    ::testing::Values(
        ListCase{"ThreeDevices", {"One", "Two", "Three"}, {}, true, {"One", "Two", "Three"}},
        ListCase{"NoDevice", {}, {}, false, {"None"}},
        ListCase{"ThirtyTwoCharactersTakenWhole", {k32}, {}, true, {k32}},
        ListCase{"LongerNamesCut", {k32 + "wxyz"}, {}, true, {k32}},
        ListCase{"CutNeverSplitsACharacter",
                 {"0123456789abcdefghijklmnopqrstu\xC3\xA9"},
                 {},
                 true,
                 {"0123456789abcdefghijklmnopqrstu"}},
        ListCase{"NameEndsAtItsFirstZero", {std::string("Synth\0junk", 10)}, {}, true, {"Synth"}},
        ListCase{"UnreadableNameRepeatsThePrevious",
                 {"One", "Two", "Three"},
                 {0, 2},
                 true,
                 {"", "Two", "Two"}}),
    [](const auto& info) { return info.param.name; });

struct OpenCase {
  std::string name;
  std::vector<std::string> devices;
  int selection;
  // The device id the open must reach, or nullopt when the driver must not be asked to open
  // anything.
  std::optional<unsigned> opened;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenSelectionTest : public MidiOutTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSelectionTest, OpensOnlyRealDeviceEntries) {
  const OpenCase& c = GetParam();
  driver_.SetDevices(c.devices);
  ListAndSelect(c.selection);
  Devices().Port().mOutSetOpen(true);
  const auto opens = driver_.Opens();
  // Without a device to open, the driver must see no attempt at all, not merely a failed one.
  if (!c.opened) {
    EXPECT_TRUE(opens.empty());
    EXPECT_FALSE(Devices().Port().mOutGetOpen());
    EXPECT_FALSE(Devices().Port().Holds());
    return;
  }
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].deviceId, *c.opened);
  EXPECT_EQ(Devices().Port().Handle(), opens[0].handle);
  EXPECT_TRUE(Devices().Port().mOutGetOpen());
  EXPECT_TRUE(Devices().Port().Holds());
}

// An entry's index is its device id. Index 2 of two entries is one past the end; in the last case
// index 0 is in the list, but it is None and stands for no device.
INSTANTIATE_TEST_SUITE_P(Selections, OpenSelectionTest,
                         ::testing::Values(OpenCase{"FirstDevice", {"A", "B", "C"}, 0, 0u},
                                           OpenCase{"LastDevice", {"A", "B", "C"}, 2, 2u},
                                           OpenCase{"OnlyDevice", {"A"}, 0, 0u},
                                           OpenCase{
                                               "NothingSelected", {"A", "B"}, -1, std::nullopt},
                                           OpenCase{"PastTheList", {"A", "B"}, 2, std::nullopt},
                                           OpenCase{"TheNoneEntry", {}, 0, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MidiOutTest, NoneStaysUnopenableWhenADeviceAppearsLater) {
  driver_.SetDevices({});
  ListAndSelect(0);
  // Device 0 now exists, but entry 0 was None when it was chosen, so the index alone must not be
  // enough to open it.
  driver_.SetDevices({"Late Synth"});
  Devices().Port().mOutSetOpen(true);
  EXPECT_TRUE(driver_.Opens().empty());
  EXPECT_FALSE(Devices().Port().mOutGetOpen());
}

TEST_F(MidiOutTest, NotOpenUntilTheFirstOpen) {
  EXPECT_FALSE(Devices().Port().mOutGetOpen());
  EXPECT_EQ(Devices().Port().Handle(), kNoMidiOut);
  Send(PackShortMsg(0x90, 45, 45));
  // With no device open the message never gets as far as an offer, so this is not a refusal by the
  // driver.
  EXPECT_EQ(driver_.Offers(), 0u);
  Devices().Port().mOutSetOpen(false);
  EXPECT_FALSE(Devices().Port().mOutGetOpen());
}

TEST_F(MidiOutTest, CloseRequestKeepsTheHandleUsable) {
  ListAndSelect(1);
  Devices().Port().mOutSetOpen(true);
  const MidiOutHandle handle = Devices().Port().Handle();
  // Only a request: the handle stays open and keeps carrying messages, which lets a stop still
  // send its last ones.
  Devices().Port().mOutSetOpen(false);
  EXPECT_TRUE(Devices().Port().mOutGetOpen());
  EXPECT_EQ(Devices().Port().Handle(), handle);
  EXPECT_TRUE(Devices().Port().Holds());
  Send(PackShortMsg(0x90, 45, 45));
  EXPECT_EQ(driver_.Messages(), std::vector<uint32_t>{PackShortMsg(0x90, 45, 45)});
  EXPECT_TRUE(driver_.Closes().empty());
}

TEST_F(MidiOutTest, StopSequenceSendsAllNotesOffThenGivesTheDeviceBack) {
  ListAndSelect(1);
  Devices().Port().mOutSetOpen(true);
  std::array<uint16_t, kMaxBins> magnitudes{};
  // Bin 5 at magnitude 45 becomes the Note On for key 45 with velocity 45 that is expected first
  // below.
  magnitudes[5] = 45;
  Analyser().UpdateNotes(magnitudes.data());
  // The close request comes before All Notes Off, which gets through only because the handle is
  // still held.
  Devices().Port().mOutSetOpen(false);
  Analyser().AllNotesOff();
  const MidiOutHandle handle = Devices().Port().Handle();
  // There is no Flush before the release, yet all the messages are expected below, so giving the
  // device back must not lose what is still waiting.
  Devices().Port().mOutRelease();

  const auto sent = driver_.SentMessages();
  // The Note On and its bend, then the 32 of All Notes Off, which begin with controller 123 on the
  // first channel and end with a System Reset.
  ASSERT_EQ(sent.size(), 2u + 32u);
  EXPECT_EQ(sent[0].message, PackShortMsg(0x90, 45, 45));
  EXPECT_EQ(sent[2].message, PackShortMsg(0xB0, 123, 0));
  EXPECT_EQ(sent.back().message, PackShortMsg(0xFF));
  for (const auto& s : sent) EXPECT_EQ(s.deviceId, 1u);
  EXPECT_EQ(driver_.Closes(), std::vector<MidiOutHandle>{handle});
  EXPECT_TRUE(driver_.OpenHandles().empty());
  EXPECT_FALSE(Devices().Port().mOutGetOpen());
  EXPECT_FALSE(Devices().Port().Holds());
  // A sender that still holds the old handle is refused, and nothing reaches the device.
  EXPECT_EQ(driver_.ShortMsg(handle, PackShortMsg(0x90, 45, 45)), MMSYSERR_INVALHANDLE);
  // Read after the direct call above, so that only what Send adds could change the count.
  const uint64_t offers = driver_.Offers();
  Send(PackShortMsg(0x90, 45, 45));
  EXPECT_EQ(driver_.Offers(), offers);
}

TEST_F(MidiOutTest, SecondOpenGivesBackTheFirstHandle) {
  ListAndSelect(0);
  Devices().Port().mOutSetOpen(true);
  const MidiOutHandle first = Devices().Port().Handle();
  Select(2);
  // No close request or release comes in between: the open itself has to close the held handle, so
  // that one device at most is open.
  Devices().Port().mOutSetOpen(true);
  const MidiOutHandle second = Devices().Port().Handle();
  EXPECT_NE(second, first);
  EXPECT_EQ(driver_.Closes(), std::vector<MidiOutHandle>{first});
  EXPECT_EQ(driver_.OpenHandles(), std::vector<MidiOutHandle>{second});
  ASSERT_EQ(driver_.Opens().size(), 2u);
  EXPECT_EQ(driver_.Opens()[1].deviceId, 2u);
}

TEST_F(MidiOutTest, ReopenWithoutAnOpenableEntryLeavesNothingHeld) {
  ListAndSelect(0);
  Devices().Port().mOutSetOpen(true);
  Select(-1);
  // The old handle is given back even though the new choice has nothing to open in its place.
  Devices().Port().mOutSetOpen(true);
  EXPECT_FALSE(Devices().Port().mOutGetOpen());
  EXPECT_TRUE(driver_.OpenHandles().empty());
  EXPECT_FALSE(Devices().Port().Holds());
}

TEST_F(MidiOutTest, FailedOpenLeavesNoHandle) {
  // The code winmm gives for a device that is already in use.
  driver_.FailOpens(MMSYSERR_ALLOCATED);
  ListAndSelect(0);
  Devices().Port().mOutSetOpen(true);
  EXPECT_FALSE(Devices().Port().mOutGetOpen());
  EXPECT_FALSE(Devices().Port().Holds());
}

TEST_F(MidiOutTest, HandleZeroCountsAsOpenButCarriesNothing) {
  // The two queries part here: a handle of 0 written by a successful open counts as open for
  // mOutGetOpen, while Holds denies it and nothing is offered.
  driver_.WriteHandleOnNextOpen(0);
  ListAndSelect(0);
  Devices().Port().mOutSetOpen(true);
  EXPECT_TRUE(Devices().Port().mOutGetOpen());
  EXPECT_FALSE(Devices().Port().Holds());
  Send(PackShortMsg(0x90, 45, 45));
  Analyser().AllNotesOff();
  Devices().Midi().Flush();
  EXPECT_EQ(driver_.Offers(), 0u);
}

TEST_F(MidiOutTest, RefusalsReachTheSenderWhichRetries) {
  ListAndSelect(0);
  Devices().Port().mOutSetOpen(true);
  // Two refusals and then an acceptance make three offers for one recorded message.
  driver_.RefuseNext(2);
  const uint64_t dropped = Devices().Midi().Dropped();
  Analyser().SendMidi(PackShortMsg(0x90, 45, 45));
  Devices().Midi().Flush();
  EXPECT_EQ(driver_.Offers(), 3u);
  EXPECT_EQ(driver_.Messages(), std::vector<uint32_t>{PackShortMsg(0x90, 45, 45)});
  // From here no offer succeeds, so the Note Off is given up after its last try. It counts as one
  // drop however many offers it took, and the record stays at the one Note On.
  driver_.RefuseAll(true);
  Analyser().SendMidi(PackShortMsg(0x80, 45, 0));
  Devices().Midi().Flush();
  EXPECT_EQ(Devices().Midi().Dropped() - dropped, 1u);
  EXPECT_EQ(driver_.Messages().size(), 1u);
}

TEST_F(MidiOutTest, DestructionGivesTheDeviceBack) {
  ListAndSelect(0);
  Devices().Port().mOutSetOpen(true);
  // Destroyed while open, with neither a close request nor a release before it; driver_ outlives
  // the devices and can still be asked.
  devices_.reset();
  EXPECT_TRUE(driver_.OpenHandles().empty());
}

}  // namespace
}  // namespace kelvane
