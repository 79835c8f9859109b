// The main window's layout: buttons with a label beside their picture, no empty area where the
// graph would be while it is off, a window that can be resized with its content following, and
// the settings dialog's rows. With KELVANE_SCREENSHOT_DIR set it also writes the pictures the
// README shows: a harmonic run, the tuner alone, and the dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "app/demo/pluck_synth.h"
#include "tests/support/held_tone.h"
#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"
#include "ui/design_scale.h"
#include "ui/devices_dialog.h"
#include "ui/hearing_panel.h"
#include "ui/main_window.h"
#include "ui/midi_panel.h"
#include "ui/note_strip.h"
#include "ui/tuner_view.h"
#include "ui/windows_app.h"

using namespace kelvane;

class WindowLayoutTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<KelvaneWindows> windows_;
  ScriptedWaveInDriver* waveIn_ = nullptr;

  TMain* Window() { return windows_->main; }
  TwDevices* Dialog() { return windows_->devices; }

  // Written only when asked for, into the folder named.
  static void Keep(QWidget* widget, const char* name) {
    const QString folder = qEnvironmentVariable("KELVANE_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
  }

  // The harmonic analysis applied, with the graph as `graph` says.
  void Harmonic(bool graph, bool tunerOnly = false) {
    Dialog()->wAnalysis->setCurrentIndex(1);
    Dialog()->cbGraph->setChecked(graph);
    Dialog()->cbTunerOnly->setChecked(tunerOnly);
    Dialog()->btwDevicesOk->click();
  }

  static std::vector<float> Demo(double seconds) {
    std::vector<float> samples = RenderPlucks(DemoPiece(), 48000);
    samples.resize(static_cast<std::size_t>(seconds * 48000));
    return samples;
  }

 private slots:
  void init() {
    DriverCatalog catalog;
    catalog.audio.push_back({"Scripted", [this] {
                               auto d = std::make_unique<ScriptedWaveInDriver>();
                               waveIn_ = d.get();
                               return d;
                             }});
    catalog.midi.push_back({"Recording", [] {
                              return std::make_unique<RecordingMidiOutDriver>(
                                  std::vector<std::string>{"Synth"});
                            }});
    windows_ = std::make_unique<KelvaneWindows>(std::move(catalog),
                                                [](QWidget*, const MessageBoxRequest&) {});
    windows_->Start(WindowsOptions{});
    Window()->show();
  }
  void cleanup() { windows_.reset(); }

  // Each button says what it does beside its picture, whole, side by side within the window;
  // Start says Stop while a run is on.
  void theButtonsAreLabelled() {
    TMain* w = Window();
    const QList<SpeedButton*> buttons{w->SpeedButton1, w->SpeedButton2, w->SpeedButton3,
                                      w->ExitBtn};
    const QStringList labels{"Start", "Settings", "About", "Exit"};
    int right = 0;
    for (int i = 0; i < buttons.size(); ++i) {
      SpeedButton* b = buttons[i];
      QCOMPARE(b->text(), labels[i]);
      QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
      QVERIFY(b->width() >= b->sizeHint().width());
      QVERIFY(b->x() > right);
      right = b->geometry().right();
    }
    QVERIFY(right < w->width());
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    QCOMPARE(w->SpeedButton1->text(), QStringLiteral("Stop"));
    QVERIFY(w->SpeedButton1->width() >= w->SpeedButton1->sizeHint().width());
    QVERIFY(w->SpeedButton2->x() > w->SpeedButton1->geometry().right());
    w->Stop1Click();
    QCOMPARE(w->SpeedButton1->text(), QStringLiteral("Start"));
  }

  // Without the graph the window ends with its content: the MIDI strip right under the status
  // texts, or under the harmonic panel while it shows, and the status bar right under the strip;
  // with the graph the designed area is back under the content.
  void noEmptyAreaWithoutTheGraph() {
    TMain* w = Window();
    auto gap = [w] {
      const QWidget* lowest = w->Hearing()->isVisible() ? static_cast<QWidget*>(w->Hearing())
                                                        : static_cast<QWidget*>(w->st2);
      const QRect strip = w->Midi()->geometry();
      if (strip.top() <= lowest->geometry().bottom() ||
          strip.top() - lowest->geometry().bottom() > Designed(12)) {
        return -1;
      }
      return w->StatusBar->geometry().top() - strip.bottom();
    };
    QVERIFY(gap() > 0);
    QVERIFY(gap() <= Designed(12));
    QCOMPARE(w->StatusBar->geometry().bottom(), w->height() - 1);

    Harmonic(false);
    w->SpeedButton1->click();
    QVERIFY(w->Hearing()->isVisible());
    QVERIFY(gap() > 0);
    QVERIFY(gap() <= Designed(12));
    const int compact = w->height();
    w->Stop1Click();

    Dialog()->cbGraph->setChecked(true);
    // The graph's area, whose upper axis lies 208 pixels above the frame's bottom, is under
    // the panel and the strip again.
    QVERIFY(w->Hearing()->geometry().bottom() < w->frameGeometry().height() - 208);
    QVERIFY(w->Midi()->geometry().bottom() < w->frameGeometry().height() - 208);
    QVERIFY(w->height() > compact);
    Dialog()->cbGraph->setChecked(false);
    QCOMPARE(w->height(), compact);
  }

  // Dragged larger, the window keeps its content in place and the panel, the status bar and
  // the graph follow its width.
  void theWindowCanBeResized() {
    TMain* w = Window();
    Harmonic(true);
    w->SpeedButton1->click();
    QVERIFY(w->Running());
    w->resize(w->width() + 300, w->height() + 100);
    QCOMPARE(w->StatusBar->width(), w->width());
    QCOMPARE(w->Hearing()->geometry().right(), w->width() - 1 - Designed(4));
    QCOMPARE(w->Graph().graphStep, w->frameGeometry().width() / kHarmonicNoteCount);
    QVERIFY(w->minimumWidth() > w->ExitBtn->geometry().right());
    w->Stop1Click();
  }

  void screenshots() {
    if (qEnvironmentVariable("KELVANE_SCREENSHOT_DIR").isEmpty()) QSKIP("no folder asked for");
    TMain* w = Window();
    // A take being recorded, into a folder of the test's own.
    QTemporaryDir takes;
    QVERIFY(takes.isValid());
    Dialog()->wRecordFolder->setText(takes.path());
    Harmonic(true);
    w->SpeedButton1->click();
    w->Midi()->RecordButton->click();
    QVERIFY(w->Midi()->Recording());
    // Into the first strummed chord of the demo, while it still rings, paced as a sound card's
    // 256-frame periods, so that the delay shown is the one a player meets.
    const std::vector<float> demo = Demo(0.5);
    for (std::size_t at = 0; at < demo.size(); at += 256) {
      const std::size_t end = std::min(demo.size(), at + 256);
      QVERIFY(waveIn_->DeliverSamples(std::vector<float>(demo.begin() + static_cast<long>(at),
                                                         demo.begin() + static_cast<long>(end))));
      QTest::qWait(5);
    }
    QTRY_VERIFY(w->Hearing()->Strip()->Notes().count >= 1);
    QTRY_VERIFY(w->Graph().curve);
    QTRY_VERIFY(w->Midi()->Monitor->text().count(u'\n') >= 3);
    Keep(w, "kelvane-harmonic.png");
    w->Stop1Click();
    Dialog()->wRecordFolder->clear();

    Harmonic(false, true);
    w->SpeedButton1->click();
    QVERIFY(
        waveIn_->DeliverSamples(testing::HeldTone(110.0 * std::pow(2.0, -7.0 / 1200), 2.0, 0.2)));
    QTRY_COMPARE(w->Hearing()->Tuning()->Text(), QStringLiteral("A2 -7"));
    Keep(w, "kelvane-tuner.png");
    w->Stop1Click();

    Dialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Dialog()));
    Keep(Dialog(), "kelvane-settings.png");
  }
};

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
