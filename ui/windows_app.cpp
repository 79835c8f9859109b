#include "ui/windows_app.h"

#include <QApplication>
#include <QCheckBox>
#include <cstdio>
#include <memory>

#include "ui/about_box.h"
#include "ui/devices_dialog.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/platform_guard.h"

namespace kelvane {

DriverCatalog CatalogFor(const WindowsOptions& options) {
  DriverCatalog catalog;
  catalog.midiEntry = options.midiEntry;
  catalog.startSettings = options.settings;
  std::vector<AudioApi> audio{AudioApi::kAlsa, AudioApi::kPulse, AudioApi::kJack};
  if (!options.inputFile.empty()) audio.push_back(AudioApi::kFile);
  std::vector<MidiApi> midi{MidiApi::kAlsa, MidiApi::kJack};
  if (!options.midiFile.empty()) midi.push_back(MidiApi::kFile);

  auto audioName = [](AudioApi api) -> std::string {
    switch (api) {
      case AudioApi::kAlsa:
        return "ALSA";
      case AudioApi::kPulse:
        return "PulseAudio";
      case AudioApi::kJack:
        return "JACK";
      case AudioApi::kFile:
        return "File";
    }
    return AudioApiName(api);
  };
  auto midiName = [](MidiApi api) -> std::string {
    switch (api) {
      case MidiApi::kAlsa:
        return "ALSA";
      case MidiApi::kJack:
        return "JACK";
      case MidiApi::kFile:
        return "File";
    }
    return MidiApiName(api);
  };

  const std::shared_ptr<JackLink> jack =
      options.jack != nullptr ? options.jack : std::make_shared<JackLink>();
  // An input file given on the command line is what the user wants to hear first.
  const AudioApi audioChoice = options.audioApi.value_or(
      options.inputFile.empty() ? DefaultAudioApi(jack) : AudioApi::kFile);
  const MidiApi midiChoice =
      options.midiApi.value_or(options.midiFile.empty() ? DefaultMidiApi(jack) : MidiApi::kFile);
  for (AudioApi api : audio) {
    if (api == audioChoice) catalog.audioChoice = static_cast<int>(catalog.audio.size());
    catalog.audio.push_back({audioName(api), [api, file = options.inputFile, jack] {
                               return MakeWaveInDriver(api, file, jack);
                             }});
  }
  for (MidiApi api : midi) {
    if (api == midiChoice) catalog.midiChoice = static_cast<int>(catalog.midi.size());
    catalog.midi.push_back({midiName(api), [api, file = options.midiFile, jack] {
                              return MakeMidiOutDriver(api, file, jack);
                            }});
  }
  return catalog;
}

KelvaneWindows::KelvaneWindows(DriverCatalog catalog, MessageBoxSink boxes)
    : boxes_(std::move(boxes)) {
  main = new TMain(boxes_);
  devices = new TwDevices(main, std::move(catalog), boxes_);
  session = std::make_unique<Session>(*devices, *main, *main);
  devices->Attach(*session);
  main->Attach(session.get(), devices);
  about = new TAboutBox(main);
  main->SetAboutBox(about);
}

void KelvaneWindows::Start(const WindowsOptions& options) {
  // A damaged file was read as the defaults, and stays as it is until an Ok replaces it.
  kept_ = options.kept;
  saved_ = options.kept;
  keptPath_ = options.keptPath;
  devices->ShowSettings(options.settings);
  devices->cbGraph->setChecked(options.kept.graph);
  // A device named on the command line wins over the kept one.
  const std::string gone =
      devices->SelectKeptDevices(options.kept, options.inputFile.empty(),
                                 options.midiEntry.empty() && options.midiFile.empty());
  devices->HandOver(options.settings);
  if (!options.keptProblem.empty()) main->SetSt1(QString::fromStdString(options.keptProblem));
  if (!gone.empty()) main->SetSt1(QString::fromStdString(SettingSentence(gone)));
  QObject::connect(devices, &TwDevices::settingsTaken, main, [this](const KeptSettings& kept) {
    kept_ = kept;
    if (auto problem = Keep()) main->SetSt1(QString::fromStdString(*problem));
  });
}

std::optional<std::string> KelvaneWindows::Keep() {
  if (keptPath_.empty()) return std::nullopt;
  auto problem = SaveChangedSettings(keptPath_, saved_, kept_);
  if (!problem) saved_ = kept_;
  return problem;
}

std::optional<std::string> KelvaneWindows::KeepUnsaved() {
  if (kept_ == saved_) return std::nullopt;
  return Keep();
}

KelvaneWindows::~KelvaneWindows() {
  // The run stops while the window can still show it; the session then waits for the analysis
  // and the capture, telling the windows, which go after it.
  main->Stop1Click();
  main->Detach();
  session.reset();
  main->SetAboutBox(nullptr);
  delete about;
  delete devices;
  delete main;
}

namespace {

// The application object, made where a platform that cannot start ends the program in one
// line rather than Qt's abort.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
  PlatformGuard guard;
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

int RunWindows(int argc, char** argv, WindowsOptions options) {
  std::unique_ptr<QApplication> application = MakeApplication(argc, argv);
  QApplication& app = *application;
  QApplication::setApplicationName(QStringLiteral("Kelvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kelvane"));
  QApplication::setDesktopFileName(QStringLiteral("kelvane"));
  QApplication::setWindowIcon(AppIcon());
  // The program ends with its main window, even while the dialog is still open.
  QApplication::setQuitOnLastWindowClosed(false);

  KelvaneWindows windows(CatalogFor(options));
  windows.Start(options);
  QObject::connect(windows.main, &TMain::closed, &app, &QCoreApplication::quit);
  windows.main->show();
  const int status = QApplication::exec();
  // The window is gone: standard error is the one place left to say it.
  if (auto problem = windows.KeepUnsaved()) std::fprintf(stderr, "kelvane: %s\n", problem->c_str());
  return status;
}

}  // namespace kelvane
