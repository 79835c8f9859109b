// The back-end switches stand in for the chosen driver: every call must reach it, or a feature
// of the driver (a receiver connected later getting MPE's configuration) silently goes away
// whenever the session's drivers sit behind a switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/backends/driver_switch.h"

namespace kelvane {
namespace {

// Answers each call with a value of its own and remembers what it was given.
class AnsweringMidiOut : public MidiOutDriver {
 public:
  unsigned GetNumDevs() override { return 3; }
  MmResult DeviceName(unsigned deviceId, std::string* name) override {
    *name = "device " + std::to_string(deviceId);
    return MMSYSERR_NOERROR;
  }
  MmResult Open(MidiOutHandle* handle, unsigned) override {
    *handle = 7;
    return MMSYSERR_NOERROR;
  }
  MmResult ShortMsg(MidiOutHandle, uint32_t message) override {
    last = message;
    return MMSYSERR_NOERROR;
  }
  MmResult ShortMsgAt(MidiOutHandle, uint32_t message, double seconds) override {
    last = message;
    lastSeconds = seconds;
    return MMSYSERR_NOERROR;
  }
  MmResult Close(MidiOutHandle) override { return MMSYSERR_INVALHANDLE; }
  uint64_t ConnectionsMade(MidiOutHandle) override { return 5; }

  uint32_t last = 0;
  double lastSeconds = 0;
};

TEST(MidiOutSwitchTest, EveryCallReachesTheChosenDriver) {
  MidiOutSwitch output;
  auto driver = std::make_unique<AnsweringMidiOut>();
  AnsweringMidiOut& chosen = *driver;
  output.Replace(std::move(driver));

  EXPECT_EQ(output.GetNumDevs(), 3u);
  std::string name;
  EXPECT_EQ(output.DeviceName(2, &name), MMSYSERR_NOERROR);
  EXPECT_EQ(name, "device 2");
  MidiOutHandle handle = kNoMidiOut;
  EXPECT_EQ(output.Open(&handle, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(output.ShortMsg(handle, 0x403C90), MMSYSERR_NOERROR);
  EXPECT_EQ(chosen.last, 0x403C90u);
  EXPECT_EQ(output.ShortMsgAt(handle, 0x003C80, 1.5), MMSYSERR_NOERROR);
  EXPECT_EQ(chosen.last, 0x003C80u);
  EXPECT_EQ(chosen.lastSeconds, 1.5);
  EXPECT_EQ(output.ConnectionsMade(handle), 5u);
  EXPECT_EQ(output.Close(handle), MMSYSERR_INVALHANDLE);
}

TEST(MidiOutSwitchTest, WithoutADriverThereIsNoDriver) {
  MidiOutSwitch output;
  MidiOutHandle handle = kNoMidiOut;
  EXPECT_EQ(output.GetNumDevs(), 0u);
  EXPECT_EQ(output.Open(&handle, 0), MMSYSERR_NODRIVER);
  EXPECT_EQ(handle, kNoMidiOut);
  EXPECT_EQ(output.ShortMsgAt(handle, 0x90, 0), MMSYSERR_NODRIVER);
  EXPECT_EQ(output.ConnectionsMade(handle), 0u);
}

}  // namespace
}  // namespace kelvane
