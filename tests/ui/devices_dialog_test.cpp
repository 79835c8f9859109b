// The settings dialog: its first values, the handlers of its lists, Ok, and the choice of
// back-ends, with scripted drivers and message boxes caught instead of shown.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWindowStateChangeEvent>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/params.h"
#include "analysis/classic/tracker.h"
#include "analysis/harmonic/channel_voicing.h"
#include "tests/support/block_feeder.h"
#include "tests/support/classic_settings.h"
#include "tests/ui/scripted_windows.h"
#include "ui/devices_dialog.h"
#include "ui/main_window.h"

using namespace kelvane;

namespace {

// Gives the listed texts in order, so one comparison covers content, order and count. Text typed
// into an editable box is not part of it until a handler appends it.
QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// The classic analyser the settings applied last made.
const ClassicAnalyser& Classic(TwDevices* devices) {
  // The pointer is not checked, so the classic analysis must have been applied. Ask again after an
  // Ok rather than keep the reference, as applying settings can make another analyser.
  return *devices->Devices().Applier().Classic().Analyser();
}

// Counts how often a window goes into and out of the minimised state. It compares the old state
// carried by the event with the state the window has now, so a change between other states, such
// as normal to maximised, adds to neither count.
class StateWatcher : public QObject {
 public:
  int minimised = 0;
  int restored = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      auto* w = static_cast<QWidget*>(watched);
      const bool wasMin =
          static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
      if (!wasMin && (w->windowState() & Qt::WindowMinimized)) ++minimised;
      if (wasMin && !(w->windowState() & Qt::WindowMinimized)) ++restored;
    }
    // False passes the event on, so watching does not change how the window behaves.
    return false;
  }
};

}  // namespace

// Qt Test calls init before and cleanup after every test function and every data row, so each
// starts with new windows and no list, setting or caught box carries over. Tests that need other
// ports or settings call Make again, which replaces the windows init made. Some tests call the
// dialog's handlers directly; others go through real focus, key and click events to show that the
// handlers are connected.
class DevicesDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScriptedWindows> app_;

  TwDevices* Dialog() { return app_->Dialog(); }

  // The classic analysis, as --analysis classic starts the program, unless `start` says else.
  void Make(std::vector<std::string> midiNames = {"Port A", "Port B", "Port C"},
            const Settings& start = ClassicSettings()) {
    // The old windows are gone before the new ones are built, so two sets never exist side by
    // side.
    app_.reset();
    ScriptedBackEnds backEnds;
    // Adds the second audio back-end, listed as \"Other\", which newAudioBackendTakesEffectOnOk
    // switches to.
    backEnds.other = true;
    backEnds.midiPorts = std::move(midiNames);
    app_ = std::make_unique<ScriptedWindows>(start, backEnds);
    app_->Start();
  }

  QString LastBoxText() const { return app_->LastBoxText(); }

 private slots:
  void init() { Make(); }
  void cleanup() { app_.reset(); }

  // Looks at the dialog before it has been shown, so these are the values it is created with and
  // not the work of an activation handler.
  void firstValues() {
    TwDevices* d = Dialog();
    QCOMPARE(d->windowTitle(), QStringLiteral("Wave Devices"));
    QVERIFY(!d->isVisible());
    QCOMPARE(d->wFreq->currentText(), QStringLiteral("42050"));
    QCOMPARE(d->wBufSize->currentText(), QStringLiteral("2048"));
    QCOMPARE(d->wPoly->currentText(), QStringLiteral("6"));
    QCOMPARE(d->wOctave->currentText(), QStringLiteral("0"));
    QCOMPARE(d->wSemitones->currentText(), QStringLiteral("0"));
    // The button ids are positions, not bit counts: 0 is 8 bits and 1 is 16 bits.
    QCOMPARE(d->wBitsButtons->checkedId(), 0);
    QCOMPARE(d->wBitsButtons->button(0)->text(), QStringLiteral("8 bits"));
    QCOMPARE(d->wBitsButtons->button(1)->text(), QStringLiteral("16 bits"));
    QVERIFY(!d->cbGraph->isChecked());
    QCOMPARE(d->cbGraph->text(), QStringLiteral("Graphics"));
    QCOMPARE(d->btwDevicesOk->text(), QStringLiteral("Ok"));
    QVERIFY(d->btwDevicesOk->isDefault());
    QCOMPARE(d->StaticText1->text(), QStringLiteral("Octave Shift"));
    QCOMPARE(d->StaticText2->text(), QStringLiteral("Semitones"));
    QCOMPARE(Items(d->wFreq), (QStringList{"22050", "42050", "44100", "45000"}));
    QCOMPARE(Items(d->wBufSize), (QStringList{"512", "1024", "2048", "4096", "8192"}));
    QCOMPARE(Items(d->wPoly), (QStringList{"1", "2", "3", "4", "5", "6"}));
    QCOMPARE(Items(d->wOctave),
             (QStringList{"0", "1", "2", "-1 (not recommended)", "-2 (not recommended)"}));
    QCOMPARE(Items(d->wSemitones), (QStringList{"0", "1", "2", "3"}));
    QCOMPARE(Items(d->mOutDevices), (QStringList{"Port A", "Port B", "Port C"}));
    // With several ports the second is preselected; midiListAtCreation covers the shorter lists.
    QCOMPARE(d->mOutDevices->currentIndex(), 1);
    QCOMPARE(d->wInDevices->itemText(0), QStringLiteral("Default input"));
    QCOMPARE(Items(d->wAudioApi), (QStringList{"Scripted", "Other"}));
    QCOMPARE(d->wAudioApi->currentIndex(), 0);
    // Typed texts are taken as they are.
    for (QComboBox* box : {d->wFreq, d->wBufSize, d->wPoly, d->wOctave, d->wSemitones}) {
      QVERIFY(box->isEditable());
      // Qt gives an editable combo box a completer by default, which could extend a typed 44 to
      // the listed 44100.
      QVERIFY(box->completer() == nullptr);
    }
  }

  // A label's & makes an accelerator only together with a buddy, the control that then gets the
  // focus, so both are checked.
  void labelsAndTabOrder() {
    TwDevices* d = Dialog();
    QCOMPARE(d->Label2->text(), QStringLiteral("Wave &Out Devices"));
    QCOMPARE(d->Label2->buddy(), d->mOutDevices);
    QCOMPARE(d->Label3->text(), QStringLiteral("&Frequency"));
    QCOMPARE(d->Label3->buddy(), d->wFreq);
    QCOMPARE(d->Label4->text(), QStringLiteral("<u>B</u>uffer size"));
    // The underlined B is plain markup. With no & and no buddy the label leads nowhere, which the
    // Alt+B row of accelerators confirms by keyboard.
    QVERIFY(d->Label4->buddy() == nullptr);
    QCOMPARE(d->Label1->text(), QStringLiteral("Polyphony"));
    QCOMPARE(d->Label1->buddy(), d->wPoly);

    // The order in which Tab reaches the controls, beginning with the MIDI list.
    const QList<QWidget*> expected{d->mOutDevices,
                                   d->wFreq,
                                   d->wBufSize,
                                   d->wPoly,
                                   d->wOctave,
                                   d->cbGraph,
                                   d->wBitsButtons->button(0)};
    QWidget* w = d->mOutDevices;
    for (int i = 1; i < expected.size(); ++i) {
      w = w->nextInFocusChain();
      // The focus chain holds every widget of the window, also those where Tab does not stop:
      // labels, which take no focus, and widgets with a focus proxy, such as the line edit inside
      // an editable combo box. Skipping them leaves the stops a user sees.
      while (w->focusPolicy() == Qt::NoFocus || w->focusProxy() != nullptr) {
        w = w->nextInFocusChain();
      }
      QCOMPARE(w, expected[i]);
    }
  }

  // Qt Test runs a test function once for each row of the function with the same name and _data at
  // its end. Here the second column is the object name of the widget that should end up with the
  // focus.
  void accelerators_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focused");
    QTest::newRow("Alt+O") << int(Qt::Key_O) << "mOutDevices";
    QTest::newRow("Alt+F") << int(Qt::Key_F) << "wFreq";
    // Expects the focus to stay on wPoly, where the test puts it before the key.
    QTest::newRow("Alt+B does nothing") << int(Qt::Key_B) << "wPoly";
  }
  void accelerators() {
    QFETCH(int, key);
    QFETCH(QString, focused);
    TwDevices* d = Dialog();
    d->show();
    d->activateWindow();
    // Shortcuts are matched against the active window, so the key has to wait for the activation.
    QVERIFY(QTest::qWaitForWindowActive(d));
    // Neither working accelerator leads to wPoly, so the focus has to move for those rows to pass.
    d->wPoly->setFocus();
    QTest::keyClick(d, static_cast<Qt::Key>(key), Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
  }

  // The preselection is the second port if there are two or more, the only one if there is one,
  // and -1 if there is none. In the last case \"None\" is listed as a text but is not selected.
  void midiListAtCreation_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("three devices: the second")
        << QStringList{"A", "B", "C"} << 1 << QStringList{"A", "B", "C"};
    QTest::newRow("one device: the only one") << QStringList{"A"} << 0 << QStringList{"A"};
    QTest::newRow("no device: None, not selected") << QStringList{} << -1 << QStringList{"None"};
  }
  void midiListAtCreation() {
    QFETCH(QStringList, names);
    QFETCH(int, selected);
    QFETCH(QStringList, items);
    std::vector<std::string> list;
    for (const QString& n : names) list.push_back(n.toStdString());
    Make(list);
    QCOMPARE(Items(Dialog()->mOutDevices), items);
    QCOMPARE(Dialog()->mOutDevices->currentIndex(), selected);
    // The setting holds the same index as the list, including -1 for no port.
    QCOMPARE(Dialog()->Devices().CurrentSettings().midiOutput.entry, selected);
  }

  // Builds its windows by hand because Make has no parameter for the format answer, and does not
  // call Start: the box must already be there after construction.
  void rejectedFormatAtCreationLeavesTheMidiListEmpty() {
    app_.reset();
    ScriptedBackEnds backEnds;
    backEnds.formatAnswer = WAVERR_BADFORMAT;
    backEnds.midiPorts = {"Recording MIDI Out"};
    // The classic analysis asks the device for its format at creation.
    app_ = std::make_unique<ScriptedWindows>(ClassicSettings(), backEnds);
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(app_->boxes.back().caption, QStringLiteral("Wave In Open Error"));
    // The port from the script is missing and so is \"None\": the refused format ends the creation
    // before the list is filled.
    QCOMPARE(Dialog()->mOutDevices->count(), 0);
  }

  // The limit lies between 8194, which is kept, and 8195, which becomes 8192. A size that is kept
  // and not yet listed goes to the end of the list, not to its place by value.
  void wBufSizeExit_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("error");
    const QStringList base{"512", "1024", "2048", "4096", "8192"};
    // Replaced first, looked up second: 8192 is in the list, so nothing is added for the typed
    // 9000.
    QTest::newRow("9000 becomes 8192, already listed") << "9000"
                                                       << "8192" << base << "";
    QTest::newRow("8195 becomes 8192") << "8195"
                                       << "8192" << base << "";
    QTest::newRow("8194 stays and is appended") << "8194"
                                                << "8194" << base + QStringList{"8194"} << "";
    QTest::newRow("3000 is appended after 8192") << "3000"
                                                 << "3000" << base + QStringList{"3000"} << "";
    QTest::newRow("a listed size is not appended twice") << "1024"
                                                         << "1024" << base << "";
    // A text that is no number stays in the box for the user to correct; the error is reported and
    // the list is left alone.
    QTest::newRow("no whole number: error, list unchanged")
        << "12a"
        << "12a" << base << "'12a' is not a valid integer value";
  }
  void wBufSizeExit() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QFETCH(QString, error);
    TwDevices* d = Dialog();
    // Only sets the text, so the handler called next is what changes text and list.
    // leavingTheBoxRunsItsExitHandler checks that leaving the box calls it.
    d->wBufSize->setEditText(typed);
    d->wBufSizeExit();
    QCOMPARE(d->wBufSize->currentText(), text);
    QCOMPARE(Items(d->wBufSize), items);
    QCOMPARE(app_->LastBoxText(), error);
  }

  // The list is searched by text and not by value: \" 44100\" differs from \"44100\" by its space
  // and becomes an item of its own. Unlike the buffer size, the rate is not checked here; a text
  // such as \"fast\" is refused at Ok.
  void wFreqChange_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("appended");
    QTest::newRow("a listed rate is not appended twice") << "44100" << QStringList{};
    QTest::newRow("a leading space makes a new item") << " 44100" << QStringList{" 44100"};
    QTest::newRow("a new rate is appended last") << "48000" << QStringList{"48000"};
    QTest::newRow("not checked for a number") << "fast" << QStringList{"fast"};
    QTest::newRow("empty text is appended too") << "" << QStringList{""};
  }
  void wFreqChange() {
    QFETCH(QString, typed);
    QFETCH(QStringList, appended);
    TwDevices* d = Dialog();
    d->wFreq->setEditText(typed);
    d->wFreqChange();
    QCOMPARE(Items(d->wFreq), QStringList({"22050", "42050", "44100", "45000"}) + appended);
    QCOMPARE(d->wFreq->currentText(), typed);
    // No box for any row, not even for the texts that are no numbers.
    QVERIFY(app_->boxes.empty());
  }

  // The 9000 row of wBufSizeExit again, now typed and left with Tab, so it fails if the handler is
  // not connected to the loss of focus.
  void leavingTheBoxRunsItsExitHandler() {
    TwDevices* d = Dialog();
    d->show();
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d));
    d->wBufSize->setFocus();
    // Without the focus, Tab would have nothing to leave and the exit handler would not run.
    QTRY_VERIFY(d->wBufSize->hasFocus());
    // Selecting the old text makes the typing replace it; otherwise the digits would be added to
    // 2048.
    d->wBufSize->lineEdit()->selectAll();
    QTest::keyClicks(d->wBufSize, QStringLiteral("9000"));
    QTest::keyClick(d->wBufSize, Qt::Key_Tab);
    QTRY_COMPARE(d->wBufSize->currentText(), QStringLiteral("8192"));
    // Still five items: 8192 was found in the list and not appended again.
    QCOMPARE(d->wBufSize->count(), 5);
  }

  // The key column holds the key code after the handler: 0 if it took the key, Key_Delete if the
  // key is left for the box to edit its text. The handler takes Delete only with Ctrl as the sole
  // modifier and no mouse button held.
  void ctrlDelete_data() {
    QTest::addColumn<bool>("inFreq");
    QTest::addColumn<QStringList>("items");  // the list before; empty: the box's own
    QTest::addColumn<int>("selected");       // -1: typed text, nothing selected
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    const int ctrl = Qt::ControlModifier;
    const QStringList sizes{"512", "1024", "2048", "4096", "8192"};
    const QStringList rates{"22050", "42050", "44100", "45000"};
    // Index 2 of the sizes is 2048. Once it is removed the first item, 512, is shown and not a
    // neighbour of the removed one.
    QTest::newRow("buffer size 2048 removed, 512 shown")
        << false << QStringList{} << 2 << ctrl << 0 << QStringList{"512", "1024", "4096", "8192"}
        << "512" << 0;
    QTest::newRow("rate 42050 removed, 22050 shown")
        << true << QStringList{} << 1 << ctrl << 0 << QStringList{"22050", "44100", "45000"}
        << "22050" << 0;
    // The key is taken although there is nothing to remove, and the typed text gives way to the
    // first item.
    QTest::newRow("nothing selected: nothing removed, first shown")
        << false << QStringList{} << -1 << ctrl << 0 << sizes << "512" << 0;
    // No first item is left to show, so the text has to be emptied along with the list.
    QTest::newRow("the only item: list and text empty")
        << true << QStringList{"42050"} << 0 << ctrl << 0 << QStringList{} << "" << 0;
    // The first of three rows in which the handler must leave the key, the list and the text as
    // they were.
    QTest::newRow("Delete alone edits the text")
        << false << QStringList{} << 2 << 0 << 0 << sizes << "2048" << int(Qt::Key_Delete);
    QTest::newRow("Ctrl+Shift+Delete edits the text")
        << true << QStringList{} << 1 << int(Qt::ControlModifier | Qt::ShiftModifier) << 0 << rates
        << "42050" << int(Qt::Key_Delete);
    QTest::newRow("Ctrl+Delete with a mouse button held edits the text")
        << true << QStringList{} << 1 << ctrl << int(Qt::LeftButton) << rates << "42050"
        << int(Qt::Key_Delete);
  }
  void ctrlDelete() {
    QFETCH(bool, inFreq);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(int, modifiers);
    QFETCH(int, buttons);
    QFETCH(QStringList, after);
    QFETCH(QString, text);
    QFETCH(int, key);
    TwDevices* d = Dialog();
    QComboBox* box = inFreq ? d->wFreq : d->wBufSize;
    // A row without items works on the list the dialog was created with.
    if (!items.isEmpty()) {
      box->clear();
      box->addItems(items);
    }
    if (selected >= 0) {
      box->setCurrentIndex(selected);
    } else {
      // Starts from a selected item, so the -1 checked below is the result of the typing.
      box->setCurrentIndex(0);
      // Typing into the box leaves no item selected.
      box->lineEdit()->selectAll();
      QTest::keyClicks(box->lineEdit(), QStringLiteral("777"));
      QCOMPARE(box->currentIndex(), -1);
    }
    // A variable, since the handlers take the key by reference and set it to 0 to mark it as used.
    int code = Qt::Key_Delete;
    const auto mods = Qt::KeyboardModifiers(modifiers);
    const auto held = Qt::MouseButtons(buttons);
    // The handlers are called directly because a held mouse button is one of their arguments, and
    // QTest::keyClick can pass modifiers but no buttons.
    if (inFreq) {
      d->wFreqKeyDown(code, mods, held);
    } else {
      d->wBufSizeKeyDown(code, mods, held);
    }
    QCOMPARE(code, key);
    QCOMPARE(Items(box), after);
    QCOMPARE(box->currentText(), text);
  }

  // The first row of ctrlDelete as a real key event, which shows that the box hands its keys to
  // the handler.
  void ctrlDeleteTypedIntoTheBox() {
    TwDevices* d = Dialog();
    d->wBufSize->setCurrentIndex(2);
    QTest::keyClick(d->wBufSize, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Items(d->wBufSize), (QStringList{"512", "1024", "4096", "8192"}));
    QCOMPARE(d->wBufSize->currentText(), QStringLiteral("512"));
  }

  // The texts go through the command line's reader, so the box states the range it gives.
  void okWithATextThatIsNoValueOfItsSetting_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("buffer size") << "wBufSize"
                                 << "2k"
                                 << "The block size must be a whole number from 1 to 8194 samples "
                                    "(larger is taken as 8192), not '2k'.";
    // The limit of 128 belongs to the classic analysis these rows run with; the harmonic one stops
    // at 15, as okWithAChannelOrGateOutOfRange shows.
    QTest::newRow("polyphony")
        << "wPoly"
        << "x"
        << "The polyphony must be a whole number from 1 to 128 notes, not 'x'.";
    // The list carries remarks, as in \"-1 (not recommended)\", so only the first two characters
    // are read as the value. That is why the message quotes 'x1' and not the whole text.
    QTest::newRow("octave: its first two characters")
        << "wOctave"
        << "x1 (low)"
        << "The octave shift must be a whole number from -3 to 3 octaves, not 'x1'.";
    // An empty text is refused like any other and does not count as 0.
    QTest::newRow("semitones")
        << "wSemitones"
        << ""
        << "The steps between semitones must be a whole number from 0 to 3, not ''.";
    QTest::newRow("rate") << "wFreq"
                          << "44.1k"
                          << "The sampling rate must be a whole number from 1 to 192000 Hz, "
                             "not '44.1k'.";
    // A proper number that is refused for its range alone.
    QTest::newRow("rate above what a device captures")
        << "wFreq"
        << "250000"
        << "The sampling rate must be a whole number from 1 to 192000 Hz, not '250000'.";
  }
  void okWithATextThatIsNoValueOfItsSetting() {
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QString, message);
    TwDevices* d = Dialog();
    d->show();
    // The first column is an object name; the search gives null for a name no combo box has, so a
    // new row must use an existing one.
    d->findChild<QComboBox*>(control)->setEditText(text);
    // Taken before the click, to show that a refused text changes no setting at all and not just
    // leaves its own one.
    const Settings before = d->Devices().CurrentSettings();
    d->btwDevicesOk->click();
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(app_->boxes.back().caption, QStringLiteral("Invalid Setting"));
    QCOMPARE(app_->boxes.back().text, message);
    QCOMPARE(app_->boxes.back().icon, QMessageBox::Critical);
    // The dialog stays open so that the text can be corrected.
    QVERIFY(d->isVisible());
    QVERIFY(d->Devices().CurrentSettings() == before);
  }

  // Start runs with what Ok took; a control changed since waits for the next Ok.
  void startUsesWhatOkTookNotTheControls() {
    TwDevices* d = Dialog();
    d->show();
    d->wFreq->setEditText(QStringLiteral("22050"));
    d->btwDevicesOk->click();
    QVERIFY(app_->boxes.empty());
    QCOMPARE(d->Devices().CurrentSettings().sampleRateHz, 22050);
    // This text would raise a box if Start read the controls, so the empty box list after
    // Start1Click shows that it does not.
    d->wFreq->setEditText(QStringLiteral("44.1k"));
    d->wPoly->setEditText(QStringLiteral("3"));
    app_->Main()->Start1Click();
    QVERIFY(app_->boxes.empty());
    QCOMPARE(Classic(Dialog()).SampleRate, 22050);
    // Still the first value, 6, and not the 3 typed after Ok.
    QCOMPARE(Classic(Dialog()).Polyphony, 6);
    app_->Main()->Stop1Click();
  }

  void harmonicRowsAndTheirFirstValues() {
    // A default Settings asks for the harmonic analysis, while init has made the windows with the
    // classic one.
    Make({"Port A", "Port B", "Port C"}, Settings{});
    TwDevices* d = Dialog();
    QCOMPARE(d->LabelAnalysis->text(), QStringLiteral("Analysis"));
    QCOMPARE(d->LabelChannel->text(), QStringLiteral("Channels"));
    QCOMPARE(d->LabelGate->text(), QStringLiteral("Gate"));
    QCOMPARE(Items(d->wAnalysis), (QStringList{"Classic", "Harmonic"}));
    QCOMPARE(d->wAnalysis->currentText(), QStringLiteral("Harmonic"));
    QVERIFY(!d->wAnalysis->isEditable());
    QCOMPARE(Items(d->wChannel), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                              "11", "12", "13", "14", "15", "16", "MPE"}));
    QCOMPARE(d->wChannel->currentText(), QStringLiteral("1"));
    QCOMPARE(d->wGate->currentText(), QStringLiteral("-70"));
    Settings read;
    // ReadControls gives a result that tests false when the controls could be read, and the
    // settings in its argument.
    QVERIFY(!d->ReadControls(&read));
    // Reading back an untouched form gives the defaults it was filled with, so opening the dialog
    // and pressing Ok alters nothing.
    QVERIFY(read == Settings{});
    for (QWidget* w : QList<QWidget*>{d->wFreq, d->wBufSize, d->wBits, d->wSemitones}) {
      QVERIFY(!w->isEnabled());
    }
  }

  void harmonicGreysOutWhatItDoesNotUse() {
    TwDevices* d = Dialog();
    const QList<QWidget*> unused{d->wFreq, d->Label3,     d->wBufSize,   d->Label4,
                                 d->wBits, d->wSemitones, d->StaticText2};
    const QList<QWidget*> used{d->wPoly, d->wOctave, d->wChannel,
                               d->wGate, d->cbGraph, d->mOutDevices};
    // The dialog starts with the classic analysis. Going to harmonic, back and to harmonic again
    // checks that the controls are enabled again and can be greyed a second time.
    for (int analysis : {1, 0, 1}) {
      d->wAnalysis->setCurrentIndex(analysis);
      for (QWidget* w : unused) QCOMPARE(w->isEnabled(), analysis == 0);
      for (QWidget* w : used) QVERIFY(w->isEnabled());
      Settings read;
      // The controls must also be readable in both states; what is read follows the list at once,
      // before any Ok.
      QVERIFY(!d->ReadControls(&read));
      QCOMPARE(read.Harmonic(), analysis == 1);
    }
  }

  // The rows take values at or beyond a limit as well as texts that are no value, and the message
  // names the range and quotes the text.
  void okWithAChannelOrGateOutOfRange_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("channel 0")
        << "wChannel"
        << "0"
        << "The channel must be a MIDI channel from 1 to 16, or MPE, not '0'.";
    QTest::newRow("channel 17")
        << "wChannel"
        << "17"
        << "The channel must be a MIDI channel from 1 to 16, or MPE, not '17'.";
    QTest::newRow("gate above full scale")
        << "wGate"
        << "6"
        << "The gate must be a level from -120 to 0 dBFS, not '6'.";
    QTest::newRow("gate no number") << "wGate"
                                    << "low"
                                    << "The gate must be a level from -120 to 0 dBFS, not 'low'.";
    QTest::newRow("reference pitch below 415 Hz")
        << "wReference"
        << "400"
        << "The reference pitch must be an A4 from 415 to 466 Hz, not '400'.";
    QTest::newRow("transposed past an octave")
        << "wTranspose"
        << "14"
        << "The transposition must be a whole number from -12 to 12 semitones, not '14'.";
    QTest::newRow("velocity no curve")
        << "wVelocity"
        << "loud"
        << "The velocity must be soft, normal, hard or a fixed velocity from 1 to 127, not "
           "'loud'.";
    // 16 lies in the polyphony's own range of 1 to 128, so the text itself can be read. It is the
    // harmonic analysis that refuses it, with a message of its own that gives the number without
    // quotes.
    QTest::newRow("more notes than member channels")
        << "wPoly"
        << "16"
        << "The harmonic analysis takes a polyphony from 1 to 15 notes, not 16.";
  }
  void okWithAChannelOrGateOutOfRange() {
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QString, message);
    TwDevices* d = Dialog();
    d->show();
    // Needed above all for the polyphony row: with the classic analysis 16 notes are within the
    // range.
    d->wAnalysis->setCurrentIndex(1);
    d->findChild<QComboBox*>(control)->setEditText(text);
    d->btwDevicesOk->click();
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QCOMPARE(app_->boxes.back().caption, QStringLiteral("Invalid Setting"));
    QCOMPARE(app_->boxes.back().text, message);
    QCOMPARE(app_->boxes.back().icon, QMessageBox::Critical);
    QVERIFY(d->isVisible());
  }

  // Learn listens to two seconds of the quiet input, at the input's own rate, and puts the gate
  // 6 dB above the loudest 50 ms of it, rounded up; Ok takes it. Only the harmonic analysis
  // has a gate: with the classic one applied it says so.
  void learnSetsTheGateAboveTheNoiseFloor_data() {
    QTest::addColumn<double>("noiseRms");
    QTest::addColumn<QString>("gate");
    // A level in dB is the amplitude 10^(dB/20). -50.3 + 6 = -44.3, rounded up to -44; in the next
    // row -80.5 + 6 = -74.5 becomes -74.
    QTest::newRow("hiss at -50.3 dBFS") << std::pow(10.0, -50.3 / 20) << "-44";
    QTest::newRow("hiss at -80.5 dBFS") << std::pow(10.0, -80.5 / 20) << "-74";
    // Silence has no finite level in dB. The expected -114 is 6 above -120, the lowest gate the
    // dialog accepts.
    QTest::newRow("digital silence") << 0.0 << "-114";
  }
  void learnSetsTheGateAboveTheNoiseFloor() {
    QFETCH(double, noiseRms);
    QFETCH(QString, gate);
    TwDevices* d = Dialog();
    d->show();
    // Greyed while the classic analysis is selected.
    QVERIFY(!d->btLearn->isEnabled());
    // Chosen but not yet applied.
    d->wAnalysis->setCurrentIndex(1);
    // The list now says harmonic, which enables the button, but the applied analysis is still the
    // classic one, so the click brings a box and starts nothing.
    d->btLearn->click();
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    QVERIFY(app_->LastBoxText().contains(QStringLiteral("harmonic analysis")));
    QVERIFY(!d->Learning());

    d->btwDevicesOk->click();
    // Ok has hidden the dialog.
    d->show();
    d->btLearn->click();
    QVERIFY(d->Learning());
    // Disabled while it listens, so a second click cannot start another round.
    QVERIFY(!d->btLearn->isEnabled());
    // A square wave of +-rms has that RMS over every stretch; 2.5 s of it at 48 kHz.
    std::vector<float> noise(120000);
    // The sign flips every 7 samples; the amplitude stays the same throughout, so no stretch is
    // louder than another.
    for (std::size_t i = 0; i < noise.size(); ++i) {
      noise[i] = static_cast<float>((i / 7) % 2 == 0 ? noiseRms : -noiseRms);
    }
    // True means that Learn has opened and started a capture; the driver refuses samples without
    // one.
    QVERIFY(app_->WaveIn()->DeliverSamples(noise));
    // Waits with the event loop running, as the end of learning need not have reached the dialog
    // when the delivery returns.
    QTRY_VERIFY(!d->Learning());
    QCOMPARE(d->wGate->currentText(), gate);
    QVERIFY(d->btLearn->isEnabled());
    // The input is released afterwards, free for the next start.
    QVERIFY(!d->Devices().Capture().wInGetOpen());
    // Still the one box from the first click: a successful round reports nothing.
    QCOMPARE(app_->boxes.size(), std::size_t{1});
    // Learning fills in the control only; the setting changes with this Ok.
    d->btwDevicesOk->click();
    QCOMPARE(d->Devices().Applier().HarmonicSettings().gate.value, gate.toDouble());
  }

  // Gives each control a value that differs from the classic start and follows it through Ok to
  // the applied harmonic settings.
  void okInHarmonicModeTakesMpe() {
    TwDevices* d = Dialog();
    d->show();
    d->wAnalysis->setCurrentIndex(1);
    // Index 16 is the entry after channels 1 to 16, \"MPE\".
    d->wChannel->setCurrentIndex(16);
    // Shows that the gate takes fractions of a dB.
    d->wGate->setEditText(QStringLiteral("-72.5"));
    d->wReference->setEditText(QStringLiteral("432"));
    d->cbTunerOnly->setChecked(true);
    d->wTranspose->setEditText(QStringLiteral("-2"));
    // A number in this box selects the fixed curve and is its velocity at the same time; the words
    // soft, normal and hard stand for the other curves.
    d->wVelocity->setEditText(QStringLiteral("90"));
    d->cbBend->setChecked(true);
    d->btwDevicesOk->click();
    QVERIFY(app_->boxes.empty());
    QVERIFY(!d->isVisible());
    QVERIFY(d->Devices().Applier().Harmonic());
    QCOMPARE(d->Devices().Applier().HarmonicSettings().midiChannel, kMpeChannel);
    QCOMPARE(d->Devices().Applier().HarmonicSettings().gate.value, -72.5);
    QCOMPARE(d->Devices().Applier().HarmonicSettings().referenceHz, 432.0);
    QVERIFY(d->Devices().Applier().HarmonicSettings().tunerOnly);
    QCOMPARE(d->Devices().Applier().HarmonicSettings().transposeSemitones, -2);
    QCOMPARE(d->Devices().Applier().HarmonicSettings().velocityCurve, VelocityCurve::kFixed);
    QCOMPARE(d->Devices().Applier().HarmonicSettings().fixedVelocity, 90);
    QVERIFY(d->Devices().Applier().HarmonicSettings().bendOneNote);
  }

  // The command line's settings reach the form as a struct; values it already shows stay as
  // they are, so the first values keep their unselected texts.
  void settingsHandedToTheForm() {
    TwDevices* d = Dialog();
    d->ShowSettings(ClassicSettings());
    // The list does contain 42050, yet it is not selected: the text already matched, so the box
    // was left alone. Selecting the item would give index 1.
    QCOMPARE(d->wFreq->currentIndex(), -1);
    QCOMPARE(d->wFreq->currentText(), QStringLiteral("42050"));
    QCOMPARE(d->wAnalysis->currentIndex(), 0);
    QVERIFY(d->wFreq->isEnabled());

    Settings given;
    given.sampleRateHz = 44100;
    // Not in the list, so it can appear only as text, whereas 44100 above is found and selected as
    // index 2.
    given.blockSamples = 777;
    given.sampleBits = 16;
    given.analysis = AnalysisKind::kHarmonic;
    given.midiChannel = kMpeChannel;
    given.gate = -48_dB;
    d->ShowSettings(given);
    QCOMPARE(d->wFreq->currentIndex(), 2);
    QCOMPARE(d->wBufSize->currentText(), QStringLiteral("777"));
    QCOMPARE(d->wBitsButtons->checkedId(), 1);
    QCOMPARE(d->wAnalysis->currentText(), QStringLiteral("Harmonic"));
    QVERIFY(!d->wFreq->isEnabled());
    // The classic settings are greyed out and not read; the form's own are as given.
    Settings read = given;
    // The argument starts as a copy of what was given, so the greyed settings keep their values
    // while the others are overwritten from the form. Equality shows that these went through the
    // controls unchanged.
    QVERIFY(!d->ReadControls(&read));
    QVERIFY(read == given);
  }

  void okAppliesHidesAndRestoresTheMainWindow() {
    TwDevices* d = Dialog();
    TMain* main = app_->Main();
    main->show();
    StateWatcher watcher;
    // Installed after the main window is shown, so the state changes of showing it are not
    // counted.
    main->installEventFilter(&watcher);
    d->show();
    d->wFreq->setEditText(QStringLiteral("44100"));
    d->wBufSize->setEditText(QStringLiteral("4096"));
    d->btwDevicesOk->click();
    QVERIFY(app_->boxes.empty());
    QVERIFY(!d->isVisible());
    // Once each way: the main window is minimised and brought back within the one click, and ends
    // up not minimised.
    QCOMPARE(watcher.minimised, 1);
    QCOMPARE(watcher.restored, 1);
    QVERIFY(!(main->windowState() & Qt::WindowMinimized));
    QCOMPARE(Classic(Dialog()).SampleRate, 44100);
    // One block of 4096 samples at 44100 Hz lasts 4096 / 44100 = 0.0929 s.
    QCOMPARE(main->st1->text(), QStringLiteral("Analysis Time = 92.9 ms"));
  }

  // A refused text must not leave the main window minimised, so the restoring has to happen on the
  // failing path too. In contrast to a successful Ok, the dialog stays visible.
  void okThatFailsStillMinimisesAndRestores() {
    TwDevices* d = Dialog();
    TMain* main = app_->Main();
    main->show();
    StateWatcher watcher;
    main->installEventFilter(&watcher);
    d->show();
    d->wPoly->setEditText(QStringLiteral("many"));
    d->btwDevicesOk->click();
    QCOMPARE(watcher.minimised, 1);
    QCOMPARE(watcher.restored, 1);
    QVERIFY(d->isVisible());
  }

  void okDuringARunStopsItFirst() {
    TwDevices* d = Dialog();
    TMain* main = app_->Main();
    // Feeds the run with silence.
    testing::BlockFeeder feeder(app_->WaveIn(), std::vector<float>(8192, 0.0f));
    // Started by the button and not by Start1Click, so its checked state is part of what the stop
    // has to reset.
    main->SpeedButton1->click();
    QVERIFY(main->Running());
    d->show();
    d->wSemitones->setCurrentIndex(1);
    d->btwDevicesOk->click();
    QVERIFY(!main->Running());
    QVERIFY(!main->SpeedButton1->isChecked());
    QVERIFY(!d->isVisible());
    // Read from the analyser in use after the stop, which shows that the new semitone setting was
    // applied and the run not merely ended.
    QCOMPARE(Classic(Dialog()).BinCount, 88);
    const std::vector<uint32_t> sent = app_->MidiOut()->Messages();
    QCOMPARE(sent.size(), std::size_t{32});
    // Controller 0x7B with value 0 is MIDI's All Notes Off, here on the first channel. As the
    // first message of all, it shows that no note went out before it.
    QCOMPARE(sent.front(), PackShortMsg(0xB0, 0x7B, 0));
  }

  void activationPlacesTheDialogOverTheMainWindowsCorner() {
    TwDevices* d = Dialog();
    TMain* main = app_->Main();
    main->move(150, 120);
    main->show();
    d->show();
    // Moves the dialog away first, so that the corners cannot agree by chance.
    d->move(400, 300);
    // Called directly, which makes the test independent of whether the platform activates the
    // window.
    d->FormActivate();
    QCOMPARE(d->frameGeometry().topLeft(), main->frameGeometry().topLeft());
  }

  void newAudioBackendTakesEffectOnOk() {
    TwDevices* d = Dialog();
    ScriptedWaveInDriver* first = app_->WaveIn();
    QCOMPARE(d->CurrentWaveIn(), first);
    d->show();
    d->wAudioApi->setCurrentIndex(1);
    // Qt sends activated for a choice by the user and not for setCurrentIndex, so the test sends
    // it itself to run the handler.
    emit d->wAudioApi->activated(1);
    // Listed at once, in use only after Ok.
    QCOMPARE(Items(d->wInDevices),
             (QStringList{"Default input", "Scripted input 1", "Scripted input 2"}));
    // The dialog still holds the first driver, although the list shows the devices of the other
    // one.
    QCOMPARE(d->CurrentWaveIn(), first);
    d->wInDevices->setCurrentIndex(2);
    d->btwDevicesOk->click();
    QVERIFY(app_->boxes.empty());
    QVERIFY(app_->OtherWaveIn() != nullptr);
    QCOMPARE(d->CurrentWaveIn(), app_->OtherWaveIn());
    // The setting keeps both name and position. \"Default input\" stands in the place of device 0,
    // so list positions and device numbers agree: position 2 is \"Scripted input 2\".
    QVERIFY(d->Devices().CurrentSettings().audioInput == (ChosenDevice{"Scripted input 2", 2}));
    // One format query, made by Ok for the classic analysis; listing the devices asked for none.
    QCOMPARE(app_->OtherWaveIn()->GetCalls().query, 1);
  }

  // This switch works at once in both directions, without Ok, unlike the settings that wait for
  // it.
  void graphicsSwitchReachesTheMainWindow() {
    TwDevices* d = Dialog();
    QVERIFY(!app_->Main()->GraphEnabled());
    d->cbGraph->setChecked(true);
    QVERIFY(app_->Main()->GraphEnabled());
    d->cbGraph->setChecked(false);
    QVERIFY(!app_->Main()->GraphEnabled());
  }
};

// Provides main with a QApplication and runs the private slots as tests. The .moc file is included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(DevicesDialogTest)
#include "devices_dialog_test.moc"
