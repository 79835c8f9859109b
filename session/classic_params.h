// The classic analysis' parameters from the settings: the live program and the converter derive
// them here alike.
#pragma once

#include "analysis/classic/params.h"
#include "session/settings.h"

namespace kelvane {

// For settings that CheckSettings accepts.
ClassicParams ClassicParamsFor(const Settings& settings);

}  // namespace kelvane
