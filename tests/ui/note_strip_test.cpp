// The note strip drawn offscreen: which keys are lit and how brightly, where the pitch markers
// stand with their bends, and the range moved by the octave shift.
#include <QImage>
#include <QtTest>

#include "ui/note_strip.h"

using namespace kelvane;

namespace {

SoundingNotes Notes(std::initializer_list<SoundingNote> list) {
  SoundingNotes notes;
  for (const SoundingNote& n : list) notes.notes[static_cast<std::size_t>(notes.count++)] = n;
  return notes;
}

// A point low on a key: below where the black keys reach, so a white key shows its own fill.
QPoint LowOn(const QRectF& key) {
  return QPoint(static_cast<int>(key.center().x()), static_cast<int>(key.bottom()) - 3);
}

}  // namespace

class NoteStripTest : public QObject {
  Q_OBJECT

 private slots:
  void litKeysShowTheirVelocity() {
    NoteStrip strip;
    strip.resize(320, 44);
    // A2 softly, E3 hard, C#3 (a black key) in between.
    strip.ShowNotes(Notes({{45, 30, 0, 0}, {52, 120, 0, 1}, {49, 80, 0, 2}}), 0);
    const QImage image = strip.grab().toImage();
    QCOMPARE(image.pixelColor(LowOn(strip.KeyRect(45))).rgb(), NoteStrip::LitColour(30).rgb());
    QCOMPARE(image.pixelColor(LowOn(strip.KeyRect(52))).rgb(), NoteStrip::LitColour(120).rgb());
    QCOMPARE(image.pixelColor(strip.KeyRect(49).center().toPoint()).rgb(),
             NoteStrip::LitColour(80).rgb());
    QCOMPARE(image.pixelColor(LowOn(strip.KeyRect(47))).rgb(), QColor(Qt::white).rgb());
    QCOMPARE(image.pixelColor(strip.KeyRect(51).center().toPoint()).rgb(), QColor(Qt::black).rgb());
    // Harder is brighter.
    QVERIFY(NoteStrip::LitColour(120).value() > NoteStrip::LitColour(30).value());
    QVERIFY(NoteStrip::LitColour(1).value() > 0);
  }

  void theMarkerMovesWithTheBend() {
    NoteStrip strip;
    strip.resize(320, 44);
    const double a = strip.PitchX(57);
    const double bFlat = strip.PitchX(58);
    QVERIFY(bFlat > a);
    QCOMPARE(strip.PitchX(57.5), (a + bFlat) / 2);
    for (const float bend : {0.0f, 0.5f, 1.0f, -0.25f}) {
      strip.ShowNotes(Notes({{57, 100, bend, 0}}), 0);
      const QImage image = strip.grab().toImage();
      const int x = static_cast<int>(std::lround(strip.PitchX(57 + static_cast<double>(bend))));
      // The marker sits in the band above the keys, centred on the pitch.
      const int y = static_cast<int>(strip.KeyRect(57).top()) / 2;
      QCOMPARE(image.pixelColor(x, y).rgb(), NoteStrip::LitColour(100).rgb());
      // And nowhere near the unbent note when the bend is a whole semitone.
      if (bend == 1.0f) {
        QVERIFY(image.pixelColor(static_cast<int>(std::lround(a)), y).rgb() !=
                NoteStrip::LitColour(100).rgb());
      }
    }
  }

  void theRangeFollowsTheOctaveShift() {
    NoteStrip strip;
    strip.resize(320, 44);
    QCOMPARE(strip.LowestNote(), 40);
    QCOMPARE(strip.HighestNote(), 88);
    QVERIFY(strip.KeyRect(39).isEmpty());
    QVERIFY(!strip.KeyRect(40).isEmpty());
    strip.ShowNotes(Notes({{64 + 12, 90, 0, 0}}), 1);
    QCOMPARE(strip.LowestNote(), 52);
    QCOMPARE(strip.HighestNote(), 100);
    const QImage image = strip.grab().toImage();
    QCOMPARE(image.pixelColor(LowOn(strip.KeyRect(76))).rgb(), NoteStrip::LitColour(90).rgb());
    // The strip spans the widget, first key at the left edge, last at the right.
    QCOMPARE(strip.KeyRect(52).left(), 0.0);
    QCOMPARE(strip.KeyRect(100).right(), 320.0);
  }

  void notesOutsideTheRangeAreLeftOut() {
    NoteStrip strip;
    strip.resize(320, 44);
    strip.ShowNotes(Notes({{20, 100, 0, 0}, {120, 100, 0.3f, 1}}), 0);
    const QImage image = strip.grab().toImage();
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        QVERIFY(image.pixelColor(x, y).rgb() != NoteStrip::LitColour(100).rgb());
      }
    }
  }
};

QTEST_MAIN(NoteStripTest)
#include "note_strip_test.moc"
