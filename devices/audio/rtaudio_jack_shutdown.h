// Taking over the shutdown of an RtAudio JACK stream's client.
//
// RtAudio 5.2 keeps the JACK client of a stream to itself. When the server shuts that client
// down, RtAudio closes the stream from a thread of its own, and that close can deadlock inside
// libjack with the client's own threads, after which every JACK call of the process hangs.
// So the shutdown is taken over: the stream's client gets our shutdown callback before it is
// activated, which reports the loss at once, and the stream is then left alone for good. This
// reaches into what RtAudio keeps protected, so it is done only for the version whose layout
// it knows.
#pragma once

#include <jack/jack.h>

#include <memory>
#include <string>

#include "devices/audio/rtaudio_access.h"

namespace kelvane {

// Gives the open stream's client `onShutdown` in place of RtAudio's own; false where that
// cannot be done safely, and RtAudio keeps its own.
bool TakeOverJackShutdown(RtAudioAccess& rt, const std::string& clientName,
                          JackShutdownCallback onShutdown, void* arg);

// Gives the open stream's client `onXrun` in place of RtAudio's own, which must never run:
// RtAudio 5.2 registers it with the address of a local variable of the function that opened
// the stream, so the first xrun (other clients coming and going while the stream starts are
// enough) writes through whatever that stack slot holds by then. Corrupting the stream's own
// state that way made the callback fail, which deactivates the client for good: the capture
// then stalls. False where the client cannot be had safely.
bool TakeOverJackXrun(RtAudioAccess& rt, const std::string& clientName, JackXRunCallback onXrun,
                      void* arg);

// Keeps a stream given up on, and what its callbacks reach, for the life of the process,
// never touched again.
void AbandonStream(std::unique_ptr<RtAudioAccess> rt, std::shared_ptr<void> callbackData);

}  // namespace kelvane
