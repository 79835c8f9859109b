// The main window in the harmonic mode shows what it hears: the panel with the note strip, the
// level meter and the tuner appears under the status texts (the window grows by it), the delay
// in the status bar, and the status texts fit. The classic mode's window stays as it was.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "tests/support/classic_settings.h"
#include "tests/support/held_tone.h"
#include "tests/ui/scripted_windows.h"
#include "ui/about_box.h"
#include "ui/devices_dialog.h"
#include "ui/hearing_panel.h"
#include "ui/level_meter.h"
#include "ui/main_window.h"
#include "ui/note_strip.h"
#include "ui/status_text.h"
#include "ui/tuner_view.h"

using namespace kelvane;

namespace {

// A held A4 10 cents sharp at the scripted input's 48000 Hz.
std::vector<float> SharpA4(double seconds) {
  return testing::HeldTone(440.0 * std::pow(2.0, 10.0 / 1200.0), seconds, 0.25);
}

}  // namespace

class HearingWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScriptedWindows> app_;

  TMain* Window() { return app_->Main(); }

 private slots:
  void init() {
    // As --analysis classic starts the program.
    ScriptedBackEnds backEnds;
    backEnds.midiPorts = {"Port A"};
    app_ = std::make_unique<ScriptedWindows>(ClassicSettings(), backEnds);
    app_->Start();
    Window()->show();
  }
  void cleanup() { app_.reset(); }

  void theClassicWindowStaysAsItWas() {
    TMain* w = Window();
    const QSize before = w->size();
    QVERIFY(!w->Hearing()->isVisible());
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(!w->Hearing()->isVisible());
    QVERIFY(!w->DelayLabel()->isVisible());
    QCOMPARE(w->size(), before);
    w->Stop1Click();
    QCOMPARE(w->size(), before);
  }

  void theHarmonicWindowShowsWhatItHears() {
    TMain* w = Window();
    // With the graph, whose area lies under the panel.
    app_->Dialog()->cbGraph->setChecked(true);
    const QSize before = w->size();
    app_->Dialog()->wAnalysis->setCurrentIndex(1);
    // A run uses what Ok took.
    app_->Dialog()->btwDevicesOk->click();
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(w->Hearing()->isVisible());
    QVERIFY(w->DelayLabel()->isVisible());
    QVERIFY(w->height() >= before.height() + HearingPanel::PanelHeight());
    // The panel lies under the status texts and above the graph's area (its upper axis lies
    // 208 pixels above the frame's bottom edge).
    QVERIFY(w->Hearing()->geometry().top() >= w->st2->geometry().bottom());
    QVERIFY(w->Hearing()->geometry().bottom() < w->frameGeometry().height() - 208);

    // The first status line is whole and inside the window: the window grew to it.
    const QString whole = WholeStatusText(w->st1);
    QVERIFY(whole.startsWith(QStringLiteral("Harmonic Analysis at 48000 Hz")));
    QCOMPARE(w->st1->text(), whole);
    QVERIFY(w->st1->geometry().right() < w->width());

    QVERIFY(app_->WaveIn()->DeliverSamples(SharpA4(1.5)));
    QTRY_COMPARE(w->Hearing()->Tuning()->Text(), QStringLiteral("A4 +10"));
    const SoundingNotes& notes = w->Hearing()->Strip()->Notes();
    QCOMPARE(notes.count, 1);
    QCOMPARE(static_cast<int>(notes.notes[0].note), 69);
    QVERIFY(notes.notes[0].velocity > 0);
    // 0.25 over five partials peaks near -4 dBFS.
    QVERIFY(w->Hearing()->Meter()->Text().startsWith(QStringLiteral("Peak -")));
    QVERIFY(!w->Hearing()->Meter()->Text().contains(QStringLiteral("-inf")));
    QVERIFY(w->Hearing()->Meter()->Text().contains(QStringLiteral("gate -70 dBFS")));
    QVERIFY(w->DelayLabel()->text().startsWith(QStringLiteral("Delay ")));
    QVERIFY(w->DelayLabel()->text().endsWith(QStringLiteral(" ms")));
    // The whole path from a pluck: never less than the analysis' own decision, and its parts
    // named.
    const int delay = w->DelayLabel()->text().section(u' ', 1, 1).toInt();
    QVERIFY2(delay >= static_cast<int>(kDecisionMs), qPrintable(w->DelayLabel()->text()));
    QVERIFY(w->DelayLabel()->toolTip().contains(QStringLiteral("decision 34 ms")));
    QVERIFY(w->DelayLabel()->toolTip().contains(QStringLiteral("buffer")));

    // Stop: the notes and the reading go, the panel stays until a classic run.
    w->Stop1Click();
    QCOMPARE(w->Hearing()->Strip()->Notes().count, 0);
    QCOMPARE(w->Hearing()->Tuning()->Text(), QStringLiteral("-"));
    QVERIFY(w->Hearing()->isVisible());

    app_->Dialog()->wAnalysis->setCurrentIndex(0);
    app_->Dialog()->btwDevicesOk->click();
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(!w->Hearing()->isVisible());
    QCOMPARE(w->height(), before.height());
    w->Stop1Click();
  }

  // The tuner alone: a run without any MIDI output device, that sends nothing and opens
  // nothing, and reads the tone as usual.
  void theTunerAloneNeedsNoMidiOutput() {
    TMain* w = Window();
    TwDevices* d = app_->Dialog();
    app_->MidiOut()->SetDevices({});
    emit d->mOutApi->activated(0);
    d->wAnalysis->setCurrentIndex(1);
    d->cbTunerOnly->setChecked(true);
    d->btwDevicesOk->click();
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(WholeStatusText(w->st1).endsWith(QStringLiteral("tuner only: no MIDI")));
    QVERIFY(app_->WaveIn()->DeliverSamples(SharpA4(1.5)));
    QTRY_COMPARE(w->Hearing()->Tuning()->Text(), QStringLiteral("A4 +10"));
    w->Stop1Click();
    QVERIFY(!w->Running());
    QVERIFY(app_->MidiOut()->Opens().empty());
    QVERIFY(app_->MidiOut()->Messages().empty());
  }

  // A text wider than the screen: elided, the whole of it in the tooltip.
  void aTextWiderThanTheScreenIsElided() {
    TMain* w = Window();
    const QString text = QStringLiteral("Analysis failed: ") + QString(400, QChar(u'x'));
    w->SetSt1(text);
    QVERIFY(w->st1->text() != text);
    QCOMPARE(w->st1->toolTip(), text);
    QVERIFY(w->st1->geometry().right() < w->width());
    QVERIFY(w->frameGeometry().width() <= w->screen()->availableGeometry().width());
  }
};

QTEST_MAIN(HearingWindowTest)
#include "hearing_window_test.moc"
