#include "app/convert/offline_convert.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/classic_stream.h"
#include "analysis/resampler.h"
#include "app/convert/conversion_writer.h"
#include "app/convert/convert_outputs.h"
#include "app/convert/harmonic_convert.h"
#include "app/convert/tuning_file.h"
#include "app/file_rules.h"
#include "devices/audio/mono_reader.h"
#include "session/classic_params.h"
#include "session/settings.h"

namespace kelvane {

namespace {

constexpr const char* kProgram = "kelvane-convert: ";
// As a shell reports a program ended by Ctrl+C.
constexpr int kInterrupted = 130;

int ConvertClassic(const Options& options, MonoReader& reader, const ConvertOutputs& outputs,
                   std::ostream& err, bool showProgress) {
  const std::string& input = options.positional.at(0);
  if (auto refusal = CheckSettings(options.settings)) {
    err << kProgram << SettingSentence(*refusal) << '\n';
    return 2;
  }
  const ClassicParams params = ClassicParamsFor(options.settings);
  ConversionWriter writer(outputs);
  // A recording without audio is taken as one at the analysis rate: it needs no resampler.
  const double rate = reader.Empty() ? params.SampleRate : reader.Rate();
  ClassicStream analysis(params, rate, OfflineResampleRecipe(), writer.Sink());
  if (!analysis.ResamplerOk()) {
    err << kProgram << input << ": rate conversion failed\n";
    return 2;
  }
  if (!analysis.BuffersOk()) {
    err << kProgram << "There is no memory for the analysis.\n";
    return 2;
  }
  return writer.Write(input, reader, analysis, err, showProgress);
}

}  // namespace

int RunConvert(const Options& options, std::ostream& err, bool progress,
               const std::atomic<bool>* stop, std::atomic<int>* inputDescriptor) {
  const std::string& input = options.positional.at(0);
  // Before the input is opened, which may wait: a file that cannot be a tuning is refused
  // before anything else happens.
  TuningFile tuning;
  if (options.settings.Harmonic() && !options.tuningPath.empty()) {
    if (auto refusal = ReadTuningFile(options.tuningPath, &tuning, stop)) {
      if (stop != nullptr && stop->load()) return kInterrupted;
      err << kProgram << *refusal << '\n';
      return 2;
    }
  }
  MonoReader reader;
  reader.StopOn(stop);
  reader.PublishDescriptor(inputDescriptor);
  std::string reason;
  if (!reader.Open(input, &reason)) {
    err << kProgram << input << ": " << reason << '\n';
    return reader.Stopped() ? kInterrupted : 2;
  }
  if (auto refusal = reader.Empty() ? std::nullopt : CheckInputRate(reader.Rate())) {
    err << kProgram << input << ": " << *refusal << '\n';
    return 2;
  }
  ConvertOutputs outputs;
  if (auto refusal = CheckConvertOutputs(options, &outputs)) {
    err << kProgram << *refusal << '\n';
    return 2;
  }
  const int status = options.settings.Harmonic()
                         ? ConvertHarmonic(options, tuning, reader, outputs, err, progress)
                         : ConvertClassic(options, reader, outputs, err, progress);
  // A signal at any stage ends the run with 130; one that came before the outputs were put in
  // place kept them out.
  if (reader.Stopped() || reader.StopRequested()) return kInterrupted;
  if (status == 0 && reader.SamplesRead() == 0) {
    err << kProgram << input << ": no audio in the input; the MIDI file holds no notes\n";
  }
  return status;
}

}  // namespace kelvane
