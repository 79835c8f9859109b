// The window keeps its settings between runs: what an Ok took comes back at the next start,
// each Ok keeps only what it changed and exit only what an Ok could not keep, so two windows
// and a hand edit keep each other's changes; Reset gives the first values, a kept device that
// is gone leaves the default with one status line, and a damaged file is named and left as it
// is.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "devices/midi/midi_file_out.h"
#include "tests/ui/scripted_windows.h"
#include "ui/devices_dialog.h"
#include "ui/main_window.h"
#include "ui/status_text.h"

using namespace kelvane;

class KeptSettingsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<QTemporaryDir> takes_;  // the folder a take goes to
  std::unique_ptr<ScriptedWindows> app_;

  std::string KeptPath() const { return (folder_->path() + "/kelvane.ini").toStdString(); }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The windows as the program makes them, with scripted devices.
  // With the MIDI devices `midi` makes, when given.
  static std::unique_ptr<ScriptedWindows> Make(
      const WindowsOptions& options,
      std::function<std::unique_ptr<MidiOutDriver>()> midi = nullptr) {
    ScriptedBackEnds backEnds;
    backEnds.inputs = 3;
    backEnds.midiPorts = {"Port A", "Port B", "Port C"};
    backEnds.midiDriver = std::move(midi);
    auto app = std::make_unique<ScriptedWindows>(options.settings, backEnds);
    app->Start(options);
    return app;
  }
  void Start(const WindowsOptions& options,
             std::function<std::unique_ptr<MidiOutDriver>()> midi = nullptr) {
    app_.reset();
    app_ = Make(options, std::move(midi));
  }
  // The options the program starts the windows with from the kept file.
  WindowsOptions FromFile(const std::string& path) const {
    const LoadedSettings loaded = LoadSettings(path);
    WindowsOptions options;
    options.settings = loaded.kept.settings;
    options.kept = loaded.kept;
    options.keptPath = path;
    options.keptProblem = loaded.problem.value_or("");
    return options;
  }
  // A start from the kept file, as the program reads it.
  void StartFromFile() { Start(FromFile(KeptPath())); }
  // The program's exit: what an Ok could not keep is kept now, then the windows go.
  std::optional<std::string> Exit() {
    auto problem = app_->Windows().KeepUnsaved();
    app_.reset();
    return problem;
  }
  TwDevices* Dialog() { return app_->Dialog(); }
  QString Status() { return WholeStatusText(app_->Main()->st1); }

  struct Shown {
    QString analysis, rate, buffer, poly, octave, semitones, channel, gate, input, midi;
    int bits;
    bool graph;
    QString reference;
    bool tunerOnly;
    QString transpose, velocity;
    bool bend;
    QString recordFolder;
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
        d->wVelocity->currentText(),   d->cbBend->isChecked(),       d->wRecordFolder->text()};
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
    // A folder that is there: Ok refuses one that is not.
    d->wRecordFolder->setText(takes_->path());
    d->wBitsButtons->button(1)->setChecked(true);
    d->cbGraph->setChecked(true);
    d->wInDevices->setCurrentIndex(2);
    d->mOutDevices->setCurrentIndex(2);
  }

 private slots:
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    takes_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid() && takes_->isValid());
  }
  void cleanup() {
    app_.reset();
    folder_.reset();
    takes_.reset();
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
    QVERIFY2(app_->boxes.empty(),
             qPrintable(app_->boxes.empty() ? QString() : app_->boxes.back().text));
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
    QCOMPARE(back.recordFolder, changed.recordFolder);
    QCOMPARE(taken.recordFolder, takes_->path().toStdString());
    QVERIFY(Dialog()->Devices().CurrentSettings() == taken);
    QCOMPARE(Controls().midi, QStringLiteral("Port C"));
    QCOMPARE(Controls().input, QStringLiteral("Scripted input 2"));
    QVERIFY2(!Status().contains(QStringLiteral("kept")), qPrintable(Status()));
  }

  void exitKeepsWhatTheStartHad() {
    const std::string byHand = "[settings]\npolyphony=2\n";
    std::ofstream(KeptPath()) << byHand;
    WindowsOptions options = FromFile(KeptPath());
    options.settings.polyphony = 4;
    Start(options);
    QVERIFY(!Exit());
    // The command line's settings were for one run; the kept ones are kept, as they were.
    QCOMPARE(ReadAll(KeptPath()), byHand);
  }

  // Two windows and a hand edit, all on one file: each Ok keeps only what it changed, and an
  // exit keeps nothing that an Ok kept before, so no one's older values come back.
  void twoWindowsAndAHandEditKeepEachOthersChanges() {
    KeptSettings first;
    first.settings.polyphony = 6;
    QVERIFY(!SaveSettings(KeptPath(), first));
    auto a = Make(FromFile(KeptPath()));
    auto b = Make(FromFile(KeptPath()));
    b->Dialog()->wPoly->setEditText(QStringLiteral("3"));
    b->Dialog()->btwDevicesOk->click();
    // By hand, in an editor.
    std::string text = ReadAll(KeptPath());
    const std::size_t gate = text.find("gate=-70");
    QVERIFY2(gate != std::string::npos, text.c_str());
    text.replace(gate, 8, "gate=-45.5");
    std::ofstream(KeptPath()) << text;
    a->Dialog()->wOctave->setEditText(QStringLiteral("1"));
    a->Dialog()->btwDevicesOk->click();
    QVERIFY2(a->boxes.empty() && b->boxes.empty(), qPrintable(a->LastBoxText() + b->LastBoxText()));
    for (auto* app : {&a, &b}) {
      QVERIFY(!(*app)->Windows().KeepUnsaved());
      app->reset();
    }
    const LoadedSettings loaded = LoadSettings(KeptPath());
    QVERIFY(!loaded.problem);
    QCOMPARE(loaded.kept.settings.polyphony, 3);
    QCOMPARE(loaded.kept.settings.octaveShift, 1);
    QCOMPARE(loaded.kept.settings.gate.value, -45.5);
  }

  // A file that cannot be written is said in the status line at Ok and, once the window is
  // gone, in the line the program prints at exit.
  void anUnwritableFileIsSaidAtOkAndAtExit() {
    const std::string blocker = (folder_->path() + "/not-a-folder").toStdString();
    std::ofstream(blocker) << "";
    WindowsOptions options;
    options.keptPath = blocker + "/kelvane.ini";
    Start(options);
    Dialog()->wPoly->setEditText(QStringLiteral("3"));
    Dialog()->btwDevicesOk->click();
    QVERIFY2(Status().contains(QStringLiteral("could not be saved")), qPrintable(Status()));
    const std::optional<std::string> atExit = Exit();
    QVERIFY(atExit.has_value());
    QVERIFY2(atExit->rfind(options.keptPath + ": ", 0) == 0, atExit->c_str());
    QVERIFY(atExit->find('\n') == std::string::npos);
  }

  void withoutAFileNothingIsKept() {
    WindowsOptions options;
    Start(options);
    ChangeEveryControl();
    Dialog()->btwDevicesOk->click();
    QVERIFY(!Exit());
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
    KeptSettings before;
    before.midiOutput = "Port C";
    QVERIFY(!SaveSettings(KeptPath(), before));
    WindowsOptions options = FromFile(KeptPath());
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
    QVERIFY(!Exit());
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
