// The window keeps its settings between runs: what an Ok took comes back at the next start,
// exit keeps them too, Reset gives the first values, a kept device that is gone leaves the
// default with one status line, and a damaged file is named and left as it is.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "devices/midi/midi_file_out.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"
#include "ui/devices_dialog.h"
#include "ui/main_window.h"
#include "ui/status_text.h"
#include "ui/windows_app.h"

using namespace kelvane;

class KeptSettingsTest : public QObject {
  Q_OBJECT

 private:
  std::vector<MessageBoxRequest> boxes_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<KelvaneWindows> windows_;

  // Every message box the windows show, kept instead of waiting for a click.
  MessageBoxSink Boxes() {
    return [this](QWidget*, const MessageBoxRequest& r) { boxes_.push_back(r); };
  }

  std::string KeptPath() const { return (folder_->path() + "/kelvane.ini").toStdString(); }

  // A start of the window as the program makes it, with scripted devices, or with the MIDI
  // devices `midi` makes.
  void Start(const WindowsOptions& options,
             std::function<std::unique_ptr<MidiOutDriver>()> midi = nullptr) {
    windows_.reset();
    DriverCatalog catalog;
    catalog.audio.push_back({"Scripted", [] {
                               auto d = std::make_unique<ScriptedWaveInDriver>();
                               d->SetNumDevs(3);
                               return d;
                             }});
    catalog.midi.push_back({"Recording", midi ? midi : [] {
                              return std::unique_ptr<MidiOutDriver>(
                                  std::make_unique<RecordingMidiOutDriver>(
                                      std::vector<std::string>{"Port A", "Port B", "Port C"}));
                            }});
    catalog.startSettings = options.settings;
    windows_ = std::make_unique<KelvaneWindows>(std::move(catalog), Boxes());
    windows_->Start(options);
  }
  // A start from the kept file, as the program reads it.
  void StartFromFile() {
    const LoadedSettings loaded = LoadSettings(KeptPath());
    WindowsOptions options;
    options.settings = loaded.kept.settings;
    options.kept = loaded.kept;
    options.keptPath = KeptPath();
    options.keptProblem = loaded.problem.value_or("");
    Start(options);
  }
  TwDevices* Dialog() { return windows_->devices; }
  QString Status() { return WholeStatusText(windows_->main->st1); }

  struct Shown {
    QString analysis, rate, buffer, poly, octave, semitones, channel, gate, input, midi;
    int bits;
    bool graph;
    QString reference;
    bool tunerOnly;
    QString transpose, velocity;
    bool bend;
    bool operator==(const Shown&) const = default;
  };
  Shown Controls() {
    TwDevices* d = Dialog();
    return {
        d->wAnalysis->currentText(),   d->wFreq->currentText(),      d->wBufSize->currentText(),
        d->wPoly->currentText(),       d->wOctave->currentText(),    d->wSemitones->currentText(),
        d->wChannel->currentText(),    d->wGate->currentText(),      d->wInDevices->currentText(),
        d->mOutDevices->currentText(), d->wBitsButtons->checkedId(), d->cbGraph->isChecked(),
        d->wReference->currentText(),  d->cbTunerOnly->isChecked(),  d->wTranspose->currentText(),
        d->wVelocity->currentText(),   d->cbBend->isChecked()};
  }
  void ChangeEveryControl() {
    TwDevices* d = Dialog();
    d->wAnalysis->setCurrentIndex(0);
    d->wFreq->setEditText(QStringLiteral("22050"));
    d->wBufSize->setEditText(QStringLiteral("4096"));
    d->wPoly->setEditText(QStringLiteral("3"));
    d->wOctave->setEditText(QStringLiteral("1"));
    d->wSemitones->setEditText(QStringLiteral("2"));
    d->wChannel->setEditText(QStringLiteral("MPE"));
    d->wGate->setEditText(QStringLiteral("-70"));
    d->wReference->setEditText(QStringLiteral("432"));
    d->cbTunerOnly->setChecked(true);
    d->wTranspose->setEditText(QStringLiteral("2"));
    d->wVelocity->setEditText(QStringLiteral("hard"));
    d->cbBend->setChecked(true);
    d->wBitsButtons->button(1)->setChecked(true);
    d->cbGraph->setChecked(true);
    d->wInDevices->setCurrentIndex(2);
    d->mOutDevices->setCurrentIndex(2);
  }

 private slots:
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    boxes_.clear();
  }
  void cleanup() {
    windows_.reset();
    folder_.reset();
  }

  void theFirstStartIsHarmonic() {
    StartFromFile();
    QCOMPARE(Dialog()->wAnalysis->currentText(), QStringLiteral("Harmonic"));
    QVERIFY(Dialog()->Devices().CurrentSettings().Harmonic());
    QVERIFY(!Dialog()->wFreq->isEnabled());
  }

  void whatOkTookComesBackAtTheNextStart() {
    StartFromFile();
    ChangeEveryControl();
    const Shown changed = Controls();
    Dialog()->btwDevicesOk->click();
    QVERIFY2(boxes_.empty(), qPrintable(boxes_.empty() ? QString() : boxes_.back().text));
    const Settings taken = Dialog()->Devices().CurrentSettings();
    QCOMPARE(taken.analysis, AnalysisKind::kClassic);
    QCOMPARE(taken.sampleRateHz, 22050);

    // Changed but never taken: not kept.
    Dialog()->wPoly->setEditText(QStringLiteral("5"));
    StartFromFile();
    const Shown back = Controls();
    QCOMPARE(back.analysis, changed.analysis);
    QCOMPARE(back.rate, changed.rate);
    QCOMPARE(back.buffer, changed.buffer);
    QCOMPARE(back.poly, changed.poly);
    QCOMPARE(back.octave, changed.octave);
    QCOMPARE(back.semitones, changed.semitones);
    QCOMPARE(back.bits, changed.bits);
    QCOMPARE(back.graph, changed.graph);
    QVERIFY(Dialog()->Devices().CurrentSettings() == taken);
    QCOMPARE(Controls().midi, QStringLiteral("Port C"));
    QCOMPARE(Controls().input, QStringLiteral("Scripted input 2"));
    QVERIFY2(!Status().contains(QStringLiteral("kept")), qPrintable(Status()));
  }

  void exitKeepsWhatTheStartHad() {
    WindowsOptions options;
    options.settings.polyphony = 4;
    options.kept.settings.polyphony = 2;
    options.keptPath = KeptPath();
    Start(options);
    windows_.reset();
    // The command line's settings were for one run; the kept ones are kept.
    const LoadedSettings loaded = LoadSettings(KeptPath());
    QVERIFY(!loaded.problem);
    QCOMPARE(loaded.kept.settings.polyphony, 2);
  }

  void withoutAFileNothingIsKept() {
    WindowsOptions options;
    Start(options);
    ChangeEveryControl();
    Dialog()->btwDevicesOk->click();
    windows_.reset();
    QVERIFY(QDir(folder_->path()).isEmpty());
  }

  void resetGivesTheFirstValues() {
    StartFromFile();
    const Shown first = Controls();
    ChangeEveryControl();
    QVERIFY(!(Controls() == first));
    const Settings before = Dialog()->Devices().CurrentSettings();
    Dialog()->btwDevicesReset->click();
    QCOMPARE(Controls(), first);
    // Nothing is applied before Ok.
    QVERIFY(Dialog()->Devices().CurrentSettings() == before);
  }

  void aGoneDeviceLeavesTheDefaultWithOneStatusLine_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("midi");
    QTest::addColumn<QString>("shownInput");
    QTest::addColumn<QString>("shownMidi");
    QTest::addColumn<QString>("status");
    QTest::newRow("input gone") << "USB Audio"
                                << "Port A"
                                << "Default input"
                                << "Port A"
                                << "The kept audio input 'USB Audio' is gone; the default "
                                   "input is used.";
    QTest::newRow("output gone") << "Scripted input 1"
                                 << "Synth Z"
                                 << "Scripted input 1"
                                 << "Port B"
                                 << "The kept MIDI output 'Synth Z' is gone; the usual output "
                                    "is used.";
    QTest::newRow("both there") << "Scripted input 2"
                                << "Port C"
                                << "Scripted input 2"
                                << "Port C"
                                << "";
  }
  void aGoneDeviceLeavesTheDefaultWithOneStatusLine() {
    QFETCH(QString, input);
    QFETCH(QString, midi);
    WindowsOptions options;
    options.kept.audioInput = input.toStdString();
    options.kept.midiOutput = midi.toStdString();
    Start(options);
    QTEST(Controls().input, "shownInput");
    QTEST(Controls().midi, "shownMidi");
    QFETCH(QString, status);
    if (status.isEmpty()) {
      QVERIFY2(!Status().contains(QStringLiteral("kept")), qPrintable(Status()));
    } else {
      QCOMPARE(Status(), status);
    }
  }

  // What stands in a MIDI list for no device ("None") or for a file named on the command line
  // is never kept as a device: the one kept before stays.
  void placeholdersAreNeverKept_data() {
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("kept");
    QTest::newRow("no MIDI device, Reset") << false << true << "";
    QTest::newRow("no MIDI device") << false << false << "Port C";
    QTest::newRow("a MIDI file") << true << false << "Port C";
  }
  void placeholdersAreNeverKept() {
    QFETCH(bool, toFile);
    QFETCH(bool, reset);
    QFETCH(QString, kept);
    WindowsOptions options;
    options.keptPath = KeptPath();
    options.kept.midiOutput = "Port C";
    const std::string file = folder_->path().toStdString() + "/take.mid";
    Start(options, [toFile, file]() -> std::unique_ptr<MidiOutDriver> {
      if (toFile) return std::make_unique<MidiFileOutDriver>(file);
      return std::make_unique<RecordingMidiOutDriver>(std::vector<std::string>{});
    });
    if (reset) Dialog()->btwDevicesReset->click();
    Dialog()->btwDevicesOk->click();
    const LoadedSettings loaded = LoadSettings(KeptPath());
    QVERIFY(!loaded.problem);
    QCOMPARE(QString::fromStdString(loaded.kept.midiOutput), kept);
  }

  void aDeviceOnTheCommandLineWinsOverTheKeptOne() {
    WindowsOptions options;
    options.midiEntry = "Port A";
    options.kept.midiOutput = "Port C";
    Start(options);
    QCOMPARE(Controls().midi, QStringLiteral("Port B"));
    QVERIFY2(!Status().contains(QStringLiteral("kept")), qPrintable(Status()));
  }

  void aDamagedFileIsNamedAndLeftAsItIs() {
    const std::string damaged = "[settings]\nanalysis=classic\ngate=loud\n";
    std::ofstream(KeptPath()) << damaged;
    StartFromFile();
    QVERIFY2(Status().contains(QStringLiteral("settings/gate")), qPrintable(Status()));
    QVERIFY(!Status().contains(QLatin1Char('\n')));
    QCOMPARE(Dialog()->wAnalysis->currentText(), QStringLiteral("Harmonic"));
    windows_.reset();
    std::ifstream in(KeptPath());
    QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    // An Ok replaces it with what it took.
    StartFromFile();
    Dialog()->btwDevicesOk->click();
    QVERIFY(!LoadSettings(KeptPath()).problem);
  }
};

QTEST_MAIN(KeptSettingsTest)
#include "kept_settings_test.moc"
