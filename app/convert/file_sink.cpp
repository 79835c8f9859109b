/*
 * Sets the driver's time before each send, since a short message carries none, and logs only what
 * the driver accepted.
 */
#include "app/convert/file_sink.h"

namespace kelvane {

void FileSink::OnMessage(double seconds, uint32_t message) {
  if (handle_ == kNoMidiOut) return;
  midi_.SetTime(seconds);
  if (midi_.ShortMsg(handle_, message) == MMSYSERR_NOERROR && events_ != nullptr) {
    events_->Add(seconds, message);
  }
}

}  // namespace kelvane
