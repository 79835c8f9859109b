// The windowed program: the three windows, their order of creation and of destruction, and
// what they share (design metrics, message boxes).
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/backends/driver_factory.h"
#include "session/session.h"
#include "session/settings_store.h"
#include "ui/devices_dialog.h"
#include "ui/message_boxes.h"

class QWidget;

namespace kelvane {

class TMain;
class TwDevices;
class TAboutBox;

struct WindowsOptions {
  std::string inputFile;             // offers the "File" audio back-end, reading this recording
  std::string midiFile;              // offers the "File" MIDI back-end, writing this file
  std::string midiEntry;             // the MIDI entry to start with: an index or part of a name
  std::optional<AudioApi> audioApi;  // none: the system's default
  std::optional<MidiApi> midiApi;
  // Shared by every JACK back-end the dialog makes; none: one for the windows of their own.
  std::shared_ptr<JackLink> jack;
  // The settings the dialog starts with (the kept ones under the command line's).
  Settings settings;
  // The settings kept from the last run, kept again at each Ok and at exit in `keptPath`
  // (none: nothing is kept); `keptProblem` says in one line why a damaged file was ignored.
  KeptSettings kept;
  std::string keptPath;
  std::string keptProblem;
};

// The back-ends the options allow, in the dialog's order, with the chosen one selected.
DriverCatalog CatalogFor(const WindowsOptions& options);

// Everything the windowed program is made of: the windows, and the session they drive, which
// reports to the main window and the dialog and so is made after them and goes before them.
class KelvaneWindows {
 public:
  // `boxes` takes the windows' message boxes; none: real, modal ones.
  explicit KelvaneWindows(DriverCatalog catalog, MessageBoxSink boxes = {});
  // Stops a run, ends the session, then destroys the windows in the reverse order of their
  // creation.
  ~KelvaneWindows();
  KelvaneWindows(const KelvaneWindows&) = delete;
  KelvaneWindows& operator=(const KelvaneWindows&) = delete;

  // Shows the start settings and the kept devices, and keeps what each Ok takes: the values
  // it changed, over what the file holds by then.
  void Start(const WindowsOptions& options);
  // At exit: keeps what an Ok took and could not keep then; nothing when every Ok was kept,
  // so another window's settings and a hand edit since are left as they are. The one line
  // when the file could not be written.
  std::optional<std::string> KeepUnsaved();

  TMain* main = nullptr;
  TwDevices* devices = nullptr;
  TAboutBox* about = nullptr;
  std::unique_ptr<Session> session;

 private:
  std::optional<std::string> Keep();

  // Before the windows, which show their boxes through it.
  MessageBoxes boxes_;

  KeptSettings kept_;   // what the last Ok took
  KeptSettings saved_;  // what the file held when this window last read or wrote it
  std::string keptPath_;
};

// Creates the windows, shows the main window and runs until it closes.
int RunWindows(int argc, char** argv, WindowsOptions options);

}  // namespace kelvane
