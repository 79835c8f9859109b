/*
 * Runs a recording through a HarmonicStream by one of two routes. ConvertHarmonic sends the
 * messages to a ConversionWriter, while HarmonicMessages gathers them in a vector through
 * StreamHarmonic, with the default tuning. Both check the rate of a recording that has audio, then
 * the settings, and build the stream only once these pass.
 */
#include "app/convert/harmonic_convert.h"

#include <algorithm>
#include <memory>

#include "analysis/harmonic/harmonic_stream.h"
#include "app/convert/conversion_writer.h"
#include "app/convert/feed_recording.h"
#include "app/file_rules.h"
#include "session/harmonic_settings.h"

namespace kelvane {

namespace {

constexpr const char* kProgram = "kelvane-convert: ";

class VectorSink : public MessageSink {
 public:
  explicit VectorSink(std::vector<std::pair<double, uint32_t>>* messages) : messages_(messages) {}
  void OnMessage(double seconds, uint32_t message) override {
    messages_->emplace_back(seconds, message);
  }

 private:
  std::vector<std::pair<double, uint32_t>>* messages_;
};

// The run's settings with the tuning file's detector switch, which yields to the command line's.
Settings WithTuningFile(const Options& options, const TuningFile& tuning) {
  Settings settings = options.settings;
  // The settings hold a detector value whether or not the user named one, so only options.given
  // tells an explicit choice from a default.
  const bool given = std::find(options.given.begin(), options.given.end(), Setting::kDetector) !=
                     options.given.end();
  if (tuning.noteDetector && !given) settings.noteDetector = *tuning.noteDetector;
  return settings;
}

}  // namespace

// The rate is not checked here: the caller has it accepted by CheckHarmonicRate first, as
// HarmonicMessages does.
bool StreamHarmonic(MonoReader& reader, const Settings& settings, MessageSink& out,
                    ConvertProgress& progress, std::string* error, const HarmonicTuning& tuning) {
  // A recording without audio still gets a whole analyser; its rate is then of no account.
  const double rate = reader.Empty() ? kLowestHarmonicRate : reader.Rate();
  // Checked before the stream exists, so a refusal leaves `out` without a single message.
  if (auto refusal = CheckSettings(settings)) {
    *error = *refusal;
    return false;
  }
  HarmonicStream stream(AnalyserSettings(settings, rate), tuning, VoicingFor(settings), out,
                        nullptr, settings.referenceHz);
  stream.Begin(0.0);
  return FeedRecording(reader, stream, progress, error);
}

// Messages are appended to `*messages`, which is not cleared first; after a read error it may hold
// the part already analysed.
bool HarmonicMessages(const std::string& input, const Settings& settings,
                      std::vector<std::pair<double, uint32_t>>* messages, std::string* error) {
  MonoReader reader;
  if (!reader.Open(input, error)) return false;
  if (!reader.Empty()) {
    if (auto refusal = CheckHarmonicRate(reader.Rate())) {
      *error = *refusal;
      return false;
    }
  }
  VectorSink sink(messages);
  ConvertProgress progress(false, 0, reader.Rate());
  return StreamHarmonic(reader, settings, sink, progress, error);
}

int ConvertHarmonic(const Options& options, const TuningFile& tuning, MonoReader& reader,
                    const ConvertOutputs& outputs, std::ostream& err, bool showProgress) {
  const std::string& input = options.positional.at(0);
  if (!reader.Empty()) {
    if (auto refusal = CheckHarmonicRate(reader.Rate())) {
      err << kProgram << input << ": " << *refusal << '\n';
      return 2;
    }
  }
  const Settings settings = WithTuningFile(options, tuning);
  if (auto refusal = CheckSettings(settings)) {
    err << kProgram << input << ": " << *refusal << '\n';
    return 2;
  }
  // Declared before the stream, which sends into its sink, and so destroyed after it.
  ConversionWriter writer(outputs);
  // A recording without audio still gets a whole analyser; its rate is then of no account.
  const double rate = reader.Empty() ? kLowestHarmonicRate : reader.Rate();
  HarmonicStream stream(AnalyserSettings(settings, rate), tuning.tuning, VoicingFor(settings),
                        writer.Sink(), nullptr, settings.referenceHz);
  // Begin is handed over as a callback because Write has not started yet, and a FileSink drops
  // messages that come before its file is open. The capture by reference holds because the stream
  // outlives this call.
  return writer.Write(input, reader, stream, err, showProgress, [&stream] { stream.Begin(0.0); });
}

}  // namespace kelvane
