// Status texts that fit: whole when there is room, elided with the whole text as the tooltip
// when there is not, and the whole text kept for the next fit.
#include <QLabel>
#include <QtTest>

#include "ui/status_text.h"

using namespace kelvane;

class StatusTextTest : public QObject {
  Q_OBJECT

 private slots:
  void fitsOrElides() {
    QLabel label;
    const QString text =
        QStringLiteral("Harmonic Analysis at 44100 Hz, hop 5.8 ms, windows 58 and 23 ms");
    const int whole = StatusTextWidth(&label, text);

    FitStatusText(&label, text, whole);
    QCOMPARE(label.text(), text);
    QCOMPARE(label.toolTip(), QString());
    QVERIFY(label.width() <= whole);

    FitStatusText(&label, text, whole / 2);
    QVERIFY(label.text() != text);
    QVERIFY(label.text().endsWith(QChar(0x2026)));
    QVERIFY(text.startsWith(label.text().chopped(1)));
    QCOMPARE(label.toolTip(), text);
    QVERIFY(label.width() <= whole / 2);
    QCOMPARE(WholeStatusText(&label), text);

    // Room again: the whole text comes back and the tooltip goes.
    FitStatusText(&label, WholeStatusText(&label), whole + 10);
    QCOMPARE(label.text(), text);
    QCOMPARE(label.toolTip(), QString());
  }

  void aLabelNeverFittedHasItsOwnText() {
    QLabel label(QStringLiteral("   "));
    QCOMPARE(WholeStatusText(&label), QStringLiteral("   "));
  }
};

QTEST_MAIN(StatusTextTest)
#include "status_text_test.moc"
