/*
 * Listens to the input until its noise floor is known and keeps the result for polling. The
 * constructor opens and starts the capture, OnSamples gathers on the capture's thread, and the
 * destructor detaches and closes.
 */
#include "session/gate_learning.h"

namespace kelvane {

namespace {

// Stretches the capture hands on: a few milliseconds, as the analysis' hops.
constexpr std::size_t kGranularity = 256;

}  // namespace

GateLearning::GateLearning(WaveDevices& devices) : devices_(devices) {
  if (!devices_.Applier().Harmonic()) {
    failure_ = "The gate is learned with the harmonic analysis applied: choose it and press Ok.";
    return;
  }
  devices_.wInSetOpen(true);
  if (!devices_.Capture().wInGetOpen()) {
    failure_ = "The audio input could not be opened.";
    return;
  }
  // Made before the capture starts, as OnSamples drops everything while heard_ is empty.
  heard_.emplace(devices_.Capture().CaptureRate());
  devices_.Capture().SetSampleTarget(this);
  if (!devices_.Capture().wInStartSamples(kGranularity)) {
    devices_.Capture().SetSampleTarget(nullptr);
    devices_.wInSetOpen(false);
    failure_ = "The audio input could not be started.";
  }
}

GateLearning::~GateLearning() {
  if (givenUp_) return;
  // This returns once no hand-on is in progress, so OnSamples cannot still be using the object.
  devices_.Capture().SetSampleTarget(nullptr);
  if (devices_.Capture().wInGetOpen()) devices_.wInSetOpen(false);
}

std::string GateLearning::Failure() const {
  std::lock_guard<std::mutex> lock(failureLock_);
  return failure_;
}

void GateLearning::OnSamples(const float* samples, std::size_t count) {
  if (Done() || !heard_) return;
  heard_->Add(samples, count);
  if (!heard_->Done()) return;
  floor_ = heard_->LoudestDbfs();
  // The release store publishes floor_, so whoever sees Done() true reads the final level.
  done_.store(true, std::memory_order_release);
}

void GateLearning::OnCaptureEnded(const char* reason) {
  // An input lost after the floor was heard is no failure.
  if (Done()) return;
  std::lock_guard<std::mutex> lock(failureLock_);
  failure_ = std::string("The input ended before two seconds were heard: ") +
             (reason != nullptr ? reason : "");
}

}  // namespace kelvane
