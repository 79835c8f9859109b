// The graph painted into an image: where the axes, the ticks and the curve land, and in which
// colour.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "ui/spectrum_graph.h"

using kelvane::GraphState;
using kelvane::PaintGraph;

namespace {

constexpr int kW = 329;
constexpr int kH = 311;
// With a height of 311 the lower axis lies on row 231 and the upper on row 103. The 128 rows
// between them hold magnitudes 0 to 127, one row each: 127 lands on row 104.
constexpr int kLower = kH - 80;
constexpr int kUpper = kH - 208;
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);

// The image starts white, so a pixel of another colour was painted by PaintGraph.
QImage Render(const GraphState& state, int w = kW, int h = kH) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(kWhite);
  QPainter painter(&image);
  PaintGraph(painter, w, h, state);
  return image;
}

// The step is worked out from `width`, so a caller rendering at another size than kW passes the
// same width here and to Render. withoutStepEverythingStacksAtTheLeftEdge passes 40 here and
// renders at 329 to get a step of 0.
GraphState Axes(int bins, int semitones, int width = kW) {
  GraphState state;
  state.axes = true;
  state.axesBins = bins;
  state.axesSemitones = semitones;
  state.graphStep = kelvane::GraphStepFor(width, bins);
  return state;
}

}  // namespace

class SpectrumGraphTest : public QObject {
  Q_OBJECT

 private slots:
  // The step is the whole number of pixels per bin: 329 / 44 gives 7 with 21 columns left over,
  // and 43 / 44 gives 0. No bins must give 0 as well, not a division by zero.
  void graphStep_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bins");
    QTest::addColumn<int>("step");
    QTest::newRow("329 wide, 44 bins") << 329 << 44 << 7;
    QTest::newRow("329 wide, 176 bins") << 329 << 176 << 1;
    QTest::newRow("exactly one per bin") << 44 << 44 << 1;
    QTest::newRow("narrower than the bins") << 43 << 44 << 0;
    QTest::newRow("no bins") << 329 << 0 << 0;
  }
  void graphStep() {
    QFETCH(int, width);
    QFETCH(int, bins);
    QFETCH(int, step);
    QCOMPARE(kelvane::GraphStepFor(width, bins), step);
  }

  void axesAreBlackRowsAcrossTheWholeWidth() {
    // The step is 7, so 3 and 10 fall between ticks, and 310 and 328 lie beyond the last tick at 7
    // * 42 = 294.
    const QImage image = Render(Axes(44, 0));
    // Between two ticks, away from the red axis pieces, and past the last tick up to x = W.
    for (int x : {3, 10, 310, kW - 1}) {
      QCOMPARE(image.pixel(x, kLower), kBlack);
      QCOMPARE(image.pixel(x, kLower - 1), kBlack);
      QCOMPARE(image.pixel(x, kUpper), kBlack);
      QCOMPARE(image.pixel(x, kUpper - 1), kBlack);
    }
    QCOMPARE(image.pixel(3, kLower + 2), kWhite);
    QCOMPARE(image.pixel(3, (kLower + kUpper) / 2), kWhite);
  }

  // The red bins are an octave apart: 12 bins with one bin per semitone, 24 with two.
  void ticks_data() {
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QList<int>>("redBins");
    QTest::newRow("one bin per semitone") << 0 << QList<int>{8, 20, 32};
    QTest::newRow("two bins per semitone") << 1 << QList<int>{16, 40, 64};
  }
  void ticks() {
    QFETCH(int, semitones);
    QFETCH(QList<int>, redBins);
    const int bins = 44 * (semitones + 1);
    const GraphState state = Axes(bins, semitones, 1200);
    // 1200 / 44 gives 27 pixels per bin, 1200 / 88 gives 13.
    const int step = state.graphStep;
    const QImage image = Render(state, 1200, kH);
    // Row 167, well away from both axes, so that only the ticks can colour the pixels read here.
    const int middle = (kLower + kUpper) / 2;
    int red = 0;
    for (int i = 0; i <= bins - 2; ++i) {
      const QRgb expected = redBins.contains(i) ? kRed : kBlack;
      QCOMPARE(image.pixel(step * i, middle), expected);
      if (expected == kRed) ++red;
    }
    // Fails if a listed red bin lies outside the range of bins that have ticks.
    QCOMPARE(red, redBins.size());
    // The last bin has no tick.
    QCOMPARE(image.pixel(step * (bins - 1), middle), kWhite);
    // The lower-axis piece leading to a C tick is red in one pixel row over the black axis.
    const int c = redBins.first();
    // The tick columns themselves are left out: for bin 8 at step 27 this covers x = 190 to 215.
    for (int x = step * (c - 1) + 1; x < step * c; ++x) {
      QCOMPARE(image.pixel(x, kLower), kRed);
      QCOMPARE(image.pixel(x, kLower - 1), kBlack);
    }
  }

  void cTicksAtTheirColumnsForTheDesignedWindow() {
    const QImage image = Render(Axes(44, 0));
    for (int x : {7 * 8, 7 * 20, 7 * 32}) QCOMPARE(image.pixel(x, kUpper + 10), kRed);
    for (int x : {0, 7 * 7, 7 * 9, 7 * 42}) QCOMPARE(image.pixel(x, kUpper + 10), kBlack);
  }

  void curve_data() {
    QTest::addColumn<int>("fill");
    QTest::newRow("silence lies on the lower axis") << 0;
    QTest::newRow("middle") << 64;
    QTest::newRow("loudest one row under the upper axis") << 127;
  }
  void curve() {
    QFETCH(int, fill);
    GraphState state;
    state.graphStep = 7;
    state.curve = true;
    state.curveBins = 44;
    state.magnitudes.fill(static_cast<uint16_t>(fill));
    const QImage image = Render(state);
    for (int i = 0; i < 44; ++i) QCOMPARE(image.pixel(7 * i, kLower - fill), kBlack);
    // The axes are off here, so a pixel three rows above the curve must be white at each of the
    // three levels.
    QCOMPARE(image.pixel(3, kLower - fill - 3), kWhite);
    // Past the last bin the curve stops.
    QCOMPARE(image.pixel(7 * 43 + 3, kLower - fill), kWhite);
  }

  void curvePassesThroughEveryBin() {
    GraphState state;
    state.graphStep = 7;
    state.curve = true;
    state.curveBins = 44;
    // Neighbouring bins jump far in both directions, 0, 37, 74, 111, 20 and so on, so the line has
    // steep pieces between points that must still be hit exactly.
    for (int i = 0; i < 44; ++i) state.magnitudes[i] = static_cast<uint16_t>((i * 37) % 128);
    const QImage image = Render(state);
    for (int i = 0; i < 44; ++i) {
      QCOMPARE(image.pixel(7 * i, kLower - state.magnitudes[i]), kBlack);
    }
  }

  void withoutStepEverythingStacksAtTheLeftEdge() {
    GraphState state = Axes(44, 0, 40);
    QCOMPARE(state.graphStep, 0);
    state.curve = true;
    state.curveBins = 44;
    state.magnitudes.fill(0);
    // With a step of 0 every bin is at x = 0, so this one peak draws a vertical line up to row
    // 131. The ticks are checked at row 113, above it.
    state.magnitudes[5] = 100;
    const QImage image = Render(state);
    // One tick at x = 0 (bin 8's red drawn over bin 0's black), nothing further right.
    QVERIFY(image.pixel(0, kUpper + 10) != kWhite);
    QCOMPARE(image.pixel(1, kUpper + 10), kWhite);
    QCOMPARE(image.pixel(0, kLower - 100), kBlack);
    QCOMPARE(image.pixel(1, kLower - 100), kWhite);
  }

  void nothingWithoutAxesOrCurve() {
    const QImage image = Render(GraphState{});
    QImage blank(kW, kH, QImage::Format_RGB32);
    blank.fill(kWhite);
    QCOMPARE(image, blank);
  }

  // Take reports true once per posted curve and false until the next Post. Discard drops a curve
  // not yet taken, but a later Post is delivered as usual, with the count of the new curve (2)
  // replacing the old one (3).
  void mailboxHandsOverEachNewCurveOnce() {
    kelvane::CurveMailbox mailbox;
    GraphState state;
    QVERIFY(!mailbox.Take(&state));
    uint16_t first[3] = {1, 2, 3};
    mailbox.Post(first, 3);
    QVERIFY(mailbox.Take(&state));
    QCOMPARE(state.curveBins, 3);
    QCOMPARE(state.magnitudes[2], uint16_t{3});
    QVERIFY(!mailbox.Take(&state));
    uint16_t second[2] = {9, 8};
    mailbox.Post(second, 2);
    mailbox.Discard();
    QVERIFY(!mailbox.Take(&state));
    mailbox.Post(second, 2);
    QVERIFY(mailbox.Take(&state));
    QCOMPARE(state.curveBins, 2);
    QCOMPARE(state.magnitudes[0], uint16_t{9});
  }
};

QTEST_MAIN(SpectrumGraphTest)
#include "spectrum_graph_test.moc"
