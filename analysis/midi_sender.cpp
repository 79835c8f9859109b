/*
 * Defines two process-wide atomics: a sender pointer, initially null, and a counter.
 */
#include "analysis/midi_sender.h"

namespace kelvane {

std::atomic<MidiSender*> MidiOut{nullptr};
std::atomic<uint64_t> DroppedMessages{0};

}  // namespace kelvane
