// Note decisions from the frames' found notes: when a note starts (confirmed over a few frames
// and backed by an onset or its own rise), when it ends (its salience gone for a few frames),
// re-attacks, pitch bends, and which voice carries it.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/harmonic/harmonic_analyser.h"
#include "analysis/harmonic/harmonic_tuning.h"
#include "analysis/harmonic/pitch_grid.h"
#include "analysis/harmonic/salience.h"
#include "analysis/harmonic/velocity.h"

namespace kelvane {

inline constexpr int kMaxVoices = 32;

// What the tracker learns about one hop.
struct HopFindings {
  double seconds = 0;  // end of the newest frame
  const FoundNote* found = nullptr;
  const float* raw = nullptr;  // every note's salience before any was taken out
  int foundCount = 0;
  // The spectrum before and after the found notes were taken out.
  const PitchGrid* grid = nullptr;
  const PitchGrid* residual = nullptr;
  float level = 0;  // the level reference every salience threshold is a ratio to
  bool onset = false;
  bool gateOpen = false;
  double attackDb = 0;
  // The note detector's onset and sounding probabilities per note (kHarmonicNoteCount each),
  // or null when it is off.
  const float* detectorOnset = nullptr;
  const float* detectorSounding = nullptr;
};

class NoteTracker {
 public:
  NoteTracker(const HarmonicSettings& settings, const HarmonicTuning& tuning, double hopSeconds,
              const HarmonicSalience& salience);

  void Update(const HopFindings& hop, NoteEventSink& sink);
  // Ends every sounding note.
  void Finish(double seconds, NoteEventSink& sink);

 private:
  static constexpr int kHistory = 64;
  // How a sounding voice's partials changed: how many are there, how many rose by
  // reattackRatio, and whether they fell steeply.
  struct PartialChange {
    int present = 0;
    int risen = 0;
    bool damped = false;
  };
  struct Voice {
    PartialChange change;  // this hop's
    bool active = false;
    int note = 0;
    double pitch = 0;
    float salience = 0;
    float sentBend = 0;
    int lowFrames = 0;
    uint64_t onHop = 0;
    // The hop its attack was heard at: onHop, or the onset peak that started it.
    uint64_t attackHop = 0;
    // Partial loudness over the last kHistory hops.
    std::array<std::array<float, kMaxPartials>, kHistory> loudness{};
    std::array<float, kHistory> total{};  // the partials' loudness summed
  };

  // A voice for a new note: the first free one, and the weakest sounding one.
  struct VoiceChoice {
    int free = -1;
    int weakest = -1;
  };
  // Takes in the hop's onset, found notes, salience and detector peaks; returns whether an
  // onset was heard recently.
  bool Observe(const HopFindings& hop);
  // Sounding notes: follow their pitch, end those gone, restart those struck again.
  void FollowVoices(const HopFindings& hop, bool recentOnset, NoteEventSink& sink);
  void FollowPitch(Voice& voice, const HopFindings& hop);
  PartialChange MeasurePartials(Voice& voice, const HopFindings& hop);
  bool StruckAgain(const Voice& voice, const PartialChange& change, const HopFindings& hop,
                   bool recentOnset) const;
  void SendBend(Voice& voice, int index, double seconds, NoteEventSink& sink);
  // New notes the search found, strongest first.
  void StartFound(const HopFindings& hop, bool recentOnset, NoteEventSink& sink);
  // Whether the search's i-th found note has held long enough and rose or came with an onset.
  bool Confirmed(int i, const HopFindings& hop, bool recentOnset);
  // Whether the i-th found note may be a harmonic of a stronger note, or a bend of one.
  bool Masked(int i, const HopFindings& hop, bool recentOnset) const;
  static bool HarmonicOf(int upper, int lower);
  VoiceChoice ChooseVoice() const;
  // The voice to start a note in: the free one, else the weakest (ended now) when
  // `weakestYields`; -1 for none.
  int Claim(const VoiceChoice& choice, bool weakestYields, double seconds, NoteEventSink& sink);
  float Past(int note, int hopsAgo) const;
  float LowestSince(int note, int fromHopsAgo, int toHopsAgo) const;
  void Start(Voice& voice, int note, const HopFindings& hop, NoteEventSink& sink);
  void Stop(Voice& voice, int index, double seconds, NoteEventSink& sink);
  uint8_t SentNote(int note) const;
  // Finds the detector's onset peaks of the previous hop.
  void FindOnsetPeaks(const HopFindings& hop);
  bool DetectorAgrees(int index, const HopFindings& hop) const;
  bool Sounding(int note) const;
  // The detector's sounding probability at a voice's note or where it is bent to.
  float HeardSounding(const Voice& voice, const HopFindings& hop) const;
  // Whether the spectrum holds a new `note`: the search found it, or its fundamental is there.
  bool SpectrumHolds(int note, const HopFindings& hop) const;
  // Starts the notes at the detector's onset peaks that nothing sounds at yet.
  void StartDetected(const HopFindings& hop, NoteEventSink& sink);

  const HarmonicSalience& salience_;
  VelocityEstimator velocity_;
  int polyphony_;
  int octaveShift_;
  float onRatio_;
  float steepOnRatio_;
  float steepRiseRatio_;
  float offRatio_;
  float riseRatio_;
  float reattackRatio_;
  float reattackShare_;
  int onHops_;
  int strongestOnHops_;
  uint32_t onWindowMask_;
  int offHops_;
  int riseHops_;
  int onsetRecentHops_;
  int reattackMinHops_;
  int dampHops_;
  float dampRatio_;
  double bendGuard_;
  float bendStep_;
  double bendReach_;  // semitones
  float detectorPeak_;
  int detectorRecentHops_;
  float detectorConfirm_;
  float detectorStart_;
  float detectorStartSounding_;
  float detectorRestrike_;
  float detectorHold_;

  uint64_t hop_ = 0;
  uint64_t lastOnsetHop_ = 0;
  bool heardOnset_ = false;
  std::array<Voice, kMaxVoices> voices_{};
  // Per note, the frames it was a candidate in, newest in bit 0 after the update.
  std::array<uint32_t, kHarmonicNoteCount> candidateFrames_{};
  // Per note, the frames it was the strongest found note in, in the same order.
  std::array<uint32_t, kHarmonicNoteCount> strongestFrames_{};
  std::array<float, kHarmonicNoteCount> found_{};
  // Raw salience per note over the last kHistory hops.
  std::array<std::array<float, kHistory>, kHarmonicNoteCount> history_{};
  // The detector's onset probability per note one and two hops ago, and each note's latest
  // onset peak: its hop (0: none yet) and height.
  std::array<float, kHarmonicNoteCount> onsetBefore_{};
  std::array<float, kHarmonicNoteCount> onsetTwoBefore_{};
  std::array<uint64_t, kHarmonicNoteCount> peakHop_{};
  std::array<float, kHarmonicNoteCount> peakHeight_{};
  // Per note, the hop a note last started at it.
  std::array<uint64_t, kHarmonicNoteCount> startHop_{};
  // Per note, whether the detector has heard it ring on, at detectorConfirm or more, since a
  // note there stopped.
  std::array<bool, kHarmonicNoteCount> ringsOn_{};
};

}  // namespace kelvane
