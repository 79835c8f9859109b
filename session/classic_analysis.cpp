/*
 * Builds the classic analyser for the applied settings and lends it to the runs. Apply replaces
 * analyser_ first and then asks the input about the matching PCM format, so a refusal leaves the
 * new analyser in place. MakeRun passes analyser_ by reference to a ClassicRun, which empties it
 * until that run is destroyed.
 */
#include "session/classic_analysis.h"

#include <new>
#include <string>

#include "session/classic_params.h"
#include "session/classic_run.h"
#include "session/int_text.h"
#include "session/kept_devices.h"

namespace kelvane {

bool ClassicAnalysis::Apply(const Settings& settings) {
  const ClassicParams p = ClassicParamsFor(settings);
  const auto bitsPerSample = static_cast<uint16_t>(8 * p.BytesPerSample());

  auto analyser = std::make_unique<ClassicAnalyser>(p, midi_);
  // While a run has the analyser this is null, so the new one takes no notes over.
  if (analyser_) analyser->TakeOver(*analyser_);
  analyser_ = std::move(analyser);
  applied_ = analyser_.get();
  const ClassicAnalyser& a = *analyser_;

  auto noMemory = [this] {
    ui_.ShowError(kNoMemoryForDevice, kWaveInOpenError);
    return false;
  };
  // Every block is converted into Samples; without it no run could start safely.
  if (a.Samples == nullptr) return noMemory();
  format_.reset(new (std::nothrow) WaveFormatEx{});
  if (format_ == nullptr) return noMemory();

  WaveFormatEx& f = *format_;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = static_cast<uint32_t>(settings.sampleRateHz);
  f.wBitsPerSample = bitsPerSample;
  f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;

  MmResult answer = waveIn_.QueryFormat(InputEntry(waveIn_, settings.audioInput), f);
  if (answer != MMSYSERR_NOERROR) {
    char text[256];
    if (waveInGetErrorText(answer, text, 255) != MMSYSERR_NOERROR) {
      ui_.ShowError("Unknown error.", kWaveInOpenError);
    } else {
      ui_.ShowError(text, kWaveInOpenError);
    }
    return false;
  }

  // Rounded in tenths of a millisecond: 0.04644 s gives 464.4, then 464, and is shown as 46.4.
  int64_t tenths = RoundHalfEven(a.AnalysisTime * 10000.0);
  ui_.SetSt1("Analysis Time = " + FloatToText(static_cast<double>(tenths) / 10.0) + " ms");
  return true;
}

std::unique_ptr<LiveRun> ClassicAnalysis::MakeRun(double rate) {
  if (!analyser_) return nullptr;
  std::unique_ptr<ClassicRun> run;
  try {
    // The run takes the analyser only after its members are made, so a bad_alloc from them leaves
    // it here.
    run = std::make_unique<ClassicRun>(analyser_, rate, host_);
  } catch (const std::bad_alloc&) {
    ui_.ShowError(kNoMemoryForDevice, kWaveInOpenError);
    return nullptr;
  }
  // Returning null here destroys the run, and its destructor moves the analyser back into
  // analyser_.
  if (!run->HasBlockBuffer()) {
    ui_.ShowError(kNoMemoryForDevice, kWaveInOpenError);
    return nullptr;
  }
  if (!run->RateConverts()) {
    ui_.ShowError("The audio device runs at " + FloatToText(rate) +
                      " Hz, which cannot be converted to the analysis rate.",
                  kWaveInOpenError);
    return nullptr;
  }
  return run;
}

}  // namespace kelvane
