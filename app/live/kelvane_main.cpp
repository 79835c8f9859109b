// kelvane: the live guitar-to-MIDI converter, with its window or, with --headless, without.
#include <iostream>
#include <memory>

#include "app/file_rules.h"
#include "app/kept_options.h"
#include "app/live/device_choice.h"
#include "app/live/display_check.h"
#include "app/live/headless.h"
#include "app/options.h"
#include "devices/audio/audio_file.h"
#include "devices/backends/driver_factory.h"
#include "kelvane_version.h"
#include "ui/windows_app.h"

// Turns the command line into one of several ways to run and returns its exit status. Help,
// version, the input list and the headless run each return before the display is looked at,
// because none of them opens a window. What remains is the windowed run, which gathers its
// devices, files and settings in WindowsOptions and hands them to RunWindows.
int main(int argc, char** argv) {
  kelvane::SetUpAudioLibraries();
  kelvane::CommandLine line;
  if (auto error = kelvane::ReadCommandLine(kelvane::Program::kLive, argc, argv,
                                            kelvane::UserSettingsPath(), &line)) {
    std::cerr << "kelvane: " << *error << "\n";
    return 2;
  }
  // A problem with the kept settings does not end the program; it is printed here and also passed
  // to the window through keptProblem.
  if (line.keptProblem) std::cerr << "kelvane: " << *line.keptProblem << "\n";
  const kelvane::Options& options = line.options;
  if (!options.note.empty()) std::cerr << "kelvane: " << options.note << "\n";
  if (options.help) {
    std::cout << kelvane::UsageText(kelvane::Program::kLive);
    return 0;
  }
  if (options.version) {
    std::cout << "kelvane " << kelvane::kVersion << "\n";
    return 0;
  }
  if (options.listInputs) return kelvane::ListInputs(options);
  if (options.headless) return kelvane::RunHeadless(options, line.kept);
  if (kelvane::LacksDisplay()) {
    std::cerr << "kelvane: there is no display; --headless runs without windows\n";
    return 2;
  }

  // RunHeadless makes this same check for itself. An output that is an index or part of a name is
  // passed as empty, since it names no file.
  if (auto refusal = kelvane::CheckLiveFiles(
          options.inputFile, kelvane::IsMidiFilePath(options.midiOut) ? options.midiOut : "",
          options.settings.Harmonic())) {
    std::cerr << "kelvane: " << *refusal << "\n";
    return 2;
  }
  kelvane::WindowsOptions windows;
  // One link serves both the choice of devices and the window that uses them.
  windows.jack = std::make_shared<kelvane::JackLink>();
  kelvane::DeviceChoice choice = kelvane::ChooseDevices(options, windows.jack);
  windows.inputFile = options.inputFile;
  windows.midiFile = choice.midiFile;
  if (!kelvane::IsMidiFilePath(options.midiOut)) windows.midiEntry = options.midiOut;
  windows.audioApi = choice.audioApi;
  windows.midiApi = choice.midiApi;
  windows.settings = options.settings;
  windows.kept = line.kept;
  windows.keptPath = line.keptPath;
  windows.keptProblem = line.keptProblem.value_or("");
  return kelvane::RunWindows(argc, argv, windows);
}
