// The tuner as the window shows it: the text for a reading, the needle's place, and a held
// tone 10 cents sharp of A4 fed through the analysis reading "A4 +10".
#include <QImage>
#include <QtTest>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/harmonic/harmonic_analyser.h"
#include "analysis/harmonic/sounding_notes.h"
#include "analysis/harmonic/tuner.h"
#include "tests/support/held_tone.h"
#include "ui/tuner_view.h"

using namespace kelvane;

class TunerViewTest : public QObject {
  Q_OBJECT

 private slots:
  void text_data() {
    QTest::addColumn<bool>("sounding");
    QTest::addColumn<int>("note");
    QTest::addColumn<int>("cents");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << false << 69 << 0 << "-";
    QTest::newRow("sharp") << true << 69 << 10 << "A4 +10";
    QTest::newRow("flat") << true << 40 << -5 << "E2 -5";
    QTest::newRow("in tune") << true << 59 << 0 << "B3 +0";
    QTest::newRow("a sharp name") << true << 61 << -49 << "C#4 -49";
  }
  void text() {
    QFETCH(bool, sounding);
    QFETCH(int, note);
    QFETCH(int, cents);
    QFETCH(QString, text);
    TunerView view;
    view.resize(110, 40);
    view.ShowReading({sounding, note, cents});
    QCOMPARE(view.Text(), text);
  }

  void theNeedleStandsAtTheCents() {
    TunerView view;
    view.resize(108, 40);
    QVERIFY(view.NeedleX(-50) < view.NeedleX(0));
    QVERIFY(view.NeedleX(0) < view.NeedleX(10));
    QCOMPARE(view.NeedleX(0), 54);
    QCOMPARE(view.NeedleX(80), view.NeedleX(50));
    // The needle is drawn there, in the in-tune green near 0 and orange further off.
    view.ShowReading({true, 69, 2});
    QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(view.NeedleX(2), image.height() - 2).rgb(),
             QColor(20, 160, 40).rgb());
    view.ShowReading({true, 69, 30});
    image = view.grab().toImage();
    QCOMPARE(image.pixelColor(view.NeedleX(30), image.height() - 2).rgb(),
             QColor(220, 120, 20).rgb());
  }

  // From samples to the text: a 440 Hz tone 10 cents sharp, with a guitar's falling partials.
  void aHeldToneTenCentsSharpReadsA4Plus10() {
    const double rate = 48000;
    HarmonicSettings settings;
    settings.sampleRate = rate;
    HarmonicAnalyser analyser(settings);
    SoundingNoteSet notes;
    Tuner tuner(rate);
    TunerView view;
    view.resize(110, 40);
    const double hz = 440.0 * std::pow(2.0, 10.0 / 1200.0);
    const std::vector<float> tone = testing::HeldTone(hz, 1.5, 0.15, rate);
    const std::size_t hop = analyser.HopSize();
    QStringList shown;
    for (std::size_t at = 0; at + hop <= tone.size(); at += hop) {
      analyser.Feed(tone.data() + at, hop, notes);
      tuner.Add(tone.data() + at, hop);
      view.ShowReading(tuner.Read(notes.Notes(), 0));
      if (at > tone.size() / 2) shown << view.Text();
    }
    QVERIFY(!shown.isEmpty());
    for (const QString& text : shown) QCOMPARE(text, QStringLiteral("A4 +10"));
  }
};

QTEST_MAIN(TunerViewTest)
#include "tuner_view_test.moc"
