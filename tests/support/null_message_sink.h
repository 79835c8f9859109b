// A message sink that takes every message and keeps none: for the analysis steps that send
// nothing, and for measuring them without a device's cost.
#pragma once

#include <cstdint>

#include "analysis/message_sink.h"

namespace kelvane::testing {

class NullMessageSink : public MessageSink {
 public:
  void OnMessage(double, uint32_t) override {}
};

}  // namespace kelvane::testing
