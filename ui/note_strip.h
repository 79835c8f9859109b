// The notes the harmonic analysis hears, on a keyboard strip: each sounding note's key lit
// brighter the harder it was struck, and a marker above the keys at the pitch it sounds now,
// moving with its bend. The strip spans the analysis' range (E2..E6), moved by the octave
// shift like the notes sent.
#pragma once

#include <QWidget>

#include "analysis/harmonic/sounding_notes.h"

namespace kelvane {

class NoteStrip : public QWidget {
  Q_OBJECT

 public:
  explicit NoteStrip(QWidget* parent = nullptr);

  // Window thread; repaints.
  void ShowNotes(const SoundingNotes& notes, int octaveShift);
  const SoundingNotes& Notes() const { return notes_; }

  int LowestNote() const;
  int HighestNote() const;
  // Where a key lies in the widget; empty outside the strip's range.
  QRectF KeyRect(int note) const;
  // The x of a pitch in semitones (a note plus its bend), between key centres.
  double PitchX(double pitch) const;
  // The colour a key is lit with at `velocity` (1..127).
  static QColor LitColour(int velocity);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double KeyCentre(int note) const;

  SoundingNotes notes_;
  int octaveShift_ = 0;
};

}  // namespace kelvane
