// How an error RtAudio reports, on whatever thread, reaches the capture it is about.
#include "devices/audio/rtaudio_error_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

// A capture's route with a sink behind it.
struct Capture {
  CaptureSink sink{1024};
  StreamRoute route;
  Capture() { route.sink.store(&sink); }
  std::string Reason() const {
    const char* reason = sink.LostReason();
    return reason != nullptr ? reason : "(none)";
  }
};

// Runs `report` on a thread of its own that poses as `capture`'s audio thread when given one.
void OnAudioThread(Capture* capture, const std::function<void()>& report) {
  std::thread thread([&] {
    if (capture != nullptr) capture->route.audioThread.store(pthread_self());
    report();
  });
  thread.join();
}

TEST(ErrorRoutes, AnErrorReachesTheCaptureWhoseAudioThreadReportsIt) {
  ErrorRoutes routes;
  Capture first, second;
  ASSERT_TRUE(routes.Add(&first.route));
  ASSERT_TRUE(routes.Add(&second.route));
  OnAudioThread(&second, [&] { routes.Report(RtAudioError::SYSTEM_ERROR, "overrun\nagain"); });
  EXPECT_EQ(first.Reason(), "(none)");
  EXPECT_EQ(second.Reason(), "overrun again");
  routes.Remove(&first.route);
  routes.Remove(&second.route);
}

TEST(ErrorRoutes, WhatIsReportedAndWhatIsNot) {
  struct Case {
    const char* name;
    RtAudioError::Type type;
    const char* text;
    int captures;        // open at the time
    bool fromAudio;      // on the first capture's audio thread, else on a stranger
    bool insideOurCall;  // on a thread in the middle of a call of ours into RtAudio
    const char* reason;  // what the first capture hears
  };
  const Case cases[] = {
      {"PassingWarning", RtAudioError::WARNING, "xrun", 1, true, false, "(none)"},
      {"BrokenStreamWarning", RtAudioError::WARNING, "pcm read error", 1, true, false,
       "pcm read error"},
      {"EmptyText", RtAudioError::SYSTEM_ERROR, "", 1, true, false, "The audio device failed."},
      {"OnlyCaptureBeforeItsFirstCallback", RtAudioError::SYSTEM_ERROR, "gone", 1, false, false,
       "gone"},
      {"AmbiguousBeforeAnyCallback", RtAudioError::SYSTEM_ERROR, "gone", 2, false, false, "(none)"},
      {"OutcomeOfOurOwnCall", RtAudioError::SYSTEM_ERROR, "busy", 1, true, true, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorRoutes routes;
    std::vector<std::unique_ptr<Capture>> captures;
    for (int i = 0; i < c.captures; ++i) {
      captures.push_back(std::make_unique<Capture>());
      ASSERT_TRUE(routes.Add(&captures.back()->route));
    }
    Capture& first = *captures.front();
    OnAudioThread(c.fromAudio ? &first : nullptr, [&] {
      if (c.insideOurCall) first.route.callerThread.store(pthread_self());
      routes.Report(c.type, c.text);
    });
    EXPECT_EQ(first.Reason(), c.reason);
    for (auto& capture : captures) routes.Remove(&capture->route);
  }
}

TEST(ErrorRoutes, NothingReachesARemovedOrDetachedCapture) {
  ErrorRoutes routes;
  Capture removed, detached;
  ASSERT_TRUE(routes.Add(&removed.route));
  ASSERT_TRUE(routes.Add(&detached.route));
  routes.Remove(&removed.route);
  detached.route.sink.store(nullptr);
  OnAudioThread(&removed, [&] { routes.Report(RtAudioError::SYSTEM_ERROR, "late"); });
  OnAudioThread(&detached, [&] { routes.Report(RtAudioError::SYSTEM_ERROR, "late"); });
  EXPECT_EQ(removed.Reason(), "(none)");
  EXPECT_EQ(detached.Reason(), "(none)");
  routes.Remove(&detached.route);
}

TEST(ErrorRoutes, AFullTableRefusesAndAFreedSlotServesAgain) {
  ErrorRoutes routes;
  std::vector<std::unique_ptr<Capture>> captures(ErrorRoutes::kSlots + 1);
  for (auto& capture : captures) capture = std::make_unique<Capture>();
  for (std::size_t i = 0; i < ErrorRoutes::kSlots; ++i) {
    ASSERT_TRUE(routes.Add(&captures[i]->route));
  }
  EXPECT_FALSE(routes.Add(&captures.back()->route));
  routes.Remove(&captures.front()->route);
  EXPECT_TRUE(routes.Add(&captures.back()->route));
  OnAudioThread(captures.back().get(), [&] { routes.Report(RtAudioError::SYSTEM_ERROR, "x"); });
  EXPECT_EQ(captures.back()->Reason(), "x");
  for (std::size_t i = 1; i < captures.size(); ++i) routes.Remove(&captures[i]->route);
}

// Captures come and go while an audio thread keeps reporting: each report either reaches a
// capture that is still there or none (run under the sanitizers, a use after Remove shows).
TEST(ErrorRoutes, ReportsRaceSafelyWithCapturesComingAndGoing) {
  ErrorRoutes routes;
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    while (!done.load()) routes.Report(RtAudioError::SYSTEM_ERROR, "overrun");
  });
  for (int i = 0; i < 2000; ++i) {
    auto capture = std::make_unique<Capture>();
    ASSERT_TRUE(routes.Add(&capture->route));
    routes.Remove(&capture->route);
  }
  done.store(true);
  reporter.join();
}

}  // namespace
}  // namespace kelvane
