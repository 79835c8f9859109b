// Status texts that fit: a label shows its whole text when there is room for it, or as much
// as fits with an ellipsis and the whole text as its tooltip.
#pragma once

#include <QString>

class QLabel;

namespace kelvane {

// The width `label` needs to show `text` whole, in pixels.
int StatusTextWidth(const QLabel* label, const QString& text);

// Shows `text` on `label` within `room` pixels and sizes the label to it. The whole text stays
// readable from WholeStatusText().
void FitStatusText(QLabel* label, const QString& text, int room);

// The text last given to FitStatusText (the label's own text when it never was).
QString WholeStatusText(const QLabel* label);

}  // namespace kelvane
