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
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"
#include "ui/about_box.h"
#include "ui/devices_dialog.h"
#include "ui/main_window.h"
#include "ui/windows_app.h"

using namespace kelvane;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// A plucked A3 (220 Hz) at the default 42050 samples per second, as 8-bit samples.
// A 220 Hz tone at the scripted device's rate, a block's length of it.
std::vector<float> ToneBlock() {
  std::vector<float> samples(2048);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<float>(0.78 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
  }
  return samples;
}

// Control Change 123 on each channel, each followed by a System Reset.
std::vector<uint32_t> AllNotesOffMessages() {
  std::vector<uint32_t> messages;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    messages.push_back(PackShortMsg(static_cast<uint8_t>(0xB0 | channel), 0x7B, 0));
    messages.push_back(0xFF);
  }
  return messages;
}

// What keeps a start from beginning.
enum class Failure { kWaveInput, kMidiOpen, kNoMidiDevice };

bool EndsWithAllNotesOff(const std::vector<uint32_t>& sent) {
  const std::vector<uint32_t> tail = AllNotesOffMessages();
  return sent.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), sent.end() - static_cast<long>(tail.size()));
}

}  // namespace

// The classic analyser the settings applied last made.
const ClassicAnalyser& Classic(TwDevices* devices) {
  return *devices->Devices().Handoff().Analyser;
}

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::vector<MessageBoxRequest> boxes_;
  std::unique_ptr<KelvaneWindows> windows_;

  // Every message box the windows show, kept instead of waiting for a click.
  MessageBoxSink Boxes() {
    return [this](QWidget*, const MessageBoxRequest& r) { boxes_.push_back(r); };
  }
  ScriptedWaveInDriver* waveIn_ = nullptr;
  RecordingMidiOutDriver* midiOut_ = nullptr;

  TMain* Window() { return windows_->main; }

  void StartRun() {
    Window()->SpeedButton1->click();
    QVERIFY(Window()->Running());
  }

 private slots:
  void init() {
    boxes_.clear();
    DriverCatalog catalog;
    catalog.audio.push_back({"Scripted", [this] {
                               auto d = std::make_unique<ScriptedWaveInDriver>();
                               waveIn_ = d.get();
                               return d;
                             }});
    catalog.midi.push_back({"Recording", [this] {
                              auto d = std::make_unique<RecordingMidiOutDriver>(
                                  std::vector<std::string>{"Port A", "Port B"});
                              midiOut_ = d.get();
                              return d;
                            }});
    // As --analysis classic starts the program.
    catalog.startSettings = ClassicSettings();
    windows_ = std::make_unique<KelvaneWindows>(std::move(catalog), Boxes());
    WindowsOptions classic;
    classic.settings = ClassicSettings();
    windows_->Start(classic);
    Window()->show();
  }
  void cleanup() { windows_.reset(); }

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
    QVERIFY(!windows_->devices->isVisible());
    QVERIFY(!windows_->about->isVisible());
    QVERIFY(w->AnalysisThread() != nullptr);
    QVERIFY(boxes_.empty());
  }

  // The package's version, and no address that leads nowhere.
  void aboutTellsThePackagesVersion() {
    TAboutBox* about = windows_->about;
    QCOMPARE(about->Version->text(), QStringLiteral("Version ") + QString::fromLatin1(kVersion));
    for (const QLabel* label : about->findChildren<QLabel*>()) {
      QVERIFY2(!label->text().contains(QStringLiteral("example")), qPrintable(label->text()));
      QVERIFY2(!label->text().contains(QStringLiteral("1998")), qPrintable(label->text()));
    }
  }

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
    auto* b = Window()->findChild<SpeedButton*>(button);
    QVERIFY(b != nullptr);
    QCOMPARE(b->Hint(), hint);
    QCOMPARE(b->toolTip(), tooltip);
    Window()->ShowHint(QStringLiteral("something before"));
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
  void longHint() {
    QFETCH(QString, hint);
    QFETCH(QString, shortPart);
    QFETCH(QString, longPart);
    QCOMPARE(ShortHint(hint), shortPart);
    QCOMPARE(LongHint(hint), longPart);
  }

  void startAndStop() {
    TMain* w = Window();
    windows_->devices->cbGraph->setChecked(true);
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    StartRun();
    QVERIFY(w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Stop"));
    QCOMPARE(w->SpeedButton1->CurrentLook(), SpeedButton::Look::kLatched);
    QVERIFY(w->Graph().axes);
    QCOMPARE(w->Graph().graphStep, w->frameGeometry().width() / 44);

    QVERIFY(midiOut_->WaitForMessages(1, kPatience));
    QVERIFY((midiOut_->Messages().front() & 0xF0) == 0x90);
    QTRY_VERIFY(w->st2->text().startsWith(QStringLiteral("Lost Samples  = ")));
    QTRY_VERIFY(w->Graph().curve);
    QCOMPARE(w->Graph().curveBins, 44);

    w->SpeedButton1->click();
    QVERIFY(!w->Running());
    QVERIFY(!w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
    QVERIFY(EndsWithAllNotesOff(midiOut_->Messages()));
    // The frame stays until the next Start; the curve goes with the run.
    QVERIFY(w->Graph().axes);
    QVERIFY(!w->Graph().curve);
    QVERIFY(boxes_.empty());
  }

  // The harmonic mode draws its salience per note over the classic graph's note axis.
  void harmonicGraphShowsTheSalience() {
    TMain* w = Window();
    windows_->devices->cbGraph->setChecked(true);
    windows_->devices->wAnalysis->setCurrentIndex(1);
    windows_->devices->btwDevicesOk->click();
    StartRun();
    QVERIFY(w->Graph().axes);
    QCOMPARE(w->Graph().axesBins, kHarmonicNoteCount);
    QCOMPARE(w->Graph().axesSemitones, 0);
    QCOMPARE(w->Graph().graphStep, w->frameGeometry().width() / kHarmonicNoteCount);
    QVERIFY(w->st1->text().startsWith(QStringLiteral("Harmonic Analysis at 48000 Hz")));

    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 110.0 * i / 48000.0));
    }
    QVERIFY(waveIn_->DeliverSamples(tone));
    QTRY_VERIFY(w->Graph().curve);
    QCOMPARE(w->Graph().curveBins, kHarmonicNoteCount);
    for (int i = 0; i < kHarmonicNoteCount; ++i) QVERIFY(w->Graph().magnitudes[i] <= 128);

    w->SpeedButton1->click();
    QVERIFY(!w->Running());
    // The harmonic Stop silences its one channel, without the classic System Resets.
    QCOMPARE(midiOut_->Messages().back(), uint32_t{0x7BB0});
    QVERIFY(!w->Graph().curve);
    QVERIFY(boxes_.empty());
  }

  void noCurveWithoutGraphics() {
    TMain* w = Window();
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    StartRun();
    QVERIFY(!w->Graph().axes);
    QVERIFY(midiOut_->WaitForMessages(1, kPatience));
    QTRY_VERIFY(w->st2->text().startsWith(QStringLiteral("Lost Samples  = ")));
    QVERIFY(!w->Graph().curve);
    // Switched on during the run: no axes, but curves from the next block on.
    windows_->devices->cbGraph->setChecked(true);
    QTRY_VERIFY(w->Graph().curve);
    QVERIFY(!w->Graph().axes);
    windows_->devices->cbGraph->setChecked(false);
    QVERIFY(!w->Graph().curve);
    w->Stop1Click();
  }

  void failedStart_data() {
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
        waveIn_->SetOpenResult(MMSYSERR_NODRIVER);
        break;
      case Failure::kMidiOpen:
        midiOut_->FailOpens(MMSYSERR_ALLOCATED);
        break;
      case Failure::kNoMidiDevice:
        midiOut_->SetDevices({});
        // The dialog lists the back-end's devices again, as choosing it does.
        emit windows_->devices->mOutApi->activated(0);
        QCOMPARE(windows_->devices->mOutDevices->count(), 1);
        break;
    }
    for (int click = 0; click < 2; ++click) {
      w->SpeedButton1->click();
      QVERIFY(!w->Running());
      QVERIFY(!w->SpeedButton1->isChecked());
      QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
      QCOMPARE(w->st1->text(), st1);
    }
    QVERIFY(midiOut_->Messages().empty());
    QVERIFY(boxes_.empty());

    // Once the cause is gone, the next click starts.
    waveIn_->SetOpenResult(MMSYSERR_NOERROR);
    midiOut_->FailOpens(MMSYSERR_NOERROR);
    midiOut_->SetDevices({"Port A", "Port B"});
    emit windows_->devices->mOutApi->activated(0);
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(w->SpeedButton1->isChecked());
    w->SpeedButton1->click();
    QVERIFY(!w->Running());
  }

  // Start takes the settings the last Ok took; a text typed since is read, and refused, at Ok.
  void startTakesTheSettingsOfTheLastOk() {
    TMain* w = Window();
    windows_->devices->wPoly->setEditText(QStringLiteral("six"));
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QVERIFY(boxes_.empty());
    QCOMPARE(Classic(windows_->devices).Polyphony, 6);
    w->SpeedButton1->click();
    QVERIFY(!w->Running());
    windows_->devices->btwDevicesOk->click();
    QCOMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(boxes_.back().caption, QStringLiteral("Invalid Setting"));
    QCOMPARE(
        boxes_.back().text,
        QStringLiteral("The polyphony must be a whole number from 1 to 128 notes, not 'six'."));
  }

  void stopWithNothingOpenChangesNothing() {
    TMain* w = Window();
    w->Stop1Click();
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
    QVERIFY(midiOut_->Messages().empty());
  }

  void endingTheWindowDuringARun_data() {
    QTest::addColumn<bool>("fromFrame");
    QTest::newRow("closed from its frame") << true;
    QTest::newRow("Exit button") << false;
  }
  void endingTheWindowDuringARun() {
    QFETCH(bool, fromFrame);
    TMain* w = Window();
    QSignalSpy closed(w, &TMain::closed);
    {
      testing::BlockFeeder feeder(waveIn_, ToneBlock());
      StartRun();
      QVERIFY(midiOut_->WaitForMessages(1, kPatience));
      if (fromFrame) {
        w->close();
      } else {
        w->ExitBtn->click();
      }
      QVERIFY(!w->Running());
      QCOMPARE(closed.count(), 1);
      QVERIFY(!w->isVisible());
      QVERIFY(EndsWithAllNotesOff(midiOut_->Messages()));
      // The analysis thread is idle: no note follows the All Notes Off.
      const std::size_t sent = midiOut_->Messages().size();
      QTest::qWait(50);
      QCOMPARE(midiOut_->Messages().size(), sent);
      // The capture closes with the next block.
      QTRY_VERIFY(!windows_->devices->Devices().wInGetOpen());
    }
    windows_.reset();
  }

  void settingsDuringARunStopsItThenShowsTheDialog() {
    TMain* w = Window();
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    StartRun();
    w->SpeedButton2->click();
    QVERIFY(!w->Running());
    QVERIFY(EndsWithAllNotesOff(midiOut_->Messages()));
    QVERIFY(windows_->devices->isVisible());
    // The main window stays usable beside the dialog.
    StartRun();
    w->Stop1Click();
  }

  void failedAnalysisStepStopsTheRunAndTellsTheUser() {
    TMain* w = Window();
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    StartRun();
    std::thread analysis([w] { w->StopWithMessage("Bad FFT"); });
    analysis.join();
    QTRY_VERIFY(!w->Running());
    QTRY_COMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(boxes_.back().text, QStringLiteral("Bad FFT"));
    QCOMPARE(boxes_.back().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(!w->SpeedButton1->isChecked());
    QVERIFY(EndsWithAllNotesOff(midiOut_->Messages()));
  }

  void captureThatEndsByItselfEndsTheRun() {
    TMain* w = Window();
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    StartRun();
    QVERIFY(midiOut_->WaitForMessages(1, kPatience));
    QVERIFY(waveIn_->DeviceLost("End of input file."));
    QTRY_VERIFY(!w->Running());
    QVERIFY(!w->SpeedButton1->isChecked());
    QCOMPARE(w->SpeedButton1->Hint(), QStringLiteral("Start"));
    QVERIFY(EndsWithAllNotesOff(midiOut_->Messages()));
    QVERIFY(w->st1->text().contains(QStringLiteral("End of input file.")));
  }

  void activationDuringARunKeepsTheMagnitudesInPlace() {
    TMain* w = Window();
    testing::BlockFeeder feeder(waveIn_, ToneBlock());
    StartRun();
    const uint16_t* before = Classic(windows_->devices).Magnitudes;
    QVERIFY(before != nullptr);
    QVERIFY(midiOut_->WaitForMessages(1, kPatience));
    // The analysis may be using the array: it is zeroed where it is, never replaced.
    w->FormActivate();
    QCOMPARE(Classic(windows_->devices).Magnitudes, before);
    QVERIFY(midiOut_->WaitForMessages(midiOut_->Messages().size() + 1, kPatience));
    w->Stop1Click();
    QCOMPARE(Classic(windows_->devices).Magnitudes, before);
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
