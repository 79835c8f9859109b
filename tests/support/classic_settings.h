// The first settings with the classic analysis asked for, as --analysis classic gives them.
#pragma once

#include "session/settings.h"

namespace kelvane {

inline Settings ClassicSettings() {
  Settings settings;
  settings.analysis = AnalysisKind::kClassic;
  return settings;
}

}  // namespace kelvane
