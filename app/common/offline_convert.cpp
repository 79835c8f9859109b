/*
 * Converts a recording to a MIDI file by running the analysis block by block, without a live
 * device. RunConvert applies the settings, reads and resamples the input, then pushes each full
 * block through PCM conversion, FFT and note tracking. The tracker's messages leave through the
 * global MidiOut, which points at an EventRecorder that passes them on to the devices object and
 * notes the accepted ones. The analysis state is global, so two conversions cannot run at once in
 * one process.
 */
#include "app/common/offline_convert.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/buffers.h"
#include "analysis/int_text.h"
#include "analysis/note_table.h"
#include "analysis/params.h"
#include "analysis/spectrum.h"
#include "analysis/tracker.h"
#include "app/common/audio_file.h"
#include "devices/capture/sample_format.h"
#include "devices/contract/closed_wave_in.h"
#include "devices/midi/midi_file_out.h"

namespace kelvane {

namespace {

// The settings come from the options; the message boxes become one-line errors.
class ConverterUi : public DevicesUi {
 public:
  explicit ConverterUi(SettingsInput settings) : settings_(std::move(settings)) {}
  SettingsInput ReadSettings() override { return settings_; }
  int MidiSelection() override { return 0; }
  // Only the latest text is kept; RunConvert prints it when ApplySettings returns false.
  void ShowError(const std::string& text, const std::string&) override { error = text; }
  void SetSt1(const std::string&) override {}
  std::string error;

 private:
  SettingsInput settings_;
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

// Stamps every message with the end of the block that produced it, for the events text.
class EventRecorder : public MidiSender {
 public:
  explicit EventRecorder(MidiSender& next) : next_(next) {}
  uint32_t ShortMsg(uint32_t message) override {
    uint32_t result = next_.ShortMsg(message);
    // Only messages the next sender accepted, with result 0, reach the events text.
    if (result == 0) events.emplace_back(time, message);
    return result;
  }
  double time = 0.0;
  std::vector<std::pair<double, uint32_t>> events;

 private:
  MidiSender& next_;
};

class Progress {
 public:
  // With a total of 0 the bar is disabled, which also keeps Update from dividing by zero.
  Progress(bool enabled, std::size_t total) : enabled_(enabled && total > 0), total_(total) {}
  void Update(std::size_t done) {
    if (!enabled_) return;
    int percent = static_cast<int>(done * 100 / total_);
    // Redraws only when the whole percentage changes, however many blocks there are.
    if (percent == shown_) return;
    shown_ = percent;
    // The bar has 25 places, one for every 4 percent: 3 of 8 blocks is 37 percent and draws 9
    // marks.
    int bars = percent / 4;
    std::fprintf(stderr, "\r[%-25.*s] %3d%%", bars, "#########################", percent);
    if (percent == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  std::size_t total_;
  int shown_ = -1;
};

// Frees the analysis buffers however the conversion ends.
struct AnalysisBuffers {
  // Only Magnitudes is allocated here. The other buffers may still be null when the conversion
  // ends early, hence the checks in the destructor.
  AnalysisBuffers() { Magnitudes = AllocMagnitudes(); }
  ~AnalysisBuffers() {
    FreeMagnitudes(Magnitudes);
    if (NoteTable != nullptr) FreeNoteTable(NoteTable);
    if (Samples != nullptr) FreeSamples(Samples);
    if (SpecBuf != nullptr) FreeSpecBuf(SpecBuf);
  }
};

bool WriteEvents(const std::string& path, const std::vector<std::pair<double, uint32_t>>& events,
                 std::ostream& err) {
  std::ofstream file;
  std::ostream* out = &std::cout;
  if (path != "-") {
    file.open(path);
    if (!file) {
      err << "kelvane-convert: " << path << ": cannot write the events file\n";
      return false;
    }
    out = &file;
  }
  for (const auto& [time, message] : events) *out << EventLine(time, message) << '\n';
  // Flushing first brings a failed write, such as on a full disk, into the stream state that is
  // returned.
  out->flush();
  return static_cast<bool>(*out);
}

}  // namespace

// Writes the time and then the message bytes in hex, lowest byte first, as the status sits in the
// low byte: 0.5 s with 0x00643C90 gives "0.500000 90 3C 64". A status of FF is written alone; any
// other gets three bytes, even where the last is zero.
std::string EventLine(double seconds, uint32_t message) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%.6f", seconds);
  auto byte = [](uint32_t m, int i) { return static_cast<unsigned>((m >> (8 * i)) & 0xFF); };
  unsigned status = byte(message, 0);
  int count = status == 0xFF ? 1 : 3;
  for (int i = 0; i < count; ++i) {
    length += std::snprintf(text + length, sizeof text - length, " %02X", byte(message, i));
  }
  return text;
}

// Returns 0 on success, 2 when the settings or the input cannot be used, and 1 when an output
// cannot be opened or written. `options.positional` must hold the input and output paths, as at()
// throws otherwise.
int RunConvert(const Options& options, std::ostream& err, bool progress) {
  const std::string& input = options.positional.at(0);
  const std::string& output = options.positional.at(1);

  ResetParameters();
  ResetNotes();
  // Declared before the devices, so it is destroyed after them and the buffers outlive them.
  AnalysisBuffers buffers;
  ConverterUi ui(options.settings);
  OfflineWaveIn waveIn;
  MidiFileOutDriver midiFile(output);
  BlockHandoff handoff;
  WaveDevices devices(waveIn, midiFile, ui, handoff);

  try {
    // The settings go first: SampleRate, SampleCount() and BufBytes are read only after this
    // succeeds.
    if (!devices.ApplySettings()) {
      err << "kelvane-convert: " << ui.error << '\n';
      return 2;
    }
  } catch (const ConversionError& e) {
    err << "kelvane-convert: " << e.what() << '\n';
    return 2;
  }

  std::string reason;
  std::optional<MonoAudio> audio = ReadMonoAudio(input, &reason);
  if (!audio) {
    err << "kelvane-convert: " << input << ": " << reason << '\n';
    return 2;
  }
  std::vector<float> samples = Resample(audio->samples, audio->rate, SampleRate);
  // Resample returns nothing on failure, but a recording without samples is also empty; that one
  // goes on and runs zero blocks.
  if (samples.empty() && !audio->samples.empty()) {
    err << "kelvane-convert: " << input << ": rate conversion failed\n";
    return 2;
  }

  std::vector<std::string> entries;
  devices.mOutDevicesInit(&entries);
  devices.mOutOpen();
  if (!devices.mOutGetOpen()) {
    err << "kelvane-convert: " << output << ": cannot open the MIDI file\n";
    return 1;
  }
  EventRecorder recorder(devices);
  // The recorder must be in place before the first block, or that block's messages would miss the
  // events text.
  MidiOut.store(&recorder);

  const int32_t n = SampleCount();
  const int bytesPerSample = BytesPerSample();
  // Only full blocks are analysed: with n = 1024, 2500 samples give 2 blocks and the last 452 are
  // left out.
  const std::size_t blocks = samples.size() / static_cast<std::size_t>(n);
  std::vector<uint8_t> block(static_cast<std::size_t>(BufBytes));
  Progress bar(progress, blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    double end = static_cast<double>((k + 1) * static_cast<std::size_t>(n)) / SampleRate;
    // The recorder and the MIDI file get the same block end before the analysis runs, so both
    // place the block's messages at one time.
    recorder.time = end;
    midiFile.SetTime(end);
    // The floats pass through PCM bytes of the chosen width first, so the analysis sees samples
    // rounded to that width.
    FloatsToPcm(samples.data() + k * n, static_cast<std::size_t>(n), bytesPerSample, block.data());
    ConvertSamples(block.data(), n, SampleScale, Samples);
    FFT(Samples, NoteTable, n);
    MagnFFT(SpecBuf, Magnitudes);
    UpdateNotes(Magnitudes);
    bar.Update(k + 1);
  }
  devices.mOutSetOpen(false);
  // Runs while the recorder is still installed; the recorder's time stays at the end of the last
  // block.
  AllNotesOff();
  // The recorder is a local, so the global pointer must be cleared before this function returns.
  MidiOut.store(nullptr);
  devices.mOutRelease();
  // Asked only after the release above, so the answer covers the finished output.
  if (!midiFile.Written()) {
    err << "kelvane-convert: " << output << ": " << midiFile.Error() << '\n';
    return 1;
  }
  if (!options.eventsPath.empty() && !WriteEvents(options.eventsPath, recorder.events, err)) {
    return 1;
  }
  return 0;
}

}  // namespace kelvane
