/*
 * Maps result codes to fixed English sentences and copies them, cut to fit, into a caller's
 * buffer.
 */
#include "devices/contract/mm_result.h"

#include <cstring>

namespace kelvane {

namespace {

const char* TextOf(MmResult code) {
  switch (code) {
    case MMSYSERR_NOERROR:
      return "The command completed successfully.";
    case MMSYSERR_ERROR:
      return "An unspecified error occurred.";
    case MMSYSERR_BADDEVICEID:
      return "The specified device identifier is out of range.";
    case MMSYSERR_ALLOCATED:
      return "The specified resource is already allocated.";
    case MMSYSERR_INVALHANDLE:
      return "The specified device handle is invalid.";
    case MMSYSERR_NODRIVER:
      return "No device driver is present.";
    case MMSYSERR_NOMEM:
      return "Unable to allocate or lock memory.";
    case MMSYSERR_INVALPARAM:
      return "An invalid parameter was passed.";
    case WAVERR_BADFORMAT:
      return "The device does not support this audio format.";
    // MMSYSERR_BADERRNUM and MIDIERR_NOTREADY also end here; null means "no text", not success.
    default:
      return nullptr;
  }
}

}  // namespace

MmResult waveInGetErrorText(MmResult code, char* text, unsigned size) {
  if (text != nullptr && size > 0) text[0] = '\0';
  const char* known = TextOf(code);
  // Checked before the buffer, so an unknown code with a null `text` yields MMSYSERR_BADERRNUM,
  // not MMSYSERR_INVALPARAM.
  if (known == nullptr) return MMSYSERR_BADERRNUM;
  if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  // Size 0 has already returned, so size - 1 cannot wrap. strncpy adds no zero when it cuts: size
  // 4 leaves "The" plus the zero stored next, and still reports success.
  std::strncpy(text, known, size - 1);
  text[size - 1] = '\0';
  return MMSYSERR_NOERROR;
}

}  // namespace kelvane
