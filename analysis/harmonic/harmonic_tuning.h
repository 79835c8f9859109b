// The analysis's constants, in seconds, Hz and ratios so that the notes found do not depend on
// the sample rate. Every level threshold is a ratio to a running level, so that the same playing
// gives the same notes at any input level; the gate is the one absolute level.
#pragma once

namespace kelvane {

struct HarmonicTuning {
  // Frames: one analysis every hop on two windows; the long one parts the partials that crowd
  // together at low frequencies, the short one answers sooner where partials lie far apart.
  double hopSeconds = 256.0 / 44100;
  double longWindowSeconds = 2560.0 / 44100;
  double shortWindowSeconds = 1024.0 / 44100;
  double crossoverHz = 1500;    // peaks above this come from the short window
  double longWindowLean = 2.5;  // see FrameSpectrum
  double shortWindowLean = 2.5;

  // Whitening: each bin divided by its band's level to this power, whiteningBandsPerOctave
  // bands to the octave but never narrower than minBandHz. The bands reach whiteningBandMargin
  // times beyond the lowest and the highest frequency looked at, so that the bins at the ends
  // lie inside a band.
  double whiteningExponent = 0.6;
  double whiteningBandsPerOctave = 3;
  double whiteningBandMargin = 1.25;
  double minBandHz = 150;
  double lowestHz = 60;
  double highestHz = 10000;
  // Nor above this share of the sample rate, where converters' anti-alias filters roll off.
  double highestRateShare = 0.45;
  // A spectral peak counts when its power exceeds this many times its band's mean power.
  double peakPowerRatio = 0.7;

  // Salience: partials summed with weight h^-partialWeightExponent.
  int partials = 12;
  double partialWeightExponent = 0.3;
  double partialToleranceSemitones = 0.35;
  // A note with fewer partials found has no salience, unless its one partial is its
  // fundamental (a pure tone). A partial counts only at partialPresence of the note's strongest:
  // a whitened spectrum holds weak noise peaks everywhere, and one of them beside a pure tone
  // made the octave below a note.
  int minPartials = 2;
  double partialPresence = 0.1;
  // Notes found per frame, strongest first, until one is below this share of the first.
  int maxNotesPerFrame = 6;
  double nextNoteRatio = 0.4;
  // A found note's partials are taken out up to this share of its smooth spectral envelope.
  double removal = 0.5;
  // The strongest note yields to a note it could be harmonic 2..5 of when that note's own
  // partials (those the upper note does not share) reach this share of the upper's salience.
  double subharmonicShare = 0.15;

  // The level reference: the running peak of the frame's strongest salience, falling this fast.
  double levelDecayDbPerSecond = 6;

  // Onsets: spectral flux above this multiple of its running median (over medianSeconds), and
  // above a share of its own running peak.
  double onsetMedianRatio = 2.5;
  double onsetMedianSeconds = 0.2;
  double onsetPeakShare = 0.05;
  double onsetHighestHz = 5000;  // flux from lowestHz up to this
  // A new note needs an onset this recent, or a rise of its salience by riseRatio over
  // riseSeconds.
  double onsetRecentSeconds = 0.09;
  double riseRatio = 2.0;
  double riseSeconds = 4 * 256.0 / 44100;

  // Note decisions relative to the level reference.
  double onRatio = 0.6;
  double onConfirmSeconds = 3 * 256.0 / 44100;  // frames as candidate within onWindowSeconds
  double onWindowSeconds = 3 * 256.0 / 44100;
  // A note whose salience jumped by steepRiseRatio at an onset is a fresh attack, not a chord's
  // passing share of a partial, and starts from this lower share of the level reference: it
  // crosses that share frames sooner.
  double steepOnRatio = 0.5;
  double steepRiseRatio = 5;
  // Such a fresh attack that was the strongest note of each frame it was a candidate in needs
  // only this many confirming frames: noise at a pick's attack moves from note to note.
  double strongestConfirmSeconds = 2 * 256.0 / 44100;
  double offRatio = 0.14;
  double offConfirmSeconds = 5 * 256.0 / 44100;
  // A sounding note starts again at an onset when this share of its partials grew louder
  // (before whitening) by reattackRatio over riseSeconds.
  double reattackRatio = 1.5;
  double reattackShare = 0.75;
  double reattackMinSeconds = 0.1;
  // A note ends when its partials fell by dampDb within dampSeconds.
  double dampDb = 10;
  double dampSeconds = 0.08;
  // Near a sounding note, a new one needs an onset (bends pass through these semitones).
  double bendGuardSemitones = 2;

  // Pitch bends: sent when the sounding pitch moved this far from the last one sent; a sounding
  // note's pitch is followed this far from its note at most (a wide bend on the highest fret).
  double bendStepSemitones = 0.03;
  double bendReachSemitones = 4;

  // Velocity: attack level (the short window's loudest power within attackSeconds) relative to
  // the running mean of recent attacks.
  double attackSeconds = 8 * 256.0 / 44100;
  double velocityCentre = 90;
  double velocityPerDb = 2.5;
  double attackMeanWeight = 0.2;

  // The note detector (a small trained network, analysis/harmonic/detector) beside the search
  // above, when HarmonicSettings::noteDetector has it on.
  // Its onset probability at a note peaks (known one hop later) at least this high: an onset
  // peak. Deciding at peaks rather than at a threshold crossing keeps the notes the same
  // wherever the hops fall.
  double detectorPeak = 0.15;
  // A note the search finds starts only with an onset peak at its pitch this recent, or while
  // the detector's sounding probability there is at least detectorConfirm: harmonics, attack
  // noise and a decay's beating raise a note in the search but not in the detector. A sounding
  // note's re-attack, too, needs its own onset peak this recent, and so does a pitch whose note
  // stopped while the detector still heard it ring (at detectorConfirm or more), and a pitch at
  // a partial of a sounding note (the detector hears that partial ring).
  double detectorRecentSeconds = 0.04;
  double detectorConfirm = 0.3;
  // An onset peak this high starts its note by itself (chord notes the search takes out) when the
  // detector also hears the note sound at least detectorStartSounding, at the peak or within
  // detectorRecentSeconds after it: an attack's noise raises the onsets of many notes at once,
  // their sounding stays low, while a struck string's sounding rises a few hops after its onset.
  // The spectrum may veto it: the search must find the note, or its fundamental be among the peaks.
  // The same peak at a sounding note strikes it again when most of the note's own partials rose
  // (every string of a strum struck again while the chord rings).
  double detectorStart = 0.7;
  double detectorStartSounding = 0.7;
  // A sounding note starts again at its own onset peak this high.
  double detectorRestrike = 0.9;
  // A note whose sounding probability is at least this does not end.
  double detectorHold = 0.8;
};

}  // namespace kelvane
