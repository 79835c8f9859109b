// The offline converter: a recording in, a MIDI file (and optionally the message stream as
// text) out, analysed block by block with the live program's code.
#pragma once

#include <ostream>

#include "app/common/options.h"

namespace kelvane {

// Exit status: 0 done, 1 the output could not be written, 2 bad arguments or input.
int RunConvert(const Options& options, std::ostream& err, bool progress);

// One message as the events text writes it: "12.345678 90 2D 2D".
std::string EventLine(double seconds, uint32_t message);

}  // namespace kelvane
