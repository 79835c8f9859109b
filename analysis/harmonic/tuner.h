// The tuner: the strongest sounding note's name and how far off it is, to the cent.
//
// The analysis' own pitch is good for bends (it moves in 3-cent steps and may sit a few cents
// off, or an octave low on a tone without overtones), not for tuning. The tuner starts from it,
// looks for the lowest of its first partials that the newest audio really holds, and measures
// that frequency from the phase it advances by between two windows a little apart, which on a
// held note is steady well within a cent. The last few measurements of the same note are taken
// by their median, so one disturbed hop does not move the needle.
//
// Fixed memory, no waiting: it runs per hop on the analysis' thread.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "analysis/harmonic/sounding_notes.h"

namespace kelvane {

inline constexpr double kStandardPitchHz = 440.0;

struct TunerReading {
  bool sounding = false;
  int note = 0;   // the nearest equal-tempered note to the played pitch, MIDI number
  int cents = 0;  // -50..50 from it
};

// The nearest note to `hz` with A4 at `referenceHz`, and the distance to it in whole cents.
TunerReading ReadPitch(double hz, double referenceHz = kStandardPitchHz);

class Tuner {
 public:
  // Takes all of its memory now. The analysis' notes are named with A4 at `referenceHz`.
  explicit Tuner(double sampleRate, double referenceHz = kStandardPitchHz);

  void Add(const float* samples, std::size_t count);
  // The strongest of `notes`, as played: `octaveShift` octaves below the notes sent. With no
  // note sounding, the pitch the newest audio repeats at, when it is periodic enough: a tone
  // held without an onset, or one the analysis does not take for a played note (a pure tone),
  // is read all the same.
  TunerReading Read(const SoundingNotes& notes, int octaveShift);
  // The period the newest audio repeats at, as a frequency; 0 when it is not periodic enough
  // or too quiet. Coarse (a few cents): Measure refines it.
  double Periodicity();
  // The frequency of the note whose pitch the analysis puts near `approxHz`: the lowest of its
  // first partials the newest audio holds, measured; `approxHz` itself before the tuner has a
  // whole window of audio, or when the audio holds none of them.
  double Measure(double approxHz) const;

 private:
  // The windowed component's amplitude at `hz` in the older and the newer window, and the
  // phase it advanced by beyond what `hz` itself would.
  void Components(double hz, double* older, double* newer, double* advance) const;
  double MeasureNear(double hz) const;
  // The measured pitch near the played note `played` (fractional MIDI), steadied.
  TunerReading ReadPlayed(double played);

  double rate_;
  double reference_;
  std::size_t window_;
  std::size_t lag_;
  std::vector<float> taper_;   // window_ values
  std::vector<float> recent_;  // ring of the last window_ + lag_ samples
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  // Periodicity's audio, every few samples averaged, and its difference function.
  std::size_t step_;
  std::vector<float> coarse_;
  std::vector<float> difference_;
  // The last measurements of the note last read (its number from A4), in cents from A4 at the
  // reference.
  static constexpr std::size_t kSteadying = 5;
  std::array<double, kSteadying> lastCents_{};
  std::size_t measured_ = 0;
  int lastNote_ = -1;
};

}  // namespace kelvane
