/*
 * Draws the spectrum's axes and curve, and passes curves from the analysis thread to the window
 * without a lock. Post and Take share a sequence number that is odd during a write and even after
 * it; Take copies a curve and accepts it only if the number did not move. An accepted curve lands
 * in the GraphState that PaintGraph draws from.
 */
#include "ui/spectrum_graph.h"

#include <QPolygon>
#include <algorithm>

namespace kelvane {

namespace {

const QColor kAxisColour(0, 0, 0);
const QColor kCTickColour(255, 0, 0);

// Aliased lines leave out one end point, as classic pen moves do, so that a tick and the axis
// piece after it meet without one covering the other's first pixel.
void LineTo(QPainter& p, QPoint& at, QPoint to) {
  if (to != at) p.drawLine(at, to);
  at = to;
}

}  // namespace

int32_t GraphStepFor(int32_t width, int32_t binCount) {
  if (binCount <= 0 || width <= 0) return 0;
  // Whole pixels per bin: 1000 pixels for 300 bins give 3, and fewer pixels than bins give 0.
  return width / binCount;
}

void PaintGraph(QPainter& painter, int W, int H, const GraphState& state) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  const int lower = H - 80;
  const int upper = H - 208;
  const int step = state.graphStep;

  if (state.axes) {
    QPen axis(kAxisColour, 2, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(axis);
    painter.drawLine(0, lower, W, lower);
    painter.drawLine(0, upper, W, upper);

    const int perSemitone = state.axesSemitones + 1;
    QPoint at(0, lower);
    for (int i = 0; i <= state.axesBins - 2; ++i) {
      // With axesSemitones at 1 there are 2 bins per semitone, so red ticks fall on bins 16, 40,
      // 64 and so on.
      const bool c = i % (12 * perSemitone) == 8 * perSemitone;
      painter.setPen(QPen(c ? kCTickColour : kAxisColour, 0, Qt::SolidLine, Qt::FlatCap));
      const int x = step * i;
      LineTo(painter, at, QPoint(x, lower));
      LineTo(painter, at, QPoint(x, upper));
      // Steps back to the foot of the tick without drawing, ready for the next axis piece.
      at = QPoint(x, lower);
    }
  }

  if (state.curve && state.curveBins > 0) {
    const int bins = std::min<int>(state.curveBins, kMaxBins);
    QPolygon curve(bins);
    // A magnitude of 0 lies on the lower line and 128 reaches the upper one, as y grows downwards.
    for (int i = 0; i < bins; ++i) curve[i] = QPoint(step * i, lower - state.magnitudes[i]);
    painter.setPen(QPen(kAxisColour, 0, Qt::SolidLine, Qt::FlatCap));
    if (bins > 1) painter.drawPolyline(curve);
    // Aliased lines leave out one of their ends, depending on their direction; every bin's
    // point belongs to the curve.
    painter.drawPoints(curve);
  }
  painter.restore();
}

void CurveMailbox::Post(const uint16_t* magnitudes, int32_t binCount) {
  const int32_t bins = std::clamp<int32_t>(binCount, 0, kMaxBins);
  const uint32_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  // Keeps the odd number ahead of the values, so that a reader who sees any new value also sees
  // the number changed.
  std::atomic_thread_fence(std::memory_order_release);
  bins_.store(bins, std::memory_order_relaxed);
  for (int32_t i = 0; i < bins; ++i) values_[i].store(magnitudes[i], std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
}

bool CurveMailbox::Take(GraphState* state) {
  const uint32_t before = sequence_.load(std::memory_order_acquire);
  if ((before & 1u) != 0 || before == taken_) return false;
  // A local copy, so that a write arriving midway leaves the caller's state untouched; the next
  // call can try again.
  std::array<uint16_t, kMaxBins> copy;
  const int32_t bins = bins_.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < bins; ++i) copy[i] = values_[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (sequence_.load(std::memory_order_relaxed) != before) return false;
  taken_ = before;
  state->curveBins = bins;
  std::copy(copy.begin(), copy.begin() + bins, state->magnitudes.begin());
  return true;
}

void CurveMailbox::Discard() {
  // Clearing the low bit during a write, 7 to 6, discards only older curves: the one being written
  // ends at 8 and still counts as new.
  taken_ = sequence_.load(std::memory_order_acquire) & ~1u;
}

}  // namespace kelvane
