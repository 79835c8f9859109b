/*
 * Runs one conversion from opening the outputs to the exit status. Both are opened and the sink
 * pointed at them before begin or the analysis can send a message; the recording is then fed
 * through, the MIDI file closed, and the outputs are committed or discarded. A failed output
 * returns 1, a failed or stopped read 2.
 */
#include "app/convert/conversion_writer.h"

#include <memory>

#include "app/convert/convert_progress.h"
#include "app/convert/feed_recording.h"

namespace kelvane {

namespace {

constexpr const char* kProgram = "kelvane-convert: ";

}  // namespace

// Keeps a reference to outputs, which must outlive the writer.
ConversionWriter::ConversionWriter(const ConvertOutputs& outputs)
    : outputs_(outputs), midi_(outputs.midiPath) {
  midi_.StreamToFile();
  // Closing must not yet put the file into place, since Write judges the read only afterwards.
  midi_.DeferCommit();
}

int ConversionWriter::Write(const std::string& input, MonoReader& reader, Analyser& analysis,
                            std::ostream& err, bool showProgress,
                            const std::function<void()>& begin) {
  std::unique_ptr<EventsOutput> events;
  if (!StartEventsOutput(outputs_, &events, err)) return 1;
  MidiOutHandle handle = kNoMidiOut;
  if (midi_.Open(&handle, 0) != MMSYSERR_NOERROR) {
    err << kProgram << outputs_.midiPath << ": "
        << (midi_.Error().empty() ? "cannot open the MIDI file" : midi_.Error()) << '\n';
    return 1;
  }
  sink_.Use(handle, events.get());
  if (begin) begin();

  ConvertProgress progress(showProgress, reader.ClaimedFrames(), reader.Rate());
  std::string error;
  bool read = FeedRecording(reader, analysis, progress, &error);
  midi_.Close(handle);
  // A signal after the last read still means the run was stopped: nothing goes into place.
  if (read && reader.StopRequested()) {
    read = false;
    error = reader.Error();
  }
  if (!read) {
    midi_.Discard();
    if (events) events->Discard();
    err << kProgram << input << ": " << error << '\n';
    return 2;
  }
  return FinishConvertOutputs(outputs_, midi_, events.get(), err);
}

}  // namespace kelvane
