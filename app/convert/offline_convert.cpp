#include "app/convert/offline_convert.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/spectrum.h"
#include "app/convert/convert_outputs.h"
#include "app/convert/convert_progress.h"
#include "app/convert/harmonic_convert.h"
#include "app/file_rules.h"
#include "devices/audio/mono_reader.h"
#include "devices/capture/resampler.h"
#include "devices/capture/sample_format.h"
#include "devices/contract/closed_wave_in.h"
#include "devices/midi/midi_file_out.h"
#include "devices/midi/output_file.h"
#include "session/int_text.h"
#include "session/wave_devices.h"

namespace kelvane {

namespace {

constexpr const char* kProgram = "kelvane-convert: ";
// As a shell reports a program ended by Ctrl+C.
constexpr int kInterrupted = 130;
// Mono samples read at a time.
constexpr std::size_t kChunk = 4096;

// The message boxes become one-line errors.
class ConverterUi : public DevicesUi {
 public:
  int MidiSelection() override { return 0; }
  void ShowError(const std::string& text, const std::string&) override { error = text; }
  void SetSt1(const std::string&) override {}
  std::string error;
};

// Offline there is no device to ask: every mono PCM format the capture could deliver is fine.
class OfflineWaveIn : public ClosedWaveIn {
 public:
  unsigned GetNumDevs() override { return 1; }
  std::string DeviceName(unsigned) override { return "Recording"; }
  MmResult QueryFormat(unsigned, const WaveFormatEx& f) override {
    return IsCaptureFormat(f) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
  }
};

// Stamps every message the device accepted with the end of the block that produced it, for
// the events text.
class EventRecorder : public MidiSender {
 public:
  EventRecorder(MidiSender& next, EventsOutput* events) : next_(next), events_(events) {}
  bool Holds() override { return next_.Holds(); }
  uint32_t ShortMsg(uint32_t message) override {
    uint32_t result = next_.ShortMsg(message);
    if (result == 0 && events_ != nullptr) events_->Add(time, message);
    return result;
  }
  double time = 0.0;

 private:
  MidiSender& next_;
  EventsOutput* events_;
};

// Cuts the resampled stream into the analysis' blocks and analyses each as the live program
// does, stamping its messages with the block's end.
class BlockAnalysis {
 public:
  BlockAnalysis(ClassicAnalyser& analyser, EventRecorder& recorder, MidiFileOutDriver& midi)
      : analyser_(analyser),
        recorder_(recorder),
        midi_(midi),
        n_(static_cast<std::size_t>(analyser.SampleCount())),
        bytesPerSample_(analyser.BytesPerSample()),
        samples_(n_),
        block_(static_cast<std::size_t>(analyser.BufBytes)) {}

  void Add(const float* samples, std::size_t count) {
    while (count > 0) {
      if (fill_ == 0 && count >= n_) {
        // A whole block in place needs no copy.
        Analyse(samples);
        samples += n_;
        count -= n_;
        continue;
      }
      const std::size_t take = std::min(count, n_ - fill_);
      std::copy(samples, samples + take, samples_.begin() + static_cast<std::ptrdiff_t>(fill_));
      fill_ += take;
      samples += take;
      count -= take;
      if (fill_ == n_) {
        fill_ = 0;
        Analyse(samples_.data());
      }
    }
  }

 private:
  void Analyse(const float* samples) {
    ++blocks_;
    ClassicAnalyser& a = analyser_;
    const double end = static_cast<double>(blocks_ * n_) / a.SampleRate;
    recorder_.time = end;
    midi_.SetTime(end);
    FloatsToPcm(samples, n_, bytesPerSample_, block_.data());
    ConvertSamples(block_.data(), static_cast<int32_t>(n_), a.SampleScale, a.Samples);
    a.FFT(a.Samples, a.NoteTable, static_cast<int32_t>(n_));
    a.MagnFFT(a.SpecBuf, a.Magnitudes);
    a.UpdateNotes(a.Magnitudes);
  }

  ClassicAnalyser& analyser_;
  EventRecorder& recorder_;
  MidiFileOutDriver& midi_;
  const std::size_t n_;
  const int bytesPerSample_;
  std::vector<float> samples_;
  std::vector<uint8_t> block_;
  std::size_t fill_ = 0;
  std::size_t blocks_ = 0;
};

// Reads the whole input through the resampler (when the rates differ) into `analysis`. On a
// read error sets `error`.
void Stream(MonoReader& reader, Resampler* resampler, BlockAnalysis& analysis,
            ConvertProgress& progress, std::string* error) {
  std::vector<float> in(kChunk);
  std::vector<float> out(resampler != nullptr ? resampler->MaxOutput(kChunk) : 0);
  uint64_t total = 0;
  for (;;) {
    const std::size_t got = reader.Read(in.data(), in.size());
    if (got == 0) break;
    total += got;
    progress.Update(total);
    if (resampler == nullptr) {
      analysis.Add(in.data(), got);
      continue;
    }
    // Everything the filter gives is taken out before the next piece goes in, so what it
    // holds stays within one piece whatever the two rates are.
    std::size_t pos = 0;
    for (;;) {
      std::size_t used = 0;
      const std::size_t done =
          resampler->Process(in.data() + pos, got - pos, &used, out.data(), out.size());
      pos += used;
      analysis.Add(out.data(), done);
      if (done == 0 && (pos == got || used == 0)) break;
    }
  }
  if (!reader.Error().empty()) {
    progress.Abandon();
    *error = reader.Error();
    return;
  }
  if (resampler != nullptr) {
    while (const std::size_t done = resampler->Flush(out.data(), out.size())) {
      analysis.Add(out.data(), done);
    }
  }
  progress.Done();
}

int ConvertClassic(const Options& options, MonoReader& reader, const ConvertOutputs& outputs,
                   std::ostream& err, bool showProgress) {
  const std::string& input = options.positional.at(0);
  ConverterUi ui;
  OfflineWaveIn waveIn;
  MidiFileOutDriver midiFile(outputs.midiPath);
  midiFile.StreamToFile();
  midiFile.DeferCommit();
  BlockHandoff handoff;
  WaveDevices devices(waveIn, midiFile, ui, handoff);

  devices.SetSettings(options.settings);
  if (!devices.ApplySettings()) {
    err << kProgram << ui.error << '\n';
    return 2;
  }

  std::unique_ptr<Resampler> resampler;
  const ClassicParams params = handoff.Analyser->Params();
  if (!reader.Empty() && reader.Rate() != params.SampleRate) {
    resampler = std::make_unique<Resampler>(reader.Rate(), params.SampleRate, SOXR_HQ);
    if (!resampler->Ok()) {
      err << kProgram << input << ": rate conversion failed\n";
      return 2;
    }
  }

  std::unique_ptr<EventsOutput> events;
  if (!StartEventsOutput(outputs, &events, err)) return 1;
  std::string error;

  std::vector<std::string> entries;
  devices.mOutDevicesInit(&entries);
  devices.mOutOpen();
  if (!devices.mOutGetOpen()) {
    err << kProgram << outputs.midiPath << ": "
        << (midiFile.Error().empty() ? "cannot open the MIDI file" : midiFile.Error()) << '\n';
    return 1;
  }
  EventRecorder recorder(devices, events.get());
  // The applied settings' own analyser sends to the device; this one's messages are also
  // stamped for the events text.
  ClassicAnalyser analyser(params, recorder);
  if (analyser.Samples == nullptr || analyser.SpecBuf == nullptr ||
      analyser.Magnitudes == nullptr || analyser.NoteTable == nullptr) {
    err << kProgram << "There is no memory for the analysis.\n";
    return 2;
  }

  ConvertProgress progress(showProgress, reader.ClaimedFrames(), reader.Rate());
  BlockAnalysis analysis(analyser, recorder, midiFile);
  Stream(reader, resampler.get(), analysis, progress, &error);

  devices.mOutSetOpen(false);
  analyser.AllNotesOff();
  devices.mOutRelease();
  if (!error.empty()) {
    midiFile.Discard();
    if (events) events->Discard();
    err << kProgram << input << ": " << error << '\n';
    return 2;
  }
  return FinishConvertOutputs(outputs, midiFile, events.get(), err);
}

}  // namespace

int RunConvert(const Options& options, std::ostream& err, bool progress,
               const std::atomic<bool>* stop, std::atomic<int>* inputDescriptor) {
  const std::string& input = options.positional.at(0);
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
                         ? ConvertHarmonic(options, reader, outputs, err, progress)
                         : ConvertClassic(options, reader, outputs, err, progress);
  if (reader.Stopped()) return kInterrupted;
  if (status == 0 && reader.SamplesRead() == 0) {
    err << kProgram << input << ": no audio in the input; the MIDI file holds no notes\n";
  }
  return status;
}

}  // namespace kelvane
