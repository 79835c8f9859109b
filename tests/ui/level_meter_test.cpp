// The input level meter drawn offscreen: the bar's length for the RMS, the peak line, red when
// the input clips, the gate's mark, and the text it gives as its tooltip.
#include <QImage>
#include <QtTest>

#include "ui/level_meter.h"

using namespace kelvane;

class LevelMeterTest : public QObject {
  Q_OBJECT

 private slots:
  void showsPeakRmsAndGate_data() {
    QTest::addColumn<float>("peak");
    QTest::addColumn<float>("rms");
    QTest::addColumn<bool>("clipping");
    QTest::addColumn<double>("gate");
    QTest::addColumn<QString>("text");
    QTest::newRow("silence") << kSilenceDb << kSilenceDb << false << -60.0
                             << "Peak -inf dBFS, RMS -inf dBFS, gate -60 dBFS";
    QTest::newRow("playing") << -6.0f << -18.5f << false << -60.0
                             << "Peak -6.0 dBFS, RMS -18.5 dBFS, gate -60 dBFS";
    QTest::newRow("clipping") << 0.0f << -3.0f << true << -40.0
                              << "Peak 0.0 dBFS, RMS -3.0 dBFS, gate -40 dBFS, clipping";
    QTest::newRow("a gate below the scale")
        << -30.0f << -36.0f << false << -100.0 << "Peak -30.0 dBFS, RMS -36.0 dBFS, gate -100 dBFS";
  }
  void showsPeakRmsAndGate() {
    QFETCH(float, peak);
    QFETCH(float, rms);
    QFETCH(bool, clipping);
    QFETCH(double, gate);
    QFETCH(QString, text);
    LevelMeter meter;
    meter.resize(200, 18);
    meter.ShowLevel({peak, rms, clipping}, Decibels{gate});
    QCOMPARE(meter.Text(), text);
    QCOMPARE(meter.toolTip(), text);
    const QImage image = meter.grab().toImage();
    const int middle = image.height() / 2;
    // The bar reaches the RMS and no further, in green, or red while clipping.
    if (rms > kMeterFloorDb) {
      const int end = meter.XForDb(rms);
      QCOMPARE(image.pixelColor(end / 2, middle).rgb(), LevelMeter::BarColour(clipping).rgb());
      if (end + 4 < meter.XForDb(peak) - 2) {
        QVERIFY(image.pixelColor(end + 4, middle).rgb() != LevelMeter::BarColour(clipping).rgb());
      }
    } else {
      QVERIFY(image.pixelColor(2, middle).rgb() != LevelMeter::BarColour(false).rgb());
    }
    // The gate's tick at the top edge, at its level (the scale's start when below it).
    QCOMPARE(image.pixelColor(meter.XForDb(gate), 0).rgb(), QColor(Qt::white).rgb());
  }

  void theScaleRunsFromTheFloorToFullScale() {
    LevelMeter meter;
    meter.resize(201, 18);
    QCOMPARE(meter.XForDb(kMeterFloorDb), 0);
    QCOMPARE(meter.XForDb(-200), 0);
    QCOMPARE(meter.XForDb(0), 200);
    QCOMPARE(meter.XForDb(6), 200);
    QCOMPARE(meter.XForDb(kMeterFloorDb / 2), 100);
    QVERIFY(LevelMeter::BarColour(true).red() > 200 && LevelMeter::BarColour(true).green() < 60);
  }

  // The scale under the meter marks its levels where the meter puts them, floor and full
  // scale included, and draws each tick.
  void theScaleMarksTheMetersLevels() {
    LevelMeter meter;
    LevelScale scale;
    meter.resize(240, 16);
    scale.resize(240, 14);
    QCOMPARE(LevelScale::Marks().front(), static_cast<int>(kMeterFloorDb));
    QCOMPARE(LevelScale::Marks().back(), 0);
    const QImage image = scale.grab().toImage();
    const QRgb background = image.pixel(image.width() / 2 + 3, 0);
    for (const int db : LevelScale::Marks()) {
      const int x = MeterX(db, scale.width());
      QCOMPARE(x, meter.XForDb(db));
      QVERIFY2(image.pixel(x, 0) != background, qPrintable(QString::number(db)));
    }
  }
};

QTEST_MAIN(LevelMeterTest)
#include "level_meter_test.moc"
