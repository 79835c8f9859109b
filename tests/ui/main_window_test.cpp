// The main window with scripted audio and a recording MIDI output: start-up state, runs that
// start, fail and stop, and the ways the window can go while a run is in progress.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "analysis/classic/buffers.h"
#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "kelvane_version.h"
#include "tests/support/block_feeder.h"
#include "tests/support/classic_settings.h"
#include "tests/ui/scripted_windows.h"
#include "ui/about_box.h"
#include "ui/devices_dialog.h"
#include "ui/main_window.h"

using namespace kelvane;

namespace {

// Each test function works a fresh application built by init(): it clicks buttons or calls slots,
// feeds sound through the scripted wave input, then compares the window's widgets and the list of
// MIDI messages recorded by the scripted output. The helpers above the class build the tone that
// is fed in and the message sequence expected when a classic run ends. Results that come from the
// analysis side are waited for, with WaitForMessages or the QTRY macros, while what a click must
// have done by the time it returns is checked at once. A BlockFeeder is set up before the run it
// feeds, and it must go before the application whose wave input it was given.
constexpr auto kPatience = std::chrono::seconds(10);

// A plucked A3 (220 Hz) at the default 42050 samples per second, as 8-bit samples.
// A 220 Hz tone at the scripted device's rate, a block's length of it.
std::vector<float> ToneBlock() {
  // 2048 samples at 48000 per second last about 42.7 ms and hold about 9.4 periods of 220 Hz, so
  // the block does not end where a period does.
  std::vector<float> samples(2048);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<float>(0.78 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
  }
  return samples;
}

// Control Change 123 on each channel, each followed by a System Reset.
std::vector<uint32_t> AllNotesOffMessages() {
  // The result has 32 entries, two per channel. The status byte is the lowest byte of a packed
  // message, so channel 3 gives 0x7BB3 and then 0xFF.
  std::vector<uint32_t> messages;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    messages.push_back(PackShortMsg(static_cast<uint8_t>(0xB0 | channel), 0x7B, 0));
    messages.push_back(0xFF);
  }
  return messages;
}

// What keeps a start from beginning.
enum class Failure { kWaveInput, kMidiOpen, kNoMidiDevice };

// Compares only the last 32 messages, so notes sent earlier in the run do not matter. The size
// check has to come first: with fewer messages, the iterator arithmetic would step in front of the
// vector's beginning.
bool EndsWithAllNotesOff(const std::vector<uint32_t>& sent) {
  const std::vector<uint32_t> tail = AllNotesOffMessages();
  return sent.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), sent.end() - static_cast<long>(tail.size()));
}

}  // namespace

// The classic analyser the settings applied last made.
const ClassicAnalyser& Classic(TwDevices* devices) {
  // The pointer is dereferenced unchecked, so a classic analyser must exist. That holds in tests
  // that keep the mode init() starts with.
  return *devices->Devices().Applier().Classic().Analyser();
}

// Qt Test runs the private slots as tests, with init() before and cleanup() after each test
// function and each of its data rows. A slot whose name ends in _data supplies rows to the slot of
// the same name and is not a test itself.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScriptedWindows> app_;

  TMain* Window() { return app_->Main(); }

  // The same button starts and stops, so this may be called only while no run is in progress. A
  // failed QVERIFY returns from the function it stands in, which is this helper and not the
  // calling test.
  void StartRun() {
    Window()->SpeedButton1->click();
    QVERIFY(Window()->Running());
  }

 private slots:
  void init() {
    // As --analysis classic starts the program.
    app_ = std::make_unique<ScriptedWindows>(ClassicSettings());
    app_->Start();
    Window()->show();
  }
  // A test may already have destroyed the application itself, as endingTheWindowDuringARun does;
  // resetting an empty pointer does nothing.
  void cleanup() { app_.reset(); }

  void startUpState() {
    TMain* w = Window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Kelvane"));
    QCOMPARE(w->st1->text(), QStringLiteral("Analysis Time = 48.7 ms"));
    QCOMPARE(w->st2->text(), QStringLiteral("   "));
    QVERIFY(!w->Running());
    QVERIFY(w->SpeedButton1->isCheckable());
    QVERIFY(!w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->CurrentLook(), SpeedButton::Look::kUp);
    QCOMPARE(w->StatusBar->currentMessage(), QString());
    QVERIFY(!app_->Dialog()->isVisible());
    QVERIFY(!app_->Windows().about->isVisible());
    QVERIFY(app_->boxes.empty());
  }

  // The package's version, and no address that leads nowhere.
  void aboutTellsThePackagesVersion() {
    TAboutBox* about = app_->Windows().about;
    QCOMPARE(about->Version->text(), QStringLiteral("Version ") + QString::fromLatin1(kVersion));
    // findChildren searches recursively, so labels nested in other widgets of the box are covered
    // too. On failure the offending label's text is printed.
    for (const QLabel* label : about->findChildren<QLabel*>()) {
      QVERIFY2(!label->text().contains(QStringLiteral("example")), qPrintable(label->text()));
      QVERIFY2(!label->text().contains(QStringLiteral("1998")), qPrintable(label->text()));
    }
  }

  // A hint without a bar serves as both tooltip and status text. "Exit|" has nothing after its
  // bar, so its status text is empty while the tooltip remains.
  void hints_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("status");
    QTest::newRow("Start") << "SpeedButton1"
                           << "Start"
                           << "Start"
                           << "Start";
    QTest::newRow("Settings") << "SpeedButton2"
                              << "Settings"
                              << "Settings"
                              << "Settings";
    QTest::newRow("About") << "SpeedButton3"
                           << "About"
                           << "About"
                           << "About";
    QTest::newRow("Exit: a tooltip, no status text") << "ExitBtn"
                                                     << "Exit|"
                                                     << "Exit"
                                                     << "";
  }
  void hints() {
    QFETCH(QString, button);
    QFETCH(QString, hint);
    QFETCH(QString, tooltip);
    QFETCH(QString, status);
    // The lookup goes by object name, so the first column must hold the names the buttons carry as
    // QObjects.
    auto* b = Window()->findChild<SpeedButton*>(button);
    QVERIFY(b != nullptr);
    QCOMPARE(b->Hint(), hint);
    QCOMPARE(b->toolTip(), tooltip);
    // Puts a text in the status bar first. Without it the Exit row, which expects an empty
    // message, would pass even if entering the button did nothing.
    Window()->ShowHint(QStringLiteral("something before"));
    // The enter and leave events are sent directly, so the result does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(b, &enter);
    QCOMPARE(Window()->StatusBar->currentMessage(), status);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    QCOMPARE(Window()->StatusBar->currentMessage(), QString());
  }

  void longHint_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shortPart");
    QTest::addColumn<QString>("longPart");
    QTest::newRow("no bar") << "Stop"
                            << "Stop"
                            << "Stop";
    QTest::newRow("bar at the end") << "Exit|"
                                    << "Exit"
                                    << "";
    QTest::newRow("both parts") << "Go|Starts the run"
                                << "Go"
                                << "Starts the run";
    QTest::newRow("only the first bar splits") << "a|b|c"
                                               << "a"
                                               << "b|c";
  }
  // Splitting happens at the first bar only: "a|b|c" gives "a" and "b|c". Without a bar both
  // functions return the whole text.
  void longHint() {
    QFETCH(QString, hint);
    QFETCH(QString, shortPart);
    QFETCH(QString, longPart);
    QCOMPARE(ShortHint(hint), shortPart);
    QCOMPARE(LongHint(hint), longPart);
  }

  void startAndStop() {
    TMain* w = Window();
    // The graph must be on before Start, because the axes belong to the start of a run;
    // noCurveWithoutGraphics shows that switching it on later brings curves but no axes.
    app_->Dialog()->cbGraph->setChecked(true);
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    StartRun();
    QVERIFY(w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Stop"));
    QCOMPARE(w->SpeedButton1->CurrentLook(), SpeedButton::Look::kLatched);
    QVERIFY(w->Graph().axes);
    // Integer division, so a remainder of the width is dropped: a frame 700 wide gives steps of
    // 15.
    QCOMPARE(w->Graph().graphStep, w->frameGeometry().width() / 44);

    QVERIFY(app_->MidiOut()->WaitForMessages(1, kPatience));
    // The mask drops the channel from the status byte, so a Note On on any channel counts as the
    // first message.
    QVERIFY((app_->MidiOut()->Messages().front() & 0xF0) == 0x90);
    // QTRY_VERIFY keeps processing events while it polls, so updates that reach the window through
    // the event loop can arrive.
    QTRY_VERIFY(w->st2->text().startsWith(QStringLiteral("Lost Samples  = ")));
    QTRY_VERIFY(w->Graph().curve);
    QCOMPARE(w->Graph().curveBins, 44);

    w->SpeedButton1->click();
    QVERIFY(!w->Running());
    QVERIFY(!w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
    // Checked without waiting: by the time the click returns, Stop must have sent its whole
    // closing sequence.
    QVERIFY(EndsWithAllNotesOff(app_->MidiOut()->Messages()));
    // The frame stays until the next Start; the curve goes with the run.
    QVERIFY(w->Graph().axes);
    QVERIFY(!w->Graph().curve);
    QVERIFY(app_->boxes.empty());
  }

  // The harmonic mode draws its salience per note over the classic graph's note axis.
  void harmonicGraphShowsTheSalience() {
    TMain* w = Window();
    app_->Dialog()->cbGraph->setChecked(true);
    // Choosing the entry only changes the dialog; the Ok click below applies it, so it has to come
    // before the run starts.
    app_->Dialog()->wAnalysis->setCurrentIndex(1);
    app_->Dialog()->btwDevicesOk->click();
    StartRun();
    QVERIFY(w->Graph().axes);
    QCOMPARE(w->Graph().axesBins, kHarmonicNoteCount);
    QCOMPARE(w->Graph().axesSemitones, 0);
    QCOMPARE(w->Graph().graphStep, w->frameGeometry().width() / kHarmonicNoteCount);
    QVERIFY(w->st1->text().startsWith(QStringLiteral("Harmonic Analysis at 48000 Hz")));

    // 4800 samples are 100 ms at 48000 per second, exactly 11 periods of 110 Hz. This single
    // delivery has to be enough for a curve, as no feeder runs here.
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 110.0 * i / 48000.0));
    }
    QVERIFY(app_->WaveIn()->DeliverSamples(tone));
    QTRY_VERIFY(w->Graph().curve);
    QCOMPARE(w->Graph().curveBins, kHarmonicNoteCount);
    for (int i = 0; i < kHarmonicNoteCount; ++i) QVERIFY(w->Graph().magnitudes[i] <= 128);

    w->SpeedButton1->click();
    QVERIFY(!w->Running());
    // The harmonic Stop silences its one channel, without the classic System Resets.
    QCOMPARE(app_->MidiOut()->Messages().back(), uint32_t{0x7BB0});
    QVERIFY(!w->Graph().curve);
    QVERIFY(app_->boxes.empty());
  }

  void noCurveWithoutGraphics() {
    TMain* w = Window();
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    StartRun();
    QVERIFY(!w->Graph().axes);
    // Waiting for a message and for the sample count shows that sound has been analysed; only then
    // does the missing curve mean anything.
    QVERIFY(app_->MidiOut()->WaitForMessages(1, kPatience));
    QTRY_VERIFY(w->st2->text().startsWith(QStringLiteral("Lost Samples  = ")));
    QVERIFY(!w->Graph().curve);
    // Switched on during the run: no axes, but curves from the next block on.
    app_->Dialog()->cbGraph->setChecked(true);
    QTRY_VERIFY(w->Graph().curve);
    QVERIFY(!w->Graph().axes);
    app_->Dialog()->cbGraph->setChecked(false);
    // Switching the graph off must remove the curve at once, not with the next block, hence no
    // QTRY here.
    QVERIFY(!w->Graph().curve);
    w->Stop1Click();
  }

  void failedStart_data() {
    // The enum travels as an int, which Qt Test can store in a column without a metatype
    // declaration for Failure.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("st1");
    QTest::newRow("wave input does not open")
        << int(Failure::kWaveInput) << "wInOpen: No device driver is present.";
    QTest::newRow("MIDI output does not open")
        << int(Failure::kMidiOpen) << "The MIDI output could not be opened";
    QTest::newRow("no MIDI output device")
        << int(Failure::kNoMidiDevice) << "No MIDI output device";
  }
  // A start that fails says why and leaves the button up, so that the window never shows a
  // run that is not there; every further click tries again.
  void failedStart() {
    QFETCH(int, failure);
    QFETCH(QString, st1);
    TMain* w = Window();
    switch (static_cast<Failure>(failure)) {
      case Failure::kWaveInput:
        app_->WaveIn()->SetOpenResult(MMSYSERR_NODRIVER);
        break;
      case Failure::kMidiOpen:
        app_->MidiOut()->FailOpens(MMSYSERR_ALLOCATED);
        break;
      case Failure::kNoMidiDevice:
        app_->MidiOut()->SetDevices({});
        // The dialog lists the back-end's devices again, as choosing it does.
        emit app_->Dialog()->mOutApi->activated(0);
        // Even with no devices the list keeps one entry, so an empty device list is not an empty
        // combo box.
        QCOMPARE(app_->Dialog()->mOutDevices->count(), 1);
        break;
    }
    // The second click shows that the first failure left nothing behind that changes the outcome
    // or the message.
    for (int click = 0; click < 2; ++click) {
      w->SpeedButton1->click();
      QVERIFY(!w->Running());
      QVERIFY(!w->SpeedButton1->isChecked());
      QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
      QCOMPARE(w->st1->text(), st1);
    }
    // Holds for the wave input row as well: a start that fails there must not have sent anything
    // to the MIDI output.
    QVERIFY(app_->MidiOut()->Messages().empty());
    QVERIFY(app_->boxes.empty());

    // Once the cause is gone, the next click starts.
    app_->WaveIn()->SetOpenResult(MMSYSERR_NOERROR);
    // All causes are undone whichever row is running; for the other rows these calls set what is
    // already in place.
    app_->MidiOut()->FailOpens(MMSYSERR_NOERROR);
    app_->MidiOut()->SetDevices({"Port A", "Port B"});
    emit app_->Dialog()->mOutApi->activated(0);
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(w->SpeedButton1->isChecked());
    w->SpeedButton1->click();
    QVERIFY(!w->Running());
  }

  // Start takes the settings the last Ok took; a text typed since is read, and refused, at Ok.
  void startTakesTheSettingsOfTheLastOk() {
    TMain* w = Window();
    // This only types into the field. Nothing reads the text until Ok is clicked at the end of the
    // test.
    app_->Dialog()->wPoly->setEditText(QStringLiteral("six"));
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(app_->boxes.empty());
    // The 6 comes from the settings applied at start-up, not from the typed "six", which Ok
    // refuses below.
    QCOMPARE(Classic(app_->Dialog()).Polyphony, 6);
    w->SpeedButton1->click();
    QVERIFY(!w->Running());
    app_->Dialog()->btwDevicesOk->click();
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(app_->boxes.back().caption, QStringLiteral("Invalid Setting"));
    QCOMPARE(
        app_->boxes.back().text,
        QStringLiteral("The polyphony must be a whole number from 1 to 128 notes, not 'six'."));
  }

  // Without a run, Stop must not send the All Notes Off sequence either, so the recorded list
  // stays empty.
  void stopWithNothingOpenChangesNothing() {
    TMain* w = Window();
    w->Stop1Click();
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
    QVERIFY(app_->MidiOut()->Messages().empty());
  }

  void endingTheWindowDuringARun_data() {
    QTest::addColumn<bool>("fromFrame");
    QTest::newRow("closed from its frame") << true;
    QTest::newRow("Exit button") << false;
  }
  void endingTheWindowDuringARun() {
    QFETCH(bool, fromFrame);
    TMain* w = Window();
    // The spy records only signals emitted after it is attached, so it is created before the
    // window is closed.
    QSignalSpy closed(w, &TMain::closed);
    {
      // The inner scope ends the feeder before the application is destroyed below. The feeder must
      // still be alive at the scope's last check, since the capture needs one more block to close.
      testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
      StartRun();
      QVERIFY(app_->MidiOut()->WaitForMessages(1, kPatience));
      if (fromFrame) {
        w->close();
      } else {
        w->ExitBtn->click();
      }
      QVERIFY(!w->Running());
      QCOMPARE(closed.count(), 1);
      QVERIFY(!w->isVisible());
      QVERIFY(EndsWithAllNotesOff(app_->MidiOut()->Messages()));
      // The analysis thread is idle: no note follows the All Notes Off.
      const std::size_t sent = app_->MidiOut()->Messages().size();
      QTest::qWait(50);
      QCOMPARE(app_->MidiOut()->Messages().size(), sent);
      // The capture closes with the next block.
      QTRY_VERIFY(!app_->Dialog()->Devices().Capture().wInGetOpen());
    }
    // Destroying the application here rather than in cleanup() makes tearing it down after the
    // window has closed part of this test.
    app_.reset();
  }

  void settingsDuringARunStopsItThenShowsTheDialog() {
    TMain* w = Window();
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    StartRun();
    w->SpeedButton2->click();
    QVERIFY(!w->Running());
    QVERIFY(EndsWithAllNotesOff(app_->MidiOut()->Messages()));
    QVERIFY(app_->Dialog()->isVisible());
    // The main window stays usable beside the dialog.
    StartRun();
    // Ends the second run while the feeder and the application both still exist.
    w->Stop1Click();
  }

  void failedAnalysisStepStopsTheRunAndTellsTheUser() {
    TMain* w = Window();
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    StartRun();
    // Calls from a second thread, as the analysis would. The main thread is blocked in join() and
    // handles no events, so StopWithMessage has to return without waiting for it; the stop and the
    // box are then awaited with QTRY.
    std::thread analysis([w] { w->StopWithMessage("Bad FFT"); });
    analysis.join();
    QTRY_VERIFY(!w->Running());
    QTRY_COMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(app_->boxes.back().text, QStringLiteral("Bad FFT"));
    QCOMPARE(app_->boxes.back().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(!w->SpeedButton1->isChecked());
    QVERIFY(EndsWithAllNotesOff(app_->MidiOut()->Messages()));
  }

  void captureThatEndsByItselfEndsTheRun() {
    TMain* w = Window();
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    StartRun();
    QVERIFY(app_->MidiOut()->WaitForMessages(1, kPatience));
    // Nobody clicks Stop here: the run has to end through the event loop, after which the button,
    // the silencing messages and the reason in st1 must match an ordinary stop.
    QVERIFY(app_->WaveIn()->DeviceLost("End of input file."));
    QTRY_VERIFY(!w->Running());
    QVERIFY(!w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
    QVERIFY(EndsWithAllNotesOff(app_->MidiOut()->Messages()));
    QVERIFY(w->st1->text().contains(QStringLiteral("End of input file.")));
  }

  void activationDuringARunKeepsTheMagnitudesInPlace() {
    TMain* w = Window();
    testing::BlockFeeder feeder(app_->WaveIn(), ToneBlock());
    StartRun();
    // Keeps the address, not the contents, so the later comparisons detect a reallocation but say
    // nothing about the values.
    const uint16_t* before = Classic(app_->Dialog()).Magnitudes;
    QVERIFY(before != nullptr);
    QVERIFY(app_->MidiOut()->WaitForMessages(1, kPatience));
    // The analysis may be using the array: it is zeroed where it is, never replaced.
    w->FormActivate();
    QCOMPARE(Classic(app_->Dialog()).Magnitudes, before);
    // Asks for one message more than have been sent so far, for example a sixth after five, which
    // shows that the run still plays after the activation.
    QVERIFY(app_->MidiOut()->WaitForMessages(app_->MidiOut()->Messages().size() + 1, kPatience));
    w->Stop1Click();
    QCOMPARE(Classic(app_->Dialog()).Magnitudes, before);
  }
};

// Supplies main() with an application object and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
