// The main window's MIDI strip during a run: Panic silences all 16 channels while the run goes
// on, the monitor shows what was sent and the light goes on with it, and Record writes each take
// to a MIDI file of its own in the chosen folder, never over a file, with no hanging note, also
// when the run's end ends the take. The dialog refuses a folder that cannot take the files.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/classic/tracker.h"
#include "session/take_recorder.h"
#include "tests/support/held_tone.h"
#include "tests/support/midi_file_notes.h"
#include "tests/ui/scripted_windows.h"
#include "ui/devices_dialog.h"
#include "ui/main_window.h"
#include "ui/midi_panel.h"

using namespace kelvane;

namespace {

bool IsNoteOn(uint32_t message) {
  return (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) > 0;
}

}  // namespace

class MidiPanelTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<ScriptedWindows> app_;

  TMain* Window() { return app_->Main(); }
  MidiPanel* Panel() { return app_->Main()->Midi(); }
  std::string Folder() const { return folder_->path().toStdString(); }

  // A harmonic run whose takes go into the test's folder.
  void StartRun() {
    Settings settings;
    settings.recordFolder = Folder();
    app_ = std::make_unique<ScriptedWindows>(settings);
    app_->Start();
    Window()->show();
    Window()->SpeedButton1->click();
    QVERIFY(Window()->Running());
  }

  // Plays a held note (A3 unless said) and waits until a Note On went out.
  void PlayANote(double hz = 220.0) {
    const std::size_t before = app_->MidiOut()->Messages().size();
    QVERIFY(app_->WaveIn()->DeliverSamples(testing::HeldTone(hz, 1.0, 0.25)));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          const std::vector<uint32_t> sent = app_->MidiOut()->Messages();
          for (std::size_t i = before; i < sent.size(); ++i) {
            if (IsNoteOn(sent[i])) return true;
          }
          return false;
        }(),
        20000);
  }

  std::vector<std::string> Takes() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The take's notes, checked to be a valid file that ends every note it starts.
  static std::vector<testing::FileNote> TakeNotes(const QString& result) {
    const QString prefix = QStringLiteral("Take kept: ");
    if (!result.startsWith(prefix)) {
      qWarning("%s", qPrintable(result));
      return {};
    }
    std::vector<testing::FileNote> events;
    std::string error;
    if (!testing::ReadNoteEvents(result.mid(prefix.size()).toStdString(), &events, &error)) {
      qWarning("%s", error.c_str());
      return {};
    }
    // A note hangs when its last event is a Note On.
    bool held[16][128] = {};
    for (const testing::FileNote& e : events) held[e.channel][e.note] = e.on;
    for (const auto& channel : held) {
      for (bool on : channel) {
        if (on) {
          qWarning("a note hangs in the take");
          return {};
        }
      }
    }
    return events;
  }

 private slots:
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
  }
  void cleanup() {
    app_.reset();
    folder_.reset();
  }

  // Panic and Record work only while a run sends.
  void theButtonsWaitForARun() {
    app_ = std::make_unique<ScriptedWindows>(Settings{});
    app_->Start();
    Window()->show();
    QVERIFY(!Panel()->PanicButton->isEnabled());
    QVERIFY(!Panel()->RecordButton->isEnabled());
    Window()->SpeedButton1->click();
    QVERIFY(Panel()->PanicButton->isEnabled());
    QVERIFY(Panel()->RecordButton->isEnabled());
    Window()->Stop1Click();
    QVERIFY(!Panel()->PanicButton->isEnabled());
  }

  // Panic: the all-notes-off set on each of the 16 channels, after the note that sounds, while
  // the run goes on; the monitor shows the last of it, readable, and the light is on.
  void panicSilencesEveryChannelWhileTheRunGoesOn() {
    StartRun();
    PlayANote();
    const std::size_t before = app_->MidiOut()->Messages().size();
    Panel()->PanicButton->click();
    QVERIFY(app_->MidiOut()->WaitForMessages(before + 48, std::chrono::seconds(20)));
    const std::vector<uint32_t> sent = app_->MidiOut()->Messages();
    std::vector<uint32_t> panic;
    for (std::size_t i = before; i < sent.size(); ++i) {
      // The run may send more of its note meanwhile; the panic set comes in its order.
      if ((sent[i] & 0xF0) == 0xB0 || (sent[i] & 0xF0) == 0xE0) panic.push_back(sent[i]);
    }
    QVERIFY(panic.size() >= 48);
    panic.resize(48);
    for (uint8_t channel = 0; channel < 16; ++channel) {
      QCOMPARE(panic[3 * channel], PackShortMsg(0xB0 | channel, 123, 0));
      QCOMPARE(panic[3 * channel + 1], PackShortMsg(0xB0 | channel, 120, 0));
      QCOMPARE(panic[3 * channel + 2], PackShortMsg(0xE0 | channel, 0, 0x40));
    }
    QVERIFY(Window()->Running());

    QTRY_VERIFY(Panel()->Monitor->text().contains(QStringLiteral("Pitch Bend ch 16 0")));
    QVERIFY(Panel()->Monitor->text().contains(QStringLiteral("All Sound Off ch 16")));
    QVERIFY(Panel()->Monitor->text().split(u'\n').size() <= MidiPanel::kLines);

    // The light, looked at by hand: on while messages went out since the last look, off after.
    Panel()->findChild<QTimer*>()->stop();
    Panel()->Look();
    Panel()->PanicButton->click();
    QVERIFY(app_->MidiOut()->WaitForMessages(before + 96, std::chrono::seconds(20)));
    Panel()->Look();
    QVERIFY(Panel()->LightOn());
    // A run that goes on sends its held note's bends and off in time: look until it is quiet.
    QTRY_VERIFY_WITH_TIMEOUT((Panel()->Look(), !Panel()->LightOn()), 20000);

    // The run still plays: a new note (the A3 it holds is silenced, not ended, for the run).
    PlayANote(329.63);
    QVERIFY(Window()->Running());
  }

  // A take holds the notes played during it, ends with no hanging note, never replaces a file
  // that has its name, and the run goes on; a second take is a file of its own.
  void aTakeIsAMidiFileOfItsOwn() {
    StartRun();
    // The player's files under every name a take begun in the next seconds could have.
    std::vector<std::string> players;
    for (std::time_t t = std::time(nullptr), end = t + 10; t <= end; ++t) {
      std::tm local{};
      localtime_r(&t, &local);
      players.push_back(TakeFileName(local, 1));
      std::ofstream(std::filesystem::path(Folder()) / players.back()) << "the player's";
    }
    Panel()->RecordButton->click();
    QVERIFY(Panel()->Recording());
    QVERIFY(Panel()->RecordButton->isChecked());
    PlayANote();
    Panel()->RecordButton->click();
    QVERIFY(!Panel()->Recording());
    QVERIFY(!Panel()->RecordButton->isChecked());
    QVERIFY(Window()->Running());
    const QString first = Panel()->TakeResult();
    const std::vector<testing::FileNote> notes = TakeNotes(first);
    QVERIFY2(!notes.empty(), qPrintable(first));
    QVERIFY(std::any_of(notes.begin(), notes.end(),
                        [](const testing::FileNote& n) { return n.on && n.note == 57; }));
    for (const std::string& name : players) {
      std::ifstream in(std::filesystem::path(Folder()) / name);
      std::string text;
      std::getline(in, text);
      QCOMPARE(text, std::string("the player's"));
    }

    // Again, right away: another file.
    Panel()->RecordButton->click();
    QVERIFY(Panel()->Recording());
    Panel()->RecordButton->click();
    QVERIFY(Panel()->TakeResult() != first);
    QVERIFY(Panel()->TakeResult().startsWith(QStringLiteral("Take kept: ")));
    QCOMPARE(Takes().size(), players.size() + 2);
    QVERIFY(Window()->Running());
  }

  // Stop ends the take too, after the run's last messages: every note in it ends.
  void theRunsEndEndsTheTake() {
    StartRun();
    Panel()->RecordButton->click();
    QVERIFY(Panel()->Recording());
    PlayANote();
    Window()->Stop1Click();
    QVERIFY(!Panel()->Recording());
    const std::vector<testing::FileNote> notes = TakeNotes(Panel()->TakeResult());
    QVERIFY2(!notes.empty(), qPrintable(Panel()->TakeResult()));
  }

  // A folder gone since it was chosen: one line, no take, the run goes on.
  void aTakeWithNowhereToGoIsRefusedInOneLine() {
    StartRun();
    QVERIFY(folder_->remove());
    Panel()->RecordButton->click();
    QVERIFY(!Panel()->Recording());
    QVERIFY(!Panel()->RecordButton->isChecked());
    QVERIFY(Panel()->TakeResult().startsWith(QStringLiteral("No take: the record folder ")));
    QVERIFY(!Panel()->TakeResult().contains(u'\n'));
    QVERIFY(Window()->Running());
  }

  // The dialog refuses a folder that is no absolute path, or is not there, as it refuses other
  // settings; an empty one is the default.
  void theDialogRefusesABadFolder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("relative") << "takes"
                              << "The record folder must be an absolute path, not 'takes'.";
    QTest::newRow("missing") << "/nonexistent/kelvane-takes"
                             << "The record folder /nonexistent/kelvane-takes cannot be "
                                "reached: No such file or directory.";
  }
  void theDialogRefusesABadFolder() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    app_ = std::make_unique<ScriptedWindows>(Settings{});
    app_->Start();
    TwDevices* d = app_->Dialog();
    d->show();
    d->wRecordFolder->setText(text);
    d->btwDevicesOk->click();
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(app_->boxes.back().caption, QStringLiteral("Invalid Setting"));
    QCOMPARE(app_->boxes.back().text, message);
    QVERIFY(d->isVisible());
    d->wRecordFolder->clear();
    d->btwDevicesOk->click();
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(d->Devices().CurrentSettings().recordFolder, std::string());
  }
};

QTEST_MAIN(MidiPanelTest)
#include "midi_panel_test.moc"
