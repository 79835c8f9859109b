// The settings dialog "Wave Devices": every setting of the program in its controls, applied on
// Ok and at every Start. It chooses the session's audio and MIDI drivers and settings.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "devices/contract/wave_in_driver.h"
#include "session/gate_learning.h"
#include "session/session.h"
#include "session/settings_store.h"
#include "ui/message_boxes.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kelvane {

class DialogOwner;

// The audio and MIDI back-ends the dialog offers, in its order, and which is chosen.
struct AudioBackend {
  std::string name;
  std::function<std::unique_ptr<WaveInDriver>()> make;
};
struct MidiBackend {
  std::string name;
  std::function<std::unique_ptr<MidiOutDriver>()> make;
};
struct DriverCatalog {
  std::vector<AudioBackend> audio;
  int audioChoice = 0;
  std::vector<MidiBackend> midi;
  int midiChoice = 0;
  // The MIDI entry to start with: an index or part of a name; empty for the usual one.
  std::string midiEntry;
  // The settings the device side starts with, before the dialog shows any.
  Settings startSettings;
};

class TwDevices : public QDialog, public DevicesUi {
  Q_OBJECT

 public:
  // `main` is the main window, created before.
  TwDevices(DialogOwner* main, DriverCatalog catalog, const MessageBoxes& boxes,
            QWidget* parent = nullptr);
  ~TwDevices() override;

  // Puts the catalogue's chosen back-ends in `session`, which shows its texts and boxes through
  // this dialog, and applies the start settings (FormCreate). Once, right after construction;
  // the session outlives the dialog's use of it.
  void Attach(Session& session);

  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void btwDevicesOkClick();
  void wFreqChange();
  void wBufSizeExit();
  // Ctrl+Delete alone removes the selected item; `key` becomes 0 when the key was used.
  void wFreqKeyDown(int& key, Qt::KeyboardModifiers shift, Qt::MouseButtons buttons = {});
  void wBufSizeKeyDown(int& key, Qt::KeyboardModifiers shift, Qt::MouseButtons buttons = {});

  // Puts newly chosen back-ends in place (all devices closed) and lists their devices again;
  // Ok calls it. False, with the reason shown, when it could not.
  bool ApplyDeviceChoice();

  WaveDevices& Devices() { return session_->Devices(); }
  WaveInDriver* CurrentWaveIn() const { return session_->CurrentWaveIn(); }
  MidiOutDriver* CurrentMidiOut() const { return session_->CurrentMidiOut(); }

  // Hands `settings` to the session with the devices the lists select: what the next run uses.
  void HandOver(Settings settings);

  // Shows `settings` in the controls (the command line's, at the start); a control already
  // showing its value is left as it is.
  void ShowSettings(const Settings& settings);
  // The settings the controls show, read on top of `settings`: the analysis, then each
  // setting it uses. A control whose text the setting refuses gives the reason instead.
  std::optional<std::string> ReadControls(Settings* settings) const;
  // Selects the devices `kept` names (the input when `input`, the MIDI output when `midi`);
  // one that is gone leaves the default and is named in the returned line, else empty.
  std::string SelectKeptDevices(const KeptSettings& kept, bool input, bool midi);
  // Reset: every control back to its first value; nothing is applied before Ok.
  void btwDevicesResetClick();
  // Greys out what the chosen analysis does not use: rate, buffer size, bits and sub-steps
  // while Harmonic is chosen.
  void wAnalysisChange();
  // Learn: stops a run, listens to two seconds of the quiet input and puts the gate a few dB
  // above its noise floor into the Gate box; Ok takes it like a typed one.
  void btLearnClick();
  bool Learning() const { return learning_ != nullptr; }

  // DevicesUi
  void ShowError(const std::string& text, const std::string& caption) override;
  void SetSt1(const std::string& text) override;

  // In tab order.
  QComboBox* mOutDevices;
  QComboBox* wFreq;
  QComboBox* wBufSize;
  QComboBox* wPoly;
  QComboBox* wOctave;
  QCheckBox* cbGraph;
  QGroupBox* wBits;
  QPushButton* btwDevicesOk;
  QPushButton* btwDevicesReset;
  QLabel* StaticText1;
  QLabel* StaticText2;
  QComboBox* wSemitones;
  QComboBox* wAudioApi;
  QComboBox* wInDevices;
  QComboBox* mOutApi;
  QComboBox* wAnalysis;
  QComboBox* wChannel;
  QComboBox* wGate;
  QPushButton* btLearn;
  QComboBox* wReference;
  QCheckBox* cbTunerOnly;
  QComboBox* wTranspose;
  QComboBox* wVelocity;
  QCheckBox* cbBend;
  QLineEdit* wRecordFolder;  // empty: the default, shown greyed in it
  QPushButton* btRecordFolder;

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* LabelAudioApi;
  QLabel* LabelInDevices;
  QLabel* LabelMidiApi;
  QLabel* LabelAnalysis;
  QLabel* LabelChannel;
  QLabel* LabelGate;
  QLabel* LabelReference;
  QLabel* LabelTranspose;
  QLabel* LabelVelocity;
  QLabel* LabelRecordFolder;
  QButtonGroup* wBitsButtons;

 signals:
  // What an Ok took and applied, to be kept for the next start.
  void settingsTaken(const kelvane::KeptSettings& kept);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The exit handlers' common tail: append the text unless an item equals it exactly.
  static void CompleteList(QComboBox* box);
  static void RemoveSelectedItem(QComboBox* box, int& key, Qt::KeyboardModifiers shift,
                                 Qt::MouseButtons buttons);
  void ShowConversionError(const std::string& text);
  void FillInputDevices();
  // The devices the lists select, into `settings`.
  void ReadDeviceChoices(Settings* settings) const;
  void FillMidiDevices();
  // Makes the drivers of newly chosen back-ends; false, with the reason shown, when one
  // could not be made. The old drivers stay until Ok installs the new ones.
  bool PrepareAudioBackend(int index);
  bool PrepareMidiBackend(int index);

  DialogOwner* main_;
  DriverCatalog catalog_;
  const MessageBoxes& boxes_;
  int audioInstalled_ = -1;
  int midiInstalled_ = -1;
  std::unique_ptr<WaveInDriver> preparedWaveIn_;
  std::unique_ptr<MidiOutDriver> preparedMidiOut_;
  Session* session_ = nullptr;
  // The MIDI output kept by name: the last device an Ok took, never a placeholder.
  std::string keptMidiOutput_;
  // While Learn listens; the timer looks whether it is done.
  void CheckLearning();
  void EndLearning();
  std::unique_ptr<GateLearning> learning_;
  QTimer* learnTimer_ = nullptr;
};

}  // namespace kelvane
