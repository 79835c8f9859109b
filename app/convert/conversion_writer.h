// What every conversion does around its analysis, whichever kind: the events text and the MIDI
// file opened before the first message, the recording fed through, and both outputs put into
// place together or discarded together.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "analysis/analyser.h"
#include "app/convert/convert_outputs.h"
#include "app/convert/file_sink.h"
#include "devices/audio/mono_reader.h"
#include "devices/midi/midi_file_out.h"

namespace kelvane {

class ConversionWriter {
 public:
  explicit ConversionWriter(const ConvertOutputs& outputs);
  ConversionWriter(const ConversionWriter&) = delete;
  ConversionWriter& operator=(const ConversionWriter&) = delete;

  // Where the analysis sends; nothing is kept before Write has opened the files.
  MessageSink& Sink() { return sink_; }

  // Opens the outputs, lets `begin` send what precedes the first note, feeds `reader` through
  // `analysis` to its end, and finishes the outputs. Returns the exit status as kelvane-convert
  // ends with, with any failure in one line on `err`.
  int Write(const std::string& input, MonoReader& reader, Analyser& analysis, std::ostream& err,
            bool showProgress, const std::function<void()>& begin = {});

 private:
  const ConvertOutputs& outputs_;
  MidiFileOutDriver midi_;
  FileSink sink_{midi_};
};

}  // namespace kelvane
