// The converter's outputs as one MessageSink: each message into the MIDI file at its time, and
// into the events text when the file took it.
#pragma once

#include <cstdint>

#include "analysis/message_sink.h"
#include "app/convert/events_output.h"
#include "devices/midi/midi_file_out.h"

namespace kelvane {

class FileSink : public MessageSink {
 public:
  // Messages before Use are dropped: the file is not open yet.
  explicit FileSink(MidiFileOutDriver& midi) : midi_(midi) {}
  // The open file's handle, and the events text (null for none).
  void Use(MidiOutHandle handle, EventsOutput* events) {
    handle_ = handle;
    events_ = events;
  }
  void OnMessage(double seconds, uint32_t message) override;

 private:
  MidiFileOutDriver& midi_;
  EventsOutput* events_ = nullptr;
  MidiOutHandle handle_ = kNoMidiOut;
};

}  // namespace kelvane
