// Stand-ins that hand every call to the driver of the back-end chosen now, so that the session
// keeps one wave input and one MIDI output while the user changes back-ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "devices/contract/midi_out_driver.h"
#include "devices/contract/wave_in_driver.h"

namespace kelvane {

// A wave input that hands every call to the driver of the chosen back-end. The driver is
// replaced only while no device is open, so no notification can reach the old one.
class WaveInSwitch : public WaveInDriver {
 public:
  void Replace(std::unique_ptr<WaveInDriver> driver) { driver_ = std::move(driver); }
  WaveInDriver* Current() const { return driver_.get(); }

  unsigned GetNumDevs() override;
  std::string DeviceName(unsigned deviceId) override;
  MmResult QueryFormat(unsigned deviceId, const WaveFormatEx& format) override;
  MmResult Close(WaveInHandle handle) override;
  uint64_t Overflows(WaveInHandle handle) override;
  MmResult OpenSamples(WaveInHandle* handle, unsigned deviceId, SampleConsumer& consumer,
                       double* rate) override;
  MmResult StartSamples(WaveInHandle handle, std::size_t granularity) override;

 private:
  std::unique_ptr<WaveInDriver> driver_;
};

// The same for the MIDI output; replaced only while no MIDI device is held.
class MidiOutSwitch : public MidiOutDriver {
 public:
  void Replace(std::unique_ptr<MidiOutDriver> driver) { driver_ = std::move(driver); }
  MidiOutDriver* Current() const { return driver_.get(); }

  unsigned GetNumDevs() override;
  MmResult DeviceName(unsigned deviceId, std::string* name) override;
  MmResult Open(MidiOutHandle* handle, unsigned deviceId) override;
  MmResult ShortMsg(MidiOutHandle handle, uint32_t message) override;
  MmResult ShortMsgAt(MidiOutHandle handle, uint32_t message, double seconds) override;
  MmResult Close(MidiOutHandle handle) override;
  MmResult Abandon(MidiOutHandle handle) override;
  bool Lost(MidiOutHandle handle) override;
  uint64_t ConnectionsMade(MidiOutHandle handle) override;

 private:
  std::unique_ptr<MidiOutDriver> driver_;
};

}  // namespace kelvane
