#include "app/convert/harmonic_convert.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "analysis/harmonic/harmonic_stream.h"
#include "analysis/harmonic/tuning_text.h"
#include "app/convert/conversion_writer.h"
#include "app/convert/feed_recording.h"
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

std::optional<std::string> RateRefusal(int rate) {
  if (rate >= kLowestHarmonicRate && rate <= kHighestHarmonicRate) return std::nullopt;
  return "the harmonic analysis takes " + std::to_string(kLowestHarmonicRate) + " to " +
         std::to_string(kHighestHarmonicRate) + " Hz, not " + std::to_string(rate) + " Hz";
}

}  // namespace

bool StreamHarmonic(MonoReader& reader, const Settings& settings, MessageSink& out,
                    ConvertProgress& progress, std::string* error, const HarmonicTuning& tuning) {
  // A recording without audio still gets a whole analyser; its rate is then of no account.
  const double rate = reader.Empty() ? kLowestHarmonicRate : reader.Rate();
  if (auto refusal = CheckSettings(settings)) {
    *error = *refusal;
    return false;
  }
  HarmonicStream stream(AnalyserSettings(settings, rate), tuning, VoicingFor(settings), out,
                        nullptr, settings.referenceHz);
  stream.Begin(0.0);
  return FeedRecording(reader, stream, progress, error);
}

bool HarmonicMessages(const std::string& input, const Settings& settings,
                      std::vector<std::pair<double, uint32_t>>* messages, std::string* error) {
  MonoReader reader;
  if (!reader.Open(input, error)) return false;
  if (!reader.Empty()) {
    if (auto refusal = RateRefusal(reader.Rate())) {
      *error = *refusal;
      return false;
    }
  }
  VectorSink sink(messages);
  ConvertProgress progress(false, 0, reader.Rate());
  return StreamHarmonic(reader, settings, sink, progress, error);
}

int ConvertHarmonic(const Options& options, MonoReader& reader, const ConvertOutputs& outputs,
                    std::ostream& err, bool showProgress) {
  const std::string& input = options.positional.at(0);
  if (!reader.Empty()) {
    if (auto refusal = RateRefusal(reader.Rate())) {
      err << kProgram << input << ": " << *refusal << '\n';
      return 2;
    }
  }
  HarmonicTuning tuning;
  tuning.noteDetector = options.noteDetector;
  if (!options.tuningPath.empty()) {
    std::ifstream file(options.tuningPath);
    const std::string text(std::istreambuf_iterator<char>(file), {});
    if (!file.is_open() || file.bad()) {
      err << kProgram << options.tuningPath << ": cannot read the tuning file\n";
      return 2;
    }
    if (auto refusal = ReadTuningText(text, &tuning)) {
      err << kProgram << options.tuningPath << ": " << *refusal << '\n';
      return 2;
    }
  }
  if (auto refusal = CheckSettings(options.settings)) {
    err << kProgram << input << ": " << *refusal << '\n';
    return 2;
  }
  ConversionWriter writer(outputs);
  // A recording without audio still gets a whole analyser; its rate is then of no account.
  const double rate = reader.Empty() ? kLowestHarmonicRate : reader.Rate();
  HarmonicStream stream(AnalyserSettings(options.settings, rate), tuning,
                        VoicingFor(options.settings), writer.Sink(), nullptr,
                        options.settings.referenceHz);
  return writer.Write(input, reader, stream, err, showProgress, [&stream] { stream.Begin(0.0); });
}

}  // namespace kelvane
