// Result codes of the multimedia layer and their texts.
#pragma once

#include <cstdint>

namespace kelvane {

using MmResult = uint32_t;

inline constexpr MmResult MMSYSERR_NOERROR = 0;
inline constexpr MmResult MMSYSERR_ERROR = 1;
inline constexpr MmResult MMSYSERR_BADDEVICEID = 2;
inline constexpr MmResult MMSYSERR_ALLOCATED = 4;
inline constexpr MmResult MMSYSERR_INVALHANDLE = 5;
inline constexpr MmResult MMSYSERR_NODRIVER = 6;
inline constexpr MmResult MMSYSERR_NOMEM = 7;
inline constexpr MmResult MMSYSERR_BADERRNUM = 9;
inline constexpr MmResult MMSYSERR_INVALPARAM = 11;
inline constexpr MmResult WAVERR_BADFORMAT = 32;
// The MIDI device cannot take the message now; offering it again later may succeed.
inline constexpr MmResult MIDIERR_NOTREADY = 67;

// Copies the text of `code` into `text` (at most size - 1 characters and a terminating zero).
// Answers MMSYSERR_BADERRNUM, leaving `text` empty, when the layer has no text for the code.
MmResult waveInGetErrorText(MmResult code, char* text, unsigned size);

}  // namespace kelvane
