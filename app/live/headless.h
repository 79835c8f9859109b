// The live pipeline without windows: a guitar-to-MIDI box with no screen.
#pragma once

#include "app/options.h"
#include "session/settings_store.h"

namespace kelvane {

// Runs until SIGINT or SIGTERM, the end of the input file, or a lost device; then stops as
// Stop does. Exit status 0, or 2 with a one-line error when the run cannot start. A signal
// while the run is still starting ends the program at once ("Stopped.", status 0), whatever
// the start waits for; a second signal while a run stops ends it at once (status 1).
// The devices `kept` names are used where the command line names none; one that is gone is
// said in one line and the default is used.
int RunHeadless(const Options& options, const KeptSettings& kept = {});

// Prints the audio inputs of the chosen system; 1 when there is none.
int ListInputs(const Options& options);

}  // namespace kelvane
