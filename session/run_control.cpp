#include "session/run_control.h"

#include <exception>
#include <string>

#include "analysis/classic/classic_analyser.h"
#include "session/harmonic_run.h"
#include "session/int_text.h"

namespace kelvane {

RunControl::RunControl(WaveDevices& devices, TFFTThread& thread, RunView& view)
    : devices_(devices), thread_(thread), view_(view) {}

RunControl::~RunControl() {
  // A capture still running hands its samples to nobody from here on.
  EndHarmonic();
}

bool RunControl::Running() const {
  return devices_.Handoff().Running.load();
}

void RunControl::Start1Click() {
  if (Running()) {
    Stop1Click();
    return;
  }
  view_.SetRunButton(true, "Stop");
  devices_.wInSetOpen(true);
  // The tuner alone sends nothing, so it needs no MIDI output.
  const bool sends =
      !(devices_.Applier().Harmonic() && devices_.Applier().HarmonicSettings().tunerOnly);
  if (sends) devices_.Port().mOutSetOpen(true);
  if (!devices_.Capture().wInGetOpen() || (sends && !devices_.Port().mOutGetOpen()) ||
      (devices_.Applier().Harmonic() && !StartHarmonic())) {
    // The input's own reason is shown where it failed; the MIDI side says nothing itself.
    if (devices_.Capture().wInGetOpen() && sends && !devices_.Port().mOutGetOpen()) {
      devices_.Ui().SetSt1(devices_.Port().MidiDeviceCount() == 0 ? kNoMidiOutput : kMidiNotOpened);
    }
    devices_.wInSetOpen(false);
    devices_.Port().mOutSetOpen(false);
    // The run never began: the MIDI device goes back at once, and a file keeps nothing of it.
    devices_.Port().mOutAbandon();
    EndHarmonic();
    // Nothing runs, so the button does not stay down as if it did.
    view_.SetRunButton(false, "Start");
    return;
  }
  // A block delivered before this point counts as consumed; marking it so before the run
  // flag keeps the analysis from ever taking a block from before the start.
  devices_.Handoff().SetAnalysed(true);
  devices_.Handoff().SetRunning(true);
  if (view_.GraphEnabled()) {
    if (devices_.Applier().Harmonic()) {
      view_.GraphStarted(kHarmonicNoteCount, 0);
    } else {
      const ClassicAnalyser& analyser = *devices_.Handoff().Analyser;
      view_.GraphStarted(analyser.BinCount, analyser.Semitones);
    }
  }
}

bool RunControl::StartHarmonic() {
  EndHarmonic();
  const double rate = devices_.Capture().CaptureRate();
  try {
    harmonic_ = std::make_unique<HarmonicRun>(devices_.Applier().HarmonicSettings(), rate, view_,
                                              devices_.Midi());
  } catch (const std::exception& e) {
    devices_.Ui().ShowError(std::string("The harmonic analysis could not start: ") + e.what(),
                            kWaveInOpenError);
    return false;
  }
  harmonic_->Begin();
  devices_.Capture().SetSampleTarget(harmonic_.get());
  if (!devices_.Capture().wInStartSamples(harmonic_->HopSize())) return false;
  const double hopTenths = 10000.0 * static_cast<double>(harmonic_->HopSize()) / rate;
  devices_.Ui().SetSt1(
      "Harmonic Analysis at " + FloatToText(rate) + " Hz, hop " +
      FloatToText(static_cast<double>(RoundHalfEven(hopTenths)) / 10.0) + " ms" +
      (devices_.Applier().HarmonicSettings().tunerOnly ? ", tuner only: no MIDI" : ""));
  return true;
}

void RunControl::EndHarmonic() {
  if (!harmonic_) return;
  devices_.Capture().SetSampleTarget(nullptr);
  harmonic_.reset();
}

void RunControl::Stop1Click() {
  if (!devices_.Capture().wInGetOpen() && !devices_.Port().mOutGetOpen()) return;
  view_.SetRunButton(false, "Start");
  devices_.Port().mOutSetOpen(false);
  // The notes of a block still being analysed must go out before All Notes Off, never after.
  bool wasRunning = Running();
  devices_.Handoff().SetRunning(false);
  thread_.WaitIdle();
  // The harmonic run ends each of its notes with a Note Off and then silences only its own
  // channels, without the classic System Reset, which would wipe a synth's MPE zone.
  if (harmonic_) {
    // Off the float route first: a hand-on still in progress ends before Finish begins.
    devices_.Capture().SetSampleTarget(nullptr);
    harmonic_->Finish();
  } else if (ClassicAnalyser* analyser = devices_.Handoff().Analyser.get()) {
    analyser->AllNotesOff();
  }
  // The take goes out, a file is written, before the capture closes: a server that stopped
  // answering may hold the close for good, but never the notes heard so far.
  devices_.Port().mOutRelease();
  devices_.wInSetOpen(false);
  EndHarmonic();
  if (wasRunning && view_.GraphEnabled()) view_.GraphStopped();
}

}  // namespace kelvane
