// The classic analysis as the applied settings made it: the analyser built for them (its notes
// taken over from the one before, as every Apply has always done), and the input asked whether
// it takes the classic block format. Each Start lends the analyser to a ClassicRun.
#pragma once

#include <memory>

#include "analysis/classic/analysis_thread.h"
#include "analysis/classic/classic_analyser.h"
#include "analysis/message_sink.h"
#include "devices/contract/wave_format.h"
#include "devices/contract/wave_in_driver.h"
#include "session/devices_ui.h"
#include "session/live_run.h"

namespace kelvane {

class ClassicAnalysis : public LiveAnalysis {
 public:
  // The analyser sends to `midi`; the runs report to `host`. All outlive this object.
  ClassicAnalysis(WaveInDriver& waveIn, DevicesUi& ui, MessageSink& midi, AnalysisHost& host)
      : waveIn_(waveIn), ui_(ui), midi_(midi), host_(host) {}

  bool Apply(const Settings& settings) override;
  std::unique_ptr<LiveRun> MakeRun(double rate) override;

  // The analyser applied last, also while a run has it; null before the first Apply.
  const ClassicAnalyser* Analyser() const { return applied_; }
  // The format record the input was asked about last.
  const WaveFormatEx* Format() const { return format_.get(); }

 private:
  WaveInDriver& waveIn_;
  DevicesUi& ui_;
  MessageSink& midi_;
  AnalysisHost& host_;
  // Null while a run has it.
  std::unique_ptr<ClassicAnalyser> analyser_;
  const ClassicAnalyser* applied_ = nullptr;
  std::unique_ptr<WaveFormatEx> format_;
};

}  // namespace kelvane
