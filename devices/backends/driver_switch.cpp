/*
 * Forwards each call to the driver held in driver_, or answers for an absent one: counts give 0,
 * and calls that return a result give MMSYSERR_NODRIVER. Handles pass through unchanged and are
 * not remembered here, so one is good only with the driver that issued it. driver_ is read without
 * a lock, so Replace must not run at the same time as another call.
 */
#include "devices/backends/driver_switch.h"

namespace kelvane {

unsigned WaveInSwitch::GetNumDevs() {
  return driver_ ? driver_->GetNumDevs() : 0;
}

// An empty name stands in for the failure, as no result code can be returned.
std::string WaveInSwitch::DeviceName(unsigned deviceId) {
  return driver_ ? driver_->DeviceName(deviceId) : std::string();
}

MmResult WaveInSwitch::QueryFormat(unsigned deviceId, const WaveFormatEx& format) {
  return driver_ ? driver_->QueryFormat(deviceId, format) : MMSYSERR_NODRIVER;
}

MmResult WaveInSwitch::Close(WaveInHandle handle) {
  return driver_ ? driver_->Close(handle) : MMSYSERR_NODRIVER;
}

uint64_t WaveInSwitch::Overflows(WaveInHandle handle) {
  return driver_ ? driver_->Overflows(handle) : 0;
}

// Without a driver neither *handle nor *rate is written, so check the result before using them.
MmResult WaveInSwitch::OpenSamples(WaveInHandle* handle, unsigned deviceId,
                                   SampleConsumer& consumer, double* rate) {
  return driver_ ? driver_->OpenSamples(handle, deviceId, consumer, rate) : MMSYSERR_NODRIVER;
}

MmResult WaveInSwitch::StartSamples(WaveInHandle handle, std::size_t granularity) {
  return driver_ ? driver_->StartSamples(handle, granularity) : MMSYSERR_NODRIVER;
}

unsigned MidiOutSwitch::GetNumDevs() {
  return driver_ ? driver_->GetNumDevs() : 0;
}

MmResult MidiOutSwitch::DeviceName(unsigned deviceId, std::string* name) {
  return driver_ ? driver_->DeviceName(deviceId, name) : MMSYSERR_NODRIVER;
}

MmResult MidiOutSwitch::Open(MidiOutHandle* handle, unsigned deviceId) {
  return driver_ ? driver_->Open(handle, deviceId) : MMSYSERR_NODRIVER;
}

MmResult MidiOutSwitch::ShortMsg(MidiOutHandle handle, uint32_t message) {
  return driver_ ? driver_->ShortMsg(handle, message) : MMSYSERR_NODRIVER;
}

MmResult MidiOutSwitch::ShortMsgAt(MidiOutHandle handle, uint32_t message, double seconds) {
  return driver_ ? driver_->ShortMsgAt(handle, message, seconds) : MMSYSERR_NODRIVER;
}

MmResult MidiOutSwitch::Close(MidiOutHandle handle) {
  return driver_ ? driver_->Close(handle) : MMSYSERR_NODRIVER;
}

MmResult MidiOutSwitch::Abandon(MidiOutHandle handle) {
  return driver_ ? driver_->Abandon(handle) : MMSYSERR_NODRIVER;
}

// No driver counts as not lost, so false alone does not prove that a device is there.
bool MidiOutSwitch::Lost(MidiOutHandle handle) {
  return driver_ && driver_->Lost(handle);
}

uint64_t MidiOutSwitch::ConnectionsMade(MidiOutHandle handle) {
  return driver_ ? driver_->ConnectionsMade(handle) : 0;
}

}  // namespace kelvane
