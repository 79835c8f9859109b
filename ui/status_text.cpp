/*
 * Fits a status text into a given pixel width. The whole text is stored as a property on the label
 * itself, so the label may show a shortened form while the full wording can still be read back.
 */
#include "ui/status_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>
#include <algorithm>

namespace kelvane {

namespace {

const char* const kWholeText = "kelvaneWholeText";

// The frame, margins and indent a label adds around its text.
int LabelPadding(const QLabel* label) {
  const QMargins margins = label->contentsMargins();
  return margins.left() + margins.right() + 2 * std::max(label->margin(), 0) +
         std::max(label->indent(), 0);
}

}  // namespace

int StatusTextWidth(const QLabel* label, const QString& text) {
  return label->fontMetrics().horizontalAdvance(text) + LabelPadding(label) + 1;
}

void FitStatusText(QLabel* label, const QString& text, int room) {
  label->setProperty(kWholeText, text);
  if (StatusTextWidth(label, text) <= room) {
    label->setText(text);
    label->setToolTip(QString());
  } else {
    // Takes off the padding and spare pixel that StatusTextWidth adds; a room smaller than those
    // gives 0, not a negative width.
    const int textRoom = std::max(0, room - LabelPadding(label) - 1);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, textRoom));
    label->setToolTip(text);
  }
  label->adjustSize();
}

QString WholeStatusText(const QLabel* label) {
  // An empty text that was stored is still a valid QVariant, so the fallback serves only labels
  // without the property.
  const QVariant whole = label->property(kWholeText);
  return whole.isValid() ? whole.toString() : label->text();
}

}  // namespace kelvane
