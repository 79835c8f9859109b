/*
 * Runs the settings dialog, from its controls to the devices behind them. The constructor only
 * builds controls; Attach then installs the chosen back-ends in the session and fills the device
 * lists, and must come before anything that uses the session. Picking another back-end prepares a
 * driver and lists its devices, but the session gets it only on Ok. Ok stops a run, installs
 * prepared drivers, reads and checks the controls, applies the settings and emits settingsTaken; a
 * refusal on the way leaves the dialog open. Learning a gate runs beside this, polled by a timer,
 * and only fills in the gate box.
 */
#include "ui/devices_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <initializer_list>

#include "analysis/classic/params.h"
#include "devices/midi/midi_file_out.h"
#include "session/int_text.h"
#include "session/kept_devices.h"
#include "session/midi_entry.h"
#include "session/settings.h"
#include "session/take_recorder.h"
#include "ui/design_scale.h"
#include "ui/dialog_owner.h"

namespace kelvane {

namespace {

constexpr int kLargestBuffer = 8194;
const char* const kOversizeBuffer = "8192";
const char* const kDefaultInput = "Default input";
const char* const kAppCaption = "Kelvane";
const char* const kInvalidSettingCaption = "Invalid Setting";
// The analyses in the order the dialog lists them.
constexpr int kHarmonicIndex = 1;
// Long enough for the block in flight at any rate the dialog offers.
constexpr std::chrono::milliseconds kCloseWait{2000};

// Makes an editable box that starts with no item selected and an empty text. Callers then choose
// an item or use SetText.
QComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  // The typed text is taken as it stands: no completion, no insertion on Enter (Enter is Ok).
  box->setCompleter(nullptr);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setDuplicatesEnabled(true);
  box->addItems(items);
  box->setCurrentIndex(-1);
  // Typing leaves no item selected, so Ctrl+Delete then removes nothing.
  QObject::connect(box->lineEdit(), &QLineEdit::textEdited, box, [box](const QString& text) {
    // Already without a selection: the text can stay as it is, and so can the cursor.
    if (box->currentIndex() < 0) return;
    // Dropping the selection empties the edit line, so the text and cursor are put back
    // afterwards. The blocker keeps the box from announcing these intermediate states, and without
    // the saved cursor typing in the middle of a text would jump to its end.
    const QSignalBlocker blocker(box);
    const int cursor = box->lineEdit()->cursorPosition();
    box->setCurrentIndex(-1);
    box->lineEdit()->setText(text);
    box->lineEdit()->setCursorPosition(cursor);
  });
  return box;
}

// A text shown in a box without selecting any item.
void SetText(QComboBox* box, const QString& text) {
  // The order matters: clearing the selection also clears the text, so the text has to be set
  // after it.
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

// Turns every way a factory can fail into a null result with a sentence in `error`: an empty
// function, a null driver or an exception of any type. On success `error` is not touched, so one
// string can serve several calls.
template <typename T>
std::unique_ptr<T> MakeDriver(const std::function<std::unique_ptr<T>()>& make, std::string* error) {
  try {
    std::unique_ptr<T> driver = make ? make() : nullptr;
    if (driver == nullptr) *error = "The back-end is not available.";
    return driver;
  } catch (const std::exception& e) {
    *error = e.what();
  } catch (...) {
    *error = "The back-end could not be started.";
  }
  return nullptr;
}

// Input devices of a wave-input driver: entry 0 is the system's default input, device 0 of
// the layer; the further entries are the devices after it.
QStringList InputDeviceEntries(WaveInDriver* driver) {
  QStringList entries{QString::fromLatin1(kDefaultInput)};
  if (driver == nullptr) return entries;
  const unsigned count = driver->GetNumDevs();
  // Starts at 1 because entry 0 already stands for device 0. Each entry's index therefore equals
  // its device id: a driver with three devices gives the default entry, then the names of devices
  // 1 and 2. Without a driver, or with no devices, the default entry is still there.
  for (unsigned id = 1; id < count; ++id) {
    entries << QString::fromStdString(driver->DeviceName(id));
  }
  return entries;
}

QWidget* WindowOf(DialogOwner* owner) {
  return owner != nullptr ? owner->OwnerWidget() : nullptr;
}

}  // namespace

// Builds the controls, the layout, the tab order and the connections, without making a driver.
// `main` may be null, and the methods that use it check for that.
TwDevices::TwDevices(DialogOwner* main, DriverCatalog catalog, const MessageBoxes& boxes,
                     QWidget* parent)
    : QDialog(parent), main_(main), catalog_(std::move(catalog)), boxes_(boxes) {
  setObjectName(QStringLiteral("wDevices"));
  setWindowTitle(QStringLiteral("Wave Devices"));
  QFont f = font();
  f.setPixelSize(Designed(13));
  setFont(f);

  mOutDevices = MakeCombo(this, "mOutDevices", {});
  wFreq = MakeCombo(this, "wFreq", {"22050", "42050", "44100", "45000"});
  wBufSize = MakeCombo(this, "wBufSize", {"512", "1024", "2048", "4096", "8192"});
  SetText(wBufSize, QStringLiteral("1024"));
  wPoly = MakeCombo(this, "wPoly", {"1", "2", "3", "4", "5", "6"});
  SetText(wPoly, QStringLiteral("1"));
  wOctave =
      MakeCombo(this, "wOctave", {"0", "1", "2", "-1 (not recommended)", "-2 (not recommended)"});
  SetText(wOctave, QStringLiteral("0"));
  cbGraph = new QCheckBox(QStringLiteral("Graphics"), this);
  cbGraph->setObjectName(QStringLiteral("cbGraph"));

  wBits = new QGroupBox(this);
  wBits->setObjectName(QStringLiteral("wBits"));
  wBitsButtons = new QButtonGroup(wBits);
  auto* bitsRow = new QHBoxLayout(wBits);
  bitsRow->setContentsMargins(Designed(6), Designed(4), Designed(6), Designed(4));
  // The button ids carry meaning: 0 is 8 bits and 1 is 16 bits. ReadControls and ShowSettings rely
  // on this.
  for (int i = 0; i < 2; ++i) {
    auto* radio =
        new QRadioButton(i == 0 ? QStringLiteral("8 bits") : QStringLiteral("16 bits"), wBits);
    radio->setObjectName(i == 0 ? QStringLiteral("wBits8") : QStringLiteral("wBits16"));
    wBitsButtons->addButton(radio, i);
    bitsRow->addWidget(radio);
  }
  wBitsButtons->button(0)->setChecked(true);

  btwDevicesOk = new QPushButton(QStringLiteral("Ok"), this);
  btwDevicesOk->setObjectName(QStringLiteral("btwDevicesOk"));
  btwDevicesOk->setDefault(true);
  btwDevicesReset = new QPushButton(QStringLiteral("Reset"), this);
  btwDevicesReset->setObjectName(QStringLiteral("btwDevicesReset"));
  // Push buttons in a dialog are auto-default and would take Enter while focused. This is switched
  // off here and on the other side buttons, so that Enter stays with Ok.
  btwDevicesReset->setAutoDefault(false);
  StaticText1 = new QLabel(QStringLiteral("Octave Shift"), this);
  StaticText1->setObjectName(QStringLiteral("StaticText1"));
  StaticText2 = new QLabel(QStringLiteral("Semitones"), this);
  StaticText2->setObjectName(QStringLiteral("StaticText2"));
  wSemitones = MakeCombo(this, "wSemitones", {"0", "1", "2", "3"});
  SetText(wSemitones, QStringLiteral("0"));

  wAnalysis = new QComboBox(this);
  wAnalysis->setObjectName(QStringLiteral("wAnalysis"));
  wAnalysis->addItems({QStringLiteral("Classic"), QStringLiteral("Harmonic")});
  wAnalysis->setCurrentIndex(Settings{}.Harmonic() ? kHarmonicIndex : 0);
  QStringList channels;
  for (int channel = 1; channel <= 16; ++channel) channels << QString::number(channel);
  channels << QStringLiteral("MPE");
  wChannel = MakeCombo(this, "wChannel", channels);
  SetText(wChannel, QStringLiteral("1"));
  // Levels 10 dB apart around the default; any level in the gate's range may be typed.
  QStringList gates;
  // The sign runs against the step, so the list goes from 20 dB above the default down to 20 dB
  // below it.
  for (int step = -2; step <= 2; ++step) {
    gates << QString::fromStdString(FloatToText(kDefaultGate.value - 10 * step));
  }
  wGate = MakeCombo(this, "wGate", gates);
  SetText(wGate, QString::fromStdString(SettingText(Setting::kGate, Settings{})));
  btLearn = new QPushButton(QStringLiteral("Learn"), this);
  btLearn->setObjectName(QStringLiteral("btLearn"));
  btLearn->setAutoDefault(false);
  btLearn->setToolTip(QStringLiteral(
      "Listens to two seconds of the input while you do not play, and sets the gate a few dB "
      "above its noise"));
  // Only polls the progress of a learning: btLearnClick starts it and EndLearning stops it.
  learnTimer_ = new QTimer(this);
  connect(learnTimer_, &QTimer::timeout, this, &TwDevices::CheckLearning);
  wReference = MakeCombo(this, "wReference", {"415", "432", "440", "442", "444", "466"});
  SetText(wReference, QStringLiteral("440"));
  wReference->setToolTip(
      QStringLiteral("Hz: the A4 the tuner and the analysis name the notes from (415 to 466)"));
  cbTunerOnly = new QCheckBox(QStringLiteral("Tuner only"), this);
  cbTunerOnly->setObjectName(QStringLiteral("cbTunerOnly"));
  cbTunerOnly->setToolTip(QStringLiteral("The tuner alone: no MIDI is sent"));
  wTranspose = MakeCombo(this, "wTranspose", {"-2", "-1", "0", "1", "2", "3", "4", "5", "7", "12"});
  SetText(wTranspose, QStringLiteral("0"));
  wTranspose->setToolTip(
      QStringLiteral("Semitones every note sent moves by, as a capo (-12 to 12)"));
  wVelocity = MakeCombo(this, "wVelocity", {"soft", "normal", "hard", "64", "100", "127"});
  SetText(wVelocity, QStringLiteral("normal"));
  wVelocity->setToolTip(QStringLiteral(
      "How hard notes are sent: as played (normal), light playing lifted (soft) or held down "
      "(hard), or one fixed velocity from 1 to 127"));
  cbBend = new QCheckBox(QStringLiteral("Bend on one channel"), this);
  cbBend->setObjectName(QStringLiteral("cbBend"));
  cbBend->setToolTip(QStringLiteral(
      "With one channel: Pitch Bend follows a single note (not a chord), within 2 semitones"));
  wRecordFolder = new QLineEdit(this);
  wRecordFolder->setObjectName(QStringLiteral("wRecordFolder"));
  // Shows the folder used when the field is empty; the Choose button also starts browsing from it
  // in that case.
  wRecordFolder->setPlaceholderText(QString::fromStdString(DefaultRecordFolder()));
  wRecordFolder->setToolTip(QStringLiteral(
      "Where Record writes each take, named by its date and time; empty for the one shown"));
  btRecordFolder = new QPushButton(QStringLiteral("Choose"), this);
  btRecordFolder->setObjectName(QStringLiteral("btRecordFolder"));
  btRecordFolder->setAutoDefault(false);

  wAudioApi = new QComboBox(this);
  wAudioApi->setObjectName(QStringLiteral("wAudioApi"));
  // Items are added in catalog order, because an item's index is later used as the index into
  // catalog_.audio. The MIDI box below follows the same rule with catalog_.midi.
  for (const AudioBackend& backend : catalog_.audio) {
    wAudioApi->addItem(QString::fromStdString(backend.name));
  }
  wInDevices = new QComboBox(this);
  wInDevices->setObjectName(QStringLiteral("wInDevices"));
  mOutApi = new QComboBox(this);
  mOutApi->setObjectName(QStringLiteral("mOutApi"));
  for (const MidiBackend& backend : catalog_.midi) {
    mOutApi->addItem(QString::fromStdString(backend.name));
  }

  // A null buddy is allowed and gives a label without a keyboard shortcut.
  auto makeLabel = [this](const char* name, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    if (buddy != nullptr) label->setBuddy(buddy);
    return label;
  };
  Label2 = makeLabel("Label2", QStringLiteral("Wave &Out Devices"), mOutDevices);
  Label3 = makeLabel("Label3", QStringLiteral("&Frequency"), wFreq);
  // Shows an accelerator that leads nowhere: Alt+B does nothing. A mnemonic without a
  // buddy would show its ampersand instead.
  Label4 = makeLabel("Label4", QStringLiteral("<u>B</u>uffer size"), nullptr);
  Label4->setTextFormat(Qt::RichText);
  Label4->setAccessibleName(QStringLiteral("Buffer size"));
  Label1 = makeLabel("Label1", QStringLiteral("Polyphony"), wPoly);
  LabelAudioApi = makeLabel("LabelAudioApi", QStringLiteral("Audio system"), wAudioApi);
  LabelInDevices = makeLabel("LabelInDevices", QStringLiteral("Wave input"), wInDevices);
  LabelMidiApi = makeLabel("LabelMidiApi", QStringLiteral("MIDI system"), mOutApi);
  LabelAnalysis = makeLabel("LabelAnalysis", QStringLiteral("Analysis"), wAnalysis);
  LabelChannel = makeLabel("LabelChannel", QStringLiteral("Channels"), wChannel);
  LabelGate = makeLabel("LabelGate", QStringLiteral("Gate"), wGate);
  LabelReference = makeLabel("LabelReference", QStringLiteral("A4 (Hz)"), wReference);
  LabelTranspose = makeLabel("LabelTranspose", QStringLiteral("Transpose"), wTranspose);
  LabelVelocity = makeLabel("LabelVelocity", QStringLiteral("Velocity"), wVelocity);
  LabelRecordFolder = makeLabel("LabelRecordFolder", QStringLiteral("Takes folder"), wRecordFolder);
  wGate->setToolTip(QStringLiteral("dBFS: below this input level no note starts"));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(Designed(12), Designed(10), Designed(12), Designed(10));
  grid->setHorizontalSpacing(Designed(10));
  grid->setVerticalSpacing(Designed(4));
  int row = 0;
  // Captures `row` by reference, so rows added through it and rows added by hand share one running
  // count.
  auto addRow = [&](QWidget* label, QWidget* field) {
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  };
  addRow(Label2, mOutDevices);
  addRow(Label3, wFreq);
  addRow(Label4, wBufSize);
  addRow(Label1, wPoly);
  addRow(StaticText1, wOctave);
  addRow(StaticText2, wSemitones);
  addRow(cbGraph, wBits);
  addRow(LabelAnalysis, wAnalysis);
  addRow(LabelChannel, wChannel);
  {
    auto* gateRow = new QHBoxLayout;
    gateRow->addWidget(wGate, 1);
    gateRow->addWidget(btLearn);
    grid->addWidget(LabelGate, row, 0);
    grid->addLayout(gateRow, row, 1);
    ++row;
  }
  // A check box carries its own text, so it stands alone in the field column.
  grid->addWidget(cbBend, row++, 1);
  addRow(LabelTranspose, wTranspose);
  addRow(LabelVelocity, wVelocity);
  addRow(LabelReference, wReference);
  grid->addWidget(cbTunerOnly, row++, 1);
  {
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(wRecordFolder, 1);
    folderRow->addWidget(btRecordFolder);
    grid->addWidget(LabelRecordFolder, row, 0);
    grid->addLayout(folderRow, row, 1);
    ++row;
  }
  // The back-end choices go below the settings, which keep their designed places.
  addRow(LabelMidiApi, mOutApi);
  addRow(LabelAudioApi, wAudioApi);
  addRow(LabelInDevices, wInDevices);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btwDevicesOk);
  buttons->addWidget(btwDevicesReset);
  buttons->addStretch(1);
  grid->addLayout(buttons, row, 1);
  grid->setColumnStretch(1, 1);
  // The empty row after the buttons takes any spare height, which keeps the rows above together
  // when the dialog is made taller.
  grid->setRowStretch(row + 1, 1);

  QWidget* order[] = {mOutDevices,
                      wFreq,
                      wBufSize,
                      wPoly,
                      wOctave,
                      cbGraph,
                      wBitsButtons->button(0),
                      wBitsButtons->button(1),
                      btwDevicesOk,
                      wSemitones,
                      wAnalysis,
                      wChannel,
                      wGate,
                      btLearn,
                      cbBend,
                      wTranspose,
                      wVelocity,
                      wReference,
                      cbTunerOnly,
                      wRecordFolder,
                      btRecordFolder,
                      mOutApi,
                      wAudioApi,
                      wInDevices,
                      btwDevicesReset};
  // Links each control to the next one in the array, so a new control needs a place in `order` to
  // be reached in sequence. The order differs from the rows on screen: Ok comes before the
  // semitones, for example.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  // These two boxes alone get Ctrl+Delete to remove an item, and add a typed value to their list
  // when the focus leaves them; eventFilter does both.
  for (QComboBox* box : {wFreq, wBufSize}) box->installEventFilter(this);
  connect(btwDevicesOk, &QPushButton::clicked, this, &TwDevices::btwDevicesOkClick);
  connect(btwDevicesReset, &QPushButton::clicked, this, &TwDevices::btwDevicesResetClick);
  connect(btLearn, &QPushButton::clicked, this, &TwDevices::btLearnClick);
  connect(btRecordFolder, &QPushButton::clicked, this, [this] {
    const QString start =
        wRecordFolder->text().isEmpty() ? wRecordFolder->placeholderText() : wRecordFolder->text();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for the takes"), start);
    // A cancelled folder dialog returns an empty string, which must not wipe the folder already
    // entered.
    if (!chosen.isEmpty()) wRecordFolder->setText(chosen);
  });
  connect(wAnalysis, &QComboBox::currentIndexChanged, this, &TwDevices::wAnalysisChange);
  // The index was set before the connection was made, so no signal has reached the handler yet.
  // This call brings the enabled states in line with the first choice.
  wAnalysisChange();
  // The graph follows its check box at once, without waiting for Ok.
  connect(cbGraph, &QCheckBox::toggled, this, [this](bool on) {
    if (main_ != nullptr) main_->SetGraphSwitch(on);
  });
  // `activated` is emitted for a choice by the user and not for setCurrentIndex, so code can move
  // the selection without making a driver. If the new back-end cannot be made, the box goes back
  // to the installed one.
  connect(wAudioApi, &QComboBox::activated, this, [this](int index) {
    if (!PrepareAudioBackend(index)) {
      const QSignalBlocker blocker(wAudioApi);
      wAudioApi->setCurrentIndex(audioInstalled_);
    }
  });
  connect(mOutApi, &QComboBox::activated, this, [this](int index) {
    if (!PrepareMidiBackend(index)) {
      const QSignalBlocker blocker(mOutApi);
      mOutApi->setCurrentIndex(midiInstalled_);
    }
  });

  // The designed size is a minimum: the dialog opens larger when the layout needs more room for
  // its rows or fonts.
  const QSize designed(Designed(325), Designed(300));
  resize(designed.expandedTo(sizeHint()));
  move(Designed(240), Designed(57));
}

// Connects the dialog to the session that owns the drivers in use. The drivers have to be
// installed before FormCreate, which lists their devices.
void TwDevices::Attach(Session& session) {
  session_ = &session;
  // The chosen back-ends, or none when they cannot be made: the device side then reports
  // that no driver is present.
  std::string error;
  // An index outside the catalog installs nothing and leaves audioInstalled_ as it was.
  if (catalog_.audioChoice >= 0 && catalog_.audioChoice < static_cast<int>(catalog_.audio.size())) {
    session.UseWaveIn(MakeDriver(catalog_.audio[catalog_.audioChoice].make, &error));
    audioInstalled_ = catalog_.audioChoice;
  }
  if (catalog_.midiChoice >= 0 && catalog_.midiChoice < static_cast<int>(catalog_.midi.size())) {
    session.UseMidiOut(MakeDriver(catalog_.midi[catalog_.midiChoice].make, &error));
    midiInstalled_ = catalog_.midiChoice;
  }
  // Shows what is installed; later choices are compared with these indices to tell a new back-end
  // from the present one.
  wAudioApi->setCurrentIndex(audioInstalled_);
  mOutApi->setCurrentIndex(midiInstalled_);
  if (!error.empty()) ShowError(error, kWaveInOpenError);

  FormCreate();
}

TwDevices::~TwDevices() {
  FormDestroy();
}

// Fills the boxes with start values and hands the settings to the device side twice: first as they
// came, so that they are there for wInInit, then again with the device choices once both lists are
// filled.
void TwDevices::FormCreate() {
  SetText(wFreq, QString::number(ClassicParams{}.SampleRate));
  // The buffer length is a power of two; an exponent of 10 would show 1024. Rounding keeps the
  // floating-point result of pow from being cut one too low.
  SetText(wBufSize, QString::number(std::lround(std::pow(2.0, BufSizeExp))));
  // Index 5 is the item "6", the highest polyphony in the list.
  wPoly->setCurrentIndex(5);
  FillInputDevices();
  Devices().SetSettings(catalog_.startSettings);
  // When this fails the MIDI list stays empty and the settings keep the device choices they came
  // with.
  if (!Devices().wInInit()) return;
  FillMidiDevices();
  HandOver(catalog_.startSettings);
}

// Takes its settings by value, so filling in the device choices leaves catalog_.startSettings
// unchanged.
void TwDevices::HandOver(Settings settings) {
  ReadDeviceChoices(&settings);
  Devices().SetSettings(settings);
}

// Records each device by name and by list index. Input entry 0, or no selection, becomes an empty
// name with index 0, while an input "USB" at entry 2 becomes {"USB", 2}. For MIDI no selection
// stays visible as index -1 with an empty name.
void TwDevices::ReadDeviceChoices(Settings* settings) const {
  const int input = std::max(0, wInDevices->currentIndex());
  settings->audioInput = {input > 0 ? wInDevices->itemText(input).toStdString() : "", input};
  const int midi = mOutDevices->currentIndex();
  settings->midiOutput = {midi >= 0 ? mOutDevices->itemText(midi).toStdString() : "", midi};
}

// Puts the dialog on the main window's top left corner. It is called on every show and every
// activation, so a dialog dragged elsewhere returns there when it is activated again.
void TwDevices::FormActivate() {
  if (main_ != nullptr) move(main_->OwnerWidget()->frameGeometry().topLeft());
}

void TwDevices::FormDestroy() {
  // Ended before the session pointer is cleared, because the learning works on the session's
  // devices.
  learning_.reset();
  // The session, which outlives this dialog, closes the devices and frees their buffers.
  session_ = nullptr;
}

// Starts listening to the input for a noise floor. A click does nothing while a learning is on or
// before Attach has run, and a run in progress is stopped first so that the input is free.
void TwDevices::btLearnClick() {
  if (learning_ || session_ == nullptr) return;
  if (main_ != nullptr) main_->Stop1Click();
  learning_ = std::make_unique<GateLearning>(Devices());
  // The constructor reports a failed start through Failure(), not by throwing, so it is asked for
  // before the button and timer change state.
  if (const std::string failure = learning_->Failure(); !failure.empty()) {
    learning_.reset();
    ShowError(failure, kAppCaption);
    return;
  }
  btLearn->setEnabled(false);
  btLearn->setText(QStringLiteral("Listening"));
  // Looks in every 50 ms; CheckLearning decides when the listening is over.
  learnTimer_->start(50);
}

// Ends the learning in one of three ways: it is done and its gate goes into the box, a run has
// started and it stops without a message, or the input has closed and the user is told why.
void TwDevices::CheckLearning() {
  if (!learning_) return;
  if (learning_->Done()) {
    // Both values are copied out first, because EndLearning destroys the object they come from.
    const double gate = learning_->Gate();
    const double floor = learning_->FloorDbfs();
    EndLearning();
    // Rounded to whole decibels, so -47.6 is entered as -48. This changes the box only; the
    // devices get the gate when Ok reads it.
    SetText(wGate, QString::number(std::lround(gate)));
    if (main_ != nullptr) {
      main_->SetSt1(QStringLiteral("Noise floor %1 dBFS: gate %2 dBFS (Ok takes it)")
                        .arg(std::lround(floor))
                        .arg(std::lround(gate)));
    }
    return;
  }
  // A run started, Ok applied settings, or the input went away: the listening is over.
  const bool running = main_ != nullptr && main_->Running();
  if (running || !Devices().Capture().wInGetOpen()) {
    // Also read before EndLearning, for the same reason. An empty text means the input went away
    // without an error of its own.
    std::string failure = learning_->Failure();
    EndLearning();
    if (!running) {
      ShowError(failure.empty() ? "The input ended before two seconds were heard." : failure,
                kAppCaption);
    }
  }
}

// Must be called with a learning present: learning_ is used without a check when a run is on.
void TwDevices::EndLearning() {
  learnTimer_->stop();
  // A run that took the input over keeps it.
  if (main_ != nullptr && main_->Running()) learning_->GiveUpCapture();
  learning_.reset();
  btLearn->setEnabled(true);
  btLearn->setText(QStringLiteral("Learn"));
}

// Lists the outputs of the installed MIDI driver and selects one. Without any device the entries
// are still listed, but the box shows an empty text and has no selection.
void TwDevices::FillMidiDevices() {
  std::vector<std::string> entries;
  const bool any = Devices().Port().mOutDevicesInit(&entries);
  mOutDevices->clear();
  for (const std::string& entry : entries) mOutDevices->addItem(QString::fromStdString(entry));
  if (any) {
    // The entry asked for on the command line; else the second entry when there is one, as
    // the program always started with, or the only one, so that a single device can be used.
    std::optional<int> entry = ChooseMidiEntry(catalog_.midiEntry, entries);
    // A command-line entry that matches nothing falls back to the default choice instead of
    // leaving the box empty.
    if (!entry) entry = ChooseMidiEntry({}, entries);
    mOutDevices->setCurrentIndex(*entry);
  } else {
    SetText(mOutDevices, QString());
  }
}

void TwDevices::FillInputDevices() {
  // A prepared driver goes first, so the list shows the devices of the back-end chosen in the
  // dialog even though the session still uses the old one.
  WaveInDriver* driver = preparedWaveIn_ ? preparedWaveIn_.get() : session_->CurrentWaveIn();
  wInDevices->clear();
  wInDevices->addItems(InputDeviceEntries(driver));
  wInDevices->setCurrentIndex(0);
}

// Makes the driver of another audio back-end and sets it aside for ApplyDeviceChoice, so leaving
// the dialog without Ok changes nothing in the session. Returns false when the index is out of
// range or the driver cannot be made; the caller then restores the box.
bool TwDevices::PrepareAudioBackend(int index) {
  // Back to the installed back-end: the prepared driver is dropped and the list is read from the
  // session again. Making a second driver of the same kind is not needed.
  if (index == audioInstalled_) {
    preparedWaveIn_.reset();
    FillInputDevices();
    return true;
  }
  if (index < 0 || index >= static_cast<int>(catalog_.audio.size())) return false;
  std::string error;
  std::unique_ptr<WaveInDriver> driver = MakeDriver(catalog_.audio[index].make, &error);
  if (driver == nullptr) {
    ShowError(error, kWaveInOpenError);
    return false;
  }
  preparedWaveIn_ = std::move(driver);
  FillInputDevices();
  return true;
}

// The MIDI counterpart of PrepareAudioBackend, with the same rules for the result and for the
// driver set aside.
bool TwDevices::PrepareMidiBackend(int index) {
  if (index == midiInstalled_) {
    preparedMidiOut_.reset();
    FillMidiDevices();
    return true;
  }
  if (index < 0 || index >= static_cast<int>(catalog_.midi.size())) return false;
  std::string error;
  std::unique_ptr<MidiOutDriver> driver = MakeDriver(catalog_.midi[index].make, &error);
  if (driver == nullptr) {
    ShowError(error, kAppCaption);
    return false;
  }
  preparedMidiOut_ = std::move(driver);
  // Listed from the new back-end, as the device side will list it once it is installed.
  mOutDevices->clear();
  const unsigned count = preparedMidiOut_->GetNumDevs();
  for (unsigned id = 0; id < count; ++id) {
    std::string name;
    preparedMidiOut_->DeviceName(id, &name);
    // Names are cut to 32 characters here so that the entries read the same before and after Ok;
    // shorter names pass whole.
    mOutDevices->addItem(QString::fromStdString(name.substr(0, 32)));
  }
  // "None" is in the list but not selected, so the box has an empty text and index -1.
  if (count == 0) {
    mOutDevices->addItem(QStringLiteral("None"));
    SetText(mOutDevices, QString());
  } else {
    // The second device when there are two or more, otherwise the only one.
    mOutDevices->setCurrentIndex(count >= 2 ? 1 : 0);
  }
  return true;
}

// Moves the prepared drivers into the session. Returns true when there was nothing to do or all is
// installed, and false when the input did not close in time.
bool TwDevices::ApplyDeviceChoice() {
  if (!preparedWaveIn_ && !preparedMidiOut_) return true;
  // The old input driver must not be replaced while its capture is still closing, so this waits up
  // to two seconds. On a timeout the prepared drivers are kept, and another Ok can try again.
  if (Devices().Capture().wInGetOpen() && !Devices().Capture().WaitClosed(kCloseWait)) {
    ShowError("The wave input is still closing. Please try again.", kWaveInOpenError);
    return false;
  }
  if (preparedWaveIn_) {
    // Saved because FillInputDevices goes back to entry 0. The saved index is then held within the
    // new list: entry 3 of a list that now has two entries becomes entry 1.
    const int selection = wInDevices->currentIndex();
    session_->UseWaveIn(std::move(preparedWaveIn_));
    audioInstalled_ = wAudioApi->currentIndex();
    FillInputDevices();
    wInDevices->setCurrentIndex(std::max(0, std::min(selection, wInDevices->count() - 1)));
  }
  if (preparedMidiOut_) {
    // An open port belongs to the old driver and has to be released before that driver is
    // replaced.
    if (Devices().Port().mOutGetOpen()) Devices().Port().mOutRelease();
    const int selection = mOutDevices->currentIndex();
    session_->UseMidiOut(std::move(preparedMidiOut_));
    midiInstalled_ = mOutApi->currentIndex();
    FillMidiDevices();
    // Puts back the user's choice, which FillMidiDevices has just replaced with its default; an
    // index past the end of the new list leaves that default.
    if (selection < mOutDevices->count()) mOutDevices->setCurrentIndex(selection);
  }
  return true;
}

// Takes the dialog's contents in a fixed order: stop the run, install prepared drivers, read,
// check, hand over, apply. Each step that fails returns early with the dialog still open, so
// settingsTaken is emitted only for settings that were applied.
void TwDevices::btwDevicesOkClick() {
  if (main_ != nullptr) {
    QWidget* window = main_->OwnerWidget();
    // Minimizes the main window and restores it at once. Only the minimized bit is changed, so a
    // maximized window stays maximized.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    // Applying replaces the buffers that a run's capture and analysis use: a run in progress
    // stops first, as the Settings button does.
    main_->Stop1Click();
  }
  if (!ApplyDeviceChoice()) return;
  // The settings are read from the controls here and nowhere else; a run uses what Ok read.
  Settings settings = Devices().CurrentSettings();
  std::optional<std::string> refusal = ReadControls(&settings);
  // Each control is read first; the settings are checked as a whole only when all of them could be
  // read.
  if (!refusal) refusal = CheckSettings(settings);
  if (refusal) {
    ShowError(SettingSentence(*refusal), kInvalidSettingCaption);
    return;
  }
  // The device choices are read after ApplyDeviceChoice, which may have refilled both lists.
  ReadDeviceChoices(&settings);
  Devices().SetSettings(settings);
  if (!Devices().ApplySettings()) return;
  hide();
  KeptSettings kept;
  kept.settings = settings;
  kept.graph = cbGraph->isChecked();
  kept.audioInput = settings.audioInput.name;
  // Only a device is kept: not the "None" that stands for having none, nor a MIDI file named
  // on the command line for one run; either leaves the device kept before.
  const int midi = mOutDevices->currentIndex();
  // Asks for the driver's type, since a file output can appear in the list like a device.
  const bool toFile = dynamic_cast<MidiFileOutDriver*>(CurrentMidiOut()) != nullptr;
  // Comparing with the device count leaves "None" out: with no devices the count is 0, and entry 0
  // is not below it.
  if (midi >= 0 && static_cast<unsigned>(midi) < Devices().Port().MidiDeviceCount() && !toFile) {
    keptMidiOutput_ = mOutDevices->currentText().toStdString();
  }
  kept.midiOutput = keptMidiOutput_;
  emit settingsTaken(kept);
}

// Puts the default settings into the controls; the devices see them only after Ok. The graph is
// the exception, since its check box acts at once. The chosen back-ends stay as they are.
void TwDevices::btwDevicesResetClick() {
  ShowSettings(Settings{});
  cbGraph->setChecked(false);
  wInDevices->setCurrentIndex(wInDevices->count() > 0 ? 0 : -1);
  // Forgets the kept output too; otherwise an Ok without a usable device would keep the old name
  // again.
  keptMidiOutput_.clear();
  std::vector<std::string> entries;
  for (int i = 0; i < mOutDevices->count(); ++i) {
    entries.push_back(mOutDevices->itemText(i).toStdString());
  }
  // The same default as on a fresh start. An empty result leaves the selection alone.
  if (const std::optional<int> entry = ChooseMidiEntry({}, entries)) {
    mOutDevices->setCurrentIndex(*entry);
  }
}

// Selects the devices named in the kept settings, for the input and the MIDI output separately as
// the two flags say. A device that is not found leaves its box as it was, and the returned text
// comes from the choice's `gone` field.
std::string TwDevices::SelectKeptDevices(const KeptSettings& kept, bool input, bool midi) {
  auto names = [](const QComboBox* box, int first) {
    std::vector<std::string> list;
    for (int i = 0; i < box->count(); ++i) {
      // Entries before `first` keep their place but lose their name. The indices still match the
      // box, and a kept name cannot match the default input entry by its label.
      list.push_back(i < first ? std::string() : box->itemText(i).toStdString());
    }
    return list;
  };
  // Stored even when `midi` is false, so that an Ok without a real device selected keeps this
  // name.
  keptMidiOutput_ = kept.midiOutput;
  const KeptDeviceChoice choice =
      ChooseKeptDevices(input ? kept.audioInput : "", names(wInDevices, 1),
                        midi ? kept.midiOutput : "", names(mOutDevices, 0));
  if (choice.audioInput) wInDevices->setCurrentIndex(*choice.audioInput);
  if (choice.midiOutput) mOutDevices->setCurrentIndex(*choice.midiOutput);
  return choice.gone;
}

// Adds the box's text to its list unless an item with exactly that text is there, so leaving the
// box repeatedly does not pile up copies.
void TwDevices::CompleteList(QComboBox* box) {
  const QString text = box->currentText();
  for (int i = 0; i < box->count(); ++i) {
    if (box->itemText(i) == text) return;
  }
  box->addItem(text);
}

// Adds whatever was typed without checking that it is a number; ReadControls does the checking on
// Ok, when the analysis uses the rate.
void TwDevices::wFreqChange() {
  CompleteList(wFreq);
}

// Checks the typed size before it joins the list: an oversized number is replaced first, so the
// list gets the replacement, and a text that is no number gives a message and is not added.
void TwDevices::wBufSizeExit() {
  try {
    if (StrToInt(wBufSize->currentText().toStdString()) > kLargestBuffer) {
      wBufSize->setEditText(QString::fromLatin1(kOversizeBuffer));
    }
  } catch (const ConversionError& e) {
    ShowConversionError(e.what());
    return;
  }
  CompleteList(wBufSize);
}

// Removes the selected item on Ctrl+Delete and then shows the first one left, or an empty box.
// With "512" selected in the original sizes, "1024" is shown afterwards. With no item selected
// nothing is removed, but the first item is still selected.
void TwDevices::RemoveSelectedItem(QComboBox* box, int& key, Qt::KeyboardModifiers shift,
                                   Qt::MouseButtons buttons) {
  // Keeps only the four real modifiers. The keypad flag is dropped, so Ctrl with the keypad's
  // Delete works too, while Ctrl+Shift+Delete does not match.
  const Qt::KeyboardModifiers held =
      shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (key != Qt::Key_Delete || held != Qt::ControlModifier || buttons != Qt::NoButton) return;
  // A key of 0 tells eventFilter that the press has been used up.
  key = 0;
  const int selected = box->currentIndex();
  if (selected >= 0) box->removeItem(selected);
  const bool any = box->count() > 0;
  box->setCurrentIndex(any ? 0 : -1);
  box->setEditText(any ? box->itemText(0) : QString());
  box->update();
}

void TwDevices::wFreqKeyDown(int& key, Qt::KeyboardModifiers shift, Qt::MouseButtons buttons) {
  RemoveSelectedItem(wFreq, key, shift, buttons);
}

void TwDevices::wBufSizeKeyDown(int& key, Qt::KeyboardModifiers shift, Qt::MouseButtons buttons) {
  RemoveSelectedItem(wBufSize, key, shift, buttons);
}

// Reads all controls into a copy and returns the first refusal in the order of the table. The
// caller's settings change only when everything was accepted, so a refusal cannot leave them half
// updated.
std::optional<std::string> TwDevices::ReadControls(Settings* settings) const {
  Settings read = *settings;
  // Read before the texts, because it decides which of them apply.
  read.analysis = wAnalysis->currentIndex() == kHarmonicIndex ? AnalysisKind::kHarmonic
                                                              : AnalysisKind::kClassic;
  const std::pair<Setting, std::string> texts[] = {
      {Setting::kBlock, wBufSize->currentText().toStdString()},
      {Setting::kBits, wBitsButtons->checkedId() == 1 ? "16" : "8"},
      {Setting::kPolyphony, wPoly->currentText().toStdString()},
      // Only the first two characters count: the items carry a remark.
      {Setting::kOctave, wOctave->currentText().left(2).toStdString()},
      {Setting::kSemitones, wSemitones->currentText().toStdString()},
      {Setting::kRate, wFreq->currentText().toStdString()},
      {Setting::kChannel, wChannel->currentText().toStdString()},
      {Setting::kGate, wGate->currentText().toStdString()},
      {Setting::kReference, wReference->currentText().toStdString()},
      {Setting::kTunerOnly, cbTunerOnly->isChecked() ? "on" : "off"},
      {Setting::kTranspose, wTranspose->currentText().toStdString()},
      {Setting::kVelocity, wVelocity->currentText().toStdString()},
      {Setting::kBend, cbBend->isChecked() ? "on" : "off"},
      {Setting::kRecordFolder, wRecordFolder->text().toStdString()},
  };
  for (const auto& [setting, text] : texts) {
    // A setting the chosen analysis does not use is skipped, so a bad text in its disabled box
    // cannot block Ok.
    if (!SettingApplies(setting, read.analysis)) continue;
    if (auto refusal = ReadSetting(setting, text, &read)) return refusal;
  }
  // A folder typed here must be there now; a kept one is asked only when a take begins.
  if (!read.recordFolder.empty() && read.recordFolder != settings->recordFolder) {
    if (auto refusal = CheckRecordFolder(read.recordFolder)) return refusal;
  }
  *settings = read;
  return std::nullopt;
}

// Writes settings into the controls, the reverse of ReadControls. It changes the dialog only and
// does not touch the devices.
void TwDevices::ShowSettings(const Settings& settings) {
  auto show = [&settings](QComboBox* box, Setting setting) {
    const QString text = QString::fromStdString(SettingText(setting, settings));
    // A text that already matches is left alone, along with its selection.
    if (box->currentText() == text) return;
    // Only an exact match selects an item. A text of "-1" for the octave does not match "-1 (not
    // recommended)", so it is entered as typed text, which ReadControls reads the same way.
    const int item = box->findText(text, Qt::MatchExactly);
    if (item >= 0) {
      box->setCurrentIndex(item);
    } else {
      SetText(box, text);
    }
  };
  show(wFreq, Setting::kRate);
  show(wBufSize, Setting::kBlock);
  show(wPoly, Setting::kPolyphony);
  show(wOctave, Setting::kOctave);
  show(wSemitones, Setting::kSemitones);
  show(wChannel, Setting::kChannel);
  show(wGate, Setting::kGate);
  show(wReference, Setting::kReference);
  cbTunerOnly->setChecked(settings.tunerOnly);
  show(wTranspose, Setting::kTranspose);
  show(wVelocity, Setting::kVelocity);
  cbBend->setChecked(settings.bendOneNote);
  // Compared first because setText moves the cursor to the end and clears the undo history.
  if (wRecordFolder->text().toStdString() != settings.recordFolder) {
    wRecordFolder->setText(QString::fromStdString(settings.recordFolder));
  }
  if (QAbstractButton* bits = wBitsButtons->button(settings.sampleBits == 16 ? 1 : 0)) {
    bits->setChecked(true);
  }
  // If this changes the index, wAnalysisChange runs and updates which controls are enabled.
  wAnalysis->setCurrentIndex(settings.Harmonic() ? kHarmonicIndex : 0);
}

// Rate, buffer size, sample bits and semitones can be edited for the classic analysis only. Learn
// is the opposite: it needs the harmonic analysis, and no learning already in progress.
void TwDevices::wAnalysisChange() {
  const bool classic = wAnalysis->currentIndex() != kHarmonicIndex;
  for (QWidget* w : std::initializer_list<QWidget*>{wFreq, Label3, wBufSize, Label4, wBits,
                                                    wSemitones, StaticText2}) {
    w->setEnabled(classic);
  }
  btLearn->setEnabled(!classic && !learning_);
}

void TwDevices::ShowError(const std::string& text, const std::string& caption) {
  // A hidden dialog cannot sensibly carry a message box, so the main window is used then, as with
  // an error during Attach before the dialog is shown. Without an owner the parent is null.
  boxes_.Show(isVisible() ? static_cast<QWidget*>(this) : WindowOf(main_),
              {QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
               QMessageBox::Ok});
}

void TwDevices::ShowConversionError(const std::string& text) {
  boxes_.Show(isVisible() ? static_cast<QWidget*>(this) : WindowOf(main_),
              {QMessageBox::Critical, QStringLiteral("Kelvane"), QString::fromStdString(text),
               QMessageBox::Ok});
}

// May be called from a thread other than the dialog's. Widgets may be used on the GUI thread only,
// so such a call is queued and the text appears a little later; on the dialog's own thread it is
// set at once.
void TwDevices::SetSt1(const std::string& text) {
  if (main_ == nullptr) return;
  const QString qtext = QString::fromStdString(text);
  if (QThread::currentThread() == thread()) {
    main_->SetSt1(qtext);
    return;
  }
  // The queued function holds copies of the owner pointer and the text, not `this`. With the
  // owner's widget as context, Qt drops the call if that widget is destroyed first.
  DialogOwner* target = main_;
  QMetaObject::invokeMethod(
      target->OwnerWidget(), [target, qtext] { target->SetSt1(qtext); }, Qt::QueuedConnection);
}

bool TwDevices::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(event);
}

// Handles key presses and loss of focus for the two watched boxes and passes everything else to
// the base class.
bool TwDevices::eventFilter(QObject* watched, QEvent* event) {
  const bool freq = watched == wFreq;
  const bool bufSize = watched == wBufSize;
  if (!freq && !bufSize) return QDialog::eventFilter(watched, event);

  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A copy that the key handlers may set to 0. The event is then swallowed, so that Delete does
    // not also edit the text; any other key goes on to the box.
    int code = key->key();
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    if (freq) wFreqKeyDown(code, key->modifiers(), buttons);
    if (bufSize) wBufSizeKeyDown(code, key->modifiers(), buttons);
    if (code == 0) return true;
  } else if (event->type() == QEvent::FocusOut) {
    // Leaving the box, not opening its list or switching to another program.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Opening the list or changing to another window also takes the focus away, but the user is
    // not finished with the box then: completing the list or showing a message about a half-typed
    // number would come too early.
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
      if (freq) wFreqChange();
      if (bufSize) wBufSizeExit();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TwDevices::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Moves the dialog on showing as well, since being shown does not guarantee that the window is
  // activated.
  FormActivate();
}

}  // namespace kelvane
