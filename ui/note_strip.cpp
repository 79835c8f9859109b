/*
 * Paints a piano keyboard with the sounding notes lit and a round marker above it for each note's
 * bent pitch. ShowNotes stores a copy of the notes with the octave shift and asks for a repaint;
 * paintEvent then works from that state alone. KeyRect is the one source of geometry: the keys are
 * drawn from it and PitchX interpolates between its centres, so markers stay aligned with keys at
 * any widget size.
 */
#include "ui/note_strip.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analysis/harmonic/harmonic_analyser.h"
#include "ui/design_scale.h"

namespace kelvane {

namespace {

bool IsBlack(int note) {
  // The remainder of a negative number is negative in C++, so 12 is added and the remainder taken
  // again: -2 gives 10, a black key.
  switch (((note % 12) + 12) % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

// The band above the keys where the pitch markers run.
int MarkerBand(int height) {
  return std::max(4, height / 5);
}

}  // namespace

NoteStrip::NoteStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NoteStrip"));
  setToolTip(
      QStringLiteral("The notes heard: lit by how hard they were struck, the marker at "
                     "the pitch they sound"));
}

QSize NoteStrip::sizeHint() const {
  return {Designed(320), Designed(44)};
}

int NoteStrip::LowestNote() const {
  return kHarmonicLowNote + 12 * octaveShift_;
}

int NoteStrip::HighestNote() const {
  return kHarmonicHighNote + 12 * octaveShift_;
}

// The notes are compared with the shifted range as they are, so their numbers must already include
// the shift.
void NoteStrip::ShowNotes(const SoundingNotes& notes, int octaveShift) {
  notes_ = notes;
  octaveShift_ = octaveShift;
  update();
}

QColor NoteStrip::LitColour(int velocity) {
  const int v = std::clamp(velocity, 1, 127);
  // From a dim amber for the softest touch to a bright orange for the hardest.
  return QColor(QColor::fromHsv(28, 255, 110 + v * 145 / 127).rgb());
}

QRectF NoteStrip::KeyRect(int note) const {
  if (note < LowestNote() || note > HighestNote()) return {};
  int whites = 0;
  for (int n = LowestNote(); n <= HighestNote(); ++n) whites += IsBlack(n) ? 0 : 1;
  const double whiteWidth = static_cast<double>(width()) / whites;
  const double top = MarkerBand(height());
  const double keyHeight = height() - top;
  int whitesBefore = 0;
  for (int n = LowestNote(); n < note; ++n) whitesBefore += IsBlack(n) ? 0 : 1;
  if (!IsBlack(note)) return {whitesBefore * whiteWidth, top, whiteWidth, keyHeight};
  const double blackWidth = whiteWidth * 0.6;
  // A black key is centred on the border between its white neighbours. In a strip from E with
  // white keys 10 pixels wide, F sharp has two whites before it and spans 17 to 23.
  return {whitesBefore * whiteWidth - blackWidth / 2, top, blackWidth, keyHeight * 0.6};
}

double NoteStrip::KeyCentre(int note) const {
  return KeyRect(note).center().x();
}

double NoteStrip::PitchX(double pitch) const {
  const double clamped =
      std::clamp(pitch, static_cast<double>(LowestNote()), static_cast<double>(HighestNote()));
  const int below = static_cast<int>(std::floor(clamped));
  // The top note has no key above it to interpolate towards; KeyRect would be empty there and its
  // centre 0, pulling the marker to the left edge.
  if (below >= HighestNote()) return KeyCentre(HighestNote());
  const double share = clamped - below;
  // With white keys 10 pixels wide, half a semitone above a lowest E lies midway between centres 5
  // and 15, at 10.
  return KeyCentre(below) + share * (KeyCentre(below + 1) - KeyCentre(below));
}

void NoteStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const QColor outline(90, 90, 90);
  auto velocityOf = [this](int note) {
    int velocity = 0;
    for (int i = 0; i < notes_.count; ++i) {
      const SoundingNote& n = notes_.notes[static_cast<std::size_t>(i)];
      // If a note is listed twice, the harder stroke decides; 0 means the key stays unlit.
      if (n.note == note) velocity = std::max<int>(velocity, n.velocity);
    }
    return velocity;
  };
  // White keys first, the black ones over them.
  for (const bool black : {false, true}) {
    for (int note = LowestNote(); note <= HighestNote(); ++note) {
      if (IsBlack(note) != black) continue;
      const int velocity = velocityOf(note);
      const QColor fill = velocity > 0 ? LitColour(velocity) : (black ? Qt::black : Qt::white);
      p.setPen(outline);
      p.setBrush(fill);
      // The outline is drawn one pixel beyond the rectangle's right and bottom, so the rectangle
      // is shrunk to keep it inside the key.
      p.drawRect(KeyRect(note).adjusted(0, 0, -1, -1));
    }
  }
  // The markers: where each note sounds now, bends included.
  p.setRenderHint(QPainter::Antialiasing);
  const double band = MarkerBand(height());
  for (int i = 0; i < notes_.count; ++i) {
    const SoundingNote& n = notes_.notes[static_cast<std::size_t>(i)];
    if (n.note < LowestNote() || n.note > HighestNote()) continue;
    const double x = PitchX(n.note + static_cast<double>(n.bend));
    p.setPen(Qt::NoPen);
    p.setBrush(LitColour(n.velocity));
    p.drawEllipse(QPointF(x, band / 2), band / 2, band / 2);
  }
}

}  // namespace kelvane
