#include "session/apply_settings.h"

#include <new>
#include <optional>

#include "analysis/classic/classic_analyser.h"
#include "session/classic_params.h"
#include "session/int_text.h"
#include "session/kept_devices.h"
#include "session/settings.h"

namespace kelvane {

namespace {

constexpr const char* kInvalidSetting = "Invalid Setting";

template <typename T>
std::unique_ptr<T[]> TryAllocArray(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace

SettingsApplier::~SettingsApplier() {
  std::lock_guard<std::mutex> lock(handoff_.CritSect);
  handoff_.SampleBlock.reset();
  handoff_.SampleBlockBytes = 0;
}

bool SettingsApplier::ApplySettings() {
  if (auto refusal = CheckSettings(settings_)) {
    ui_.ShowError(SettingSentence(*refusal), kInvalidSetting);
    return false;
  }
  if (settings_.Harmonic()) {
    applied_ = settings_;
    harmonic_ = true;
    ui_.SetSt1("Harmonic Analysis");
    return true;
  }
  harmonic_ = false;
  const ClassicParams p = ClassicParamsFor(settings_);
  const auto bitsPerSample = static_cast<uint16_t>(8 * p.BytesPerSample());
  bool result = false;

  // The analysis thread is idle: no run is in progress while the settings are applied.
  auto analyser = std::make_unique<ClassicAnalyser>(p, midi_);
  {
    std::lock_guard<std::mutex> lock(handoff_.CritSect);
    if (handoff_.Analyser) analyser->TakeOver(*handoff_.Analyser);
    handoff_.Analyser = std::move(analyser);
  }
  const ClassicAnalyser& a = *handoff_.Analyser;

  auto noMemory = [this] {
    ui_.ShowError(kNoMemoryForDevice, kWaveInOpenError);
    return false;
  };
  // Every block is converted into Samples; without it no run could start safely.
  if (a.Samples == nullptr) return noMemory();
  {
    std::lock_guard<std::mutex> lock(handoff_.CritSect);
    handoff_.SampleBlock.reset();
    handoff_.SampleBlockBytes = 0;
    handoff_.SampleBlock = TryAllocArray<uint8_t>(a.BufBytes);
    if (handoff_.SampleBlock == nullptr) return noMemory();
    handoff_.SampleBlockBytes = a.BufBytes;
  }
  format_.reset(new (std::nothrow) WaveFormatEx{});
  if (format_ == nullptr) return noMemory();

  WaveFormatEx& f = *format_;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = static_cast<uint32_t>(settings_.sampleRateHz);
  f.wBitsPerSample = bitsPerSample;
  f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;

  MmResult answer = waveIn_.QueryFormat(InputEntry(waveIn_, settings_.audioInput), f);
  if (answer != MMSYSERR_NOERROR) {
    char text[256];
    if (waveInGetErrorText(answer, text, 255) != MMSYSERR_NOERROR) {
      ui_.ShowError("Unknown error.", kWaveInOpenError);
    } else {
      ui_.ShowError(text, kWaveInOpenError);
    }
    return false;
  }

  result = true;
  applied_ = settings_;

  int64_t tenths = RoundHalfEven(a.AnalysisTime * 10000.0);
  ui_.SetSt1("Analysis Time = " + FloatToText(static_cast<double>(tenths) / 10.0) + " ms");
  return result;
}

}  // namespace kelvane
