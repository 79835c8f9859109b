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

// The windows were laid out at 120 pixels per inch; every size and place is scaled from there
// to the screen's logical resolution.
double DesignScale();
int Designed(int designedPixels);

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

  // Shows the start settings and the kept devices, and keeps what each Ok takes.
  void Start(const WindowsOptions& options);

  TMain* main = nullptr;
  TwDevices* devices = nullptr;
  TAboutBox* about = nullptr;
  std::unique_ptr<Session> session;

 private:
  void Keep() const;

  // Before the windows, which show their boxes through it.
  MessageBoxes boxes_;

  KeptSettings kept_;
  std::string keptPath_;
  // A damaged file stays as it is until an Ok replaces it.
  bool keepAtExit_ = false;
};

// Creates the windows, shows the main window and runs until it closes.
int RunWindows(int argc, char** argv, WindowsOptions options);

}  // namespace kelvane
