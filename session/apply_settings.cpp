#include <cmath>
#include <new>
#include <optional>

#include "analysis/classic/buffers.h"
#include "analysis/classic/note_table.h"
#include "analysis/classic/params.h"
#include "session/int_text.h"
#include "session/wave_devices.h"

namespace kelvane {

namespace {

constexpr int32_t kLargestBuffer = 8194;
constexpr int32_t kOversizeReplacement = 8192;
constexpr const char* kNoMemory = "There is no memory for open device.";
constexpr const char* kInvalidSetting = "Invalid Setting";
constexpr std::chrono::milliseconds kPendingCloseWait{2000};

// The settings read as numbers, in the order the dialog's controls are read.
struct ParsedSettings {
  std::optional<int32_t> bufSize;
  int32_t bitsIndex = 0;
  std::optional<int32_t> polyphony;
  std::optional<int32_t> octave;
  std::optional<int32_t> semitones;
  std::optional<int32_t> rate;
};

// Reads every field; a text that is no whole number stops the reading there and its error is
// kept, so that the fields read before it can still be applied as the user expects.
ParsedSettings Parse(const SettingsInput& in, std::optional<ConversionError>* error) {
  ParsedSettings p;
  p.bitsIndex = in.bitsIndex;
  try {
    p.bufSize = StrToInt(in.bufSize);
    if (*p.bufSize > kLargestBuffer) p.bufSize = kOversizeReplacement;
    p.polyphony = StrToInt(in.polyphony);
    p.octave = StrToInt(std::string_view(in.octave).substr(0, 2));
    p.semitones = StrToInt(in.semitones);
    p.rate = StrToInt(in.rate);
  } catch (const ConversionError& e) {
    error->emplace(e);
  }
  return p;
}

// Values that would break the buffers, or that no device can capture, are refused before
// anything changes.
std::optional<std::string> Refusal(const ParsedSettings& p) {
  if (p.bitsIndex != 0 && p.bitsIndex != 1) return "The sample width must be 8 or 16 bits.";
  if (*p.bufSize < 1) return "The buffer size must be a whole number from 1 to 8194.";
  if (*p.semitones < 0 || *p.semitones > 3) return "Semitones must be 0, 1, 2 or 3.";
  // Every analysed note, LowNote .. HighNote - 1, must be a MIDI note number.
  if (*p.octave < -3 || *p.octave > 3) {
    return "The octave shift must lie between -3 and 3, so that every note is a MIDI note.";
  }
  if (*p.rate <= 0) return "The sampling rate must be a whole number above 0.";
  return std::nullopt;
}

template <typename T>
std::unique_ptr<T[]> TryAllocArray(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace

bool WaveDevices::ApplySettings() {
  // Nothing that a capture uses may change while the wave input is still open, also while a
  // requested close is pending.
  if (wInGetOpen()) {
    wInClose();
    if (!WaitClosed(kPendingCloseWait)) {
      ui_.ShowError("The wave input is still closing. Please try again.", kWaveInOpenError);
      return false;
    }
  }

  const SettingsInput input = ui_.ReadSettings();
  if (input.analysisIndex == kHarmonicAnalysisIndex) return ApplyHarmonicSettings(input);
  harmonic_ = false;

  std::optional<ConversionError> conversionError;
  const ParsedSettings p = Parse(input, &conversionError);
  if (conversionError) {
    // The parameters read before the bad text take their new values; no buffer is touched.
    if (p.bufSize) BufBytes = *p.bufSize * (p.bitsIndex + 1);
    if (p.polyphony) Polyphony = *p.polyphony;
    if (p.octave) OctaveShift = *p.octave;
    if (p.semitones) Semitones = *p.semitones;
    throw *conversionError;
  }
  if (auto refusal = Refusal(p)) {
    ui_.ShowError(*refusal, kInvalidSetting);
    return false;
  }

  bool result = false;
  BufBytes = *p.bufSize * (p.bitsIndex + 1);
  Polyphony = *p.polyphony;
  OctaveShift = *p.octave;
  LowNote = 12 * OctaveShift + 40;
  HighNote = 12 * OctaveShift + 84;
  Semitones = *p.semitones;
  NoteRange = HighNote - LowNote;
  SampleRate = *p.rate;

  if (NoteTable != nullptr) FreeNoteTable(NoteTable);
  NoteTable = MakeNoteTable(BufBytes / (p.bitsIndex + 1));
  if (Samples != nullptr) FreeSamples(Samples);
  Samples = AllocSamples();
  if (SpecBuf != nullptr) FreeSpecBuf(SpecBuf);
  SpecBuf = AllocSpecBuf();

  auto noMemory = [this] {
    ui_.ShowError(kNoMemory, kWaveInOpenError);
    return false;
  };
  // Every block is converted into Samples; without it no run could start safely.
  if (Samples == nullptr) return noMemory();
  {
    std::lock_guard<std::mutex> lock(handoff_.CritSect);
    handoff_.SampleBlock.reset();
    handoff_.SampleBlockBytes = 0;
    handoff_.SampleBlock = TryAllocArray<uint8_t>(BufBytes);
    if (handoff_.SampleBlock == nullptr) return noMemory();
    handoff_.SampleBlockBytes = BufBytes;
  }
  WaveHdr.reset(new (std::nothrow) WaveHeader);
  if (WaveHdr == nullptr) return noMemory();
  WaveData = TryAllocArray<uint8_t>(BufBytes);
  if (WaveData == nullptr) return noMemory();
  WaveFormat.reset(new (std::nothrow) WaveFormatEx{});
  if (WaveFormat == nullptr) return noMemory();

  WaveFormatEx& f = *WaveFormat;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = static_cast<uint32_t>(*p.rate);
  f.wBitsPerSample = static_cast<uint16_t>(8 * (p.bitsIndex + 1));
  SampleScale = static_cast<int32_t>(RoundHalfEven(std::pow(2.0, f.wBitsPerSample - 1)));
  f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;

  if (wInGetOpen()) wInClose();

  MmResult answer = waveIn_.QueryFormat(wInDevice, f);
  if (answer != MMSYSERR_NOERROR) {
    char text[256];
    if (waveInGetErrorText(answer, text, 255) != MMSYSERR_NOERROR) {
      ui_.ShowError("Unknown error.", kWaveInOpenError);
    } else {
      ui_.ShowError(text, kWaveInOpenError);
    }
    return false;
  }

  WaveHdr->lpData = WaveData.get();
  WaveHdr->dwBufferLength = static_cast<uint32_t>(BufBytes);
  WaveHdr->dwFlags = 0;
  WaveHdr->dwLoops = 0;
  WaveHdr->dwUser = 0;
  result = true;

  SamplePeriod = 1.0 / f.nSamplesPerSec;
  AnalysisTime = SamplePeriod * BufBytes / (p.bitsIndex + 1);
  int64_t tenths = RoundHalfEven(AnalysisTime * 10000.0);
  ui_.SetSt1("Analysis Time = " + FloatToText(static_cast<double>(tenths) / 10.0) + " ms");
  return result;
}

bool WaveDevices::ApplyHarmonicSettings(const SettingsInput& in) {
  HarmonicChoice choice;
  if (auto refusal = ReadHarmonicChoice(in, &choice)) {
    ui_.ShowError(*refusal, kInvalidSetting);
    return false;
  }
  harmonicChoice_ = choice;
  harmonic_ = true;
  ui_.SetSt1("Harmonic Analysis");
  return true;
}

}  // namespace kelvane
