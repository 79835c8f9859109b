// Real-time scheduling for the threads that analyse live audio, where the system grants it.
//
// A busy machine (a build, a browser) otherwise delays the analysis of a hop by whole time
// slices, and every one of them adds to the delay from pluck to note. JACK runs its own
// threads under SCHED_FIFO; the analysis asks for the same class at a priority below JACK's
// (which reads our audio and takes our MIDI, and must never wait for us), and only within the
// RLIMIT_RTPRIO the user was given: a system that grants none (the default for a user outside
// the audio group) leaves the thread as it was, silently.
#pragma once

namespace kelvane {

// Below the priorities JACK servers run at (10 and above), above every ordinary thread.
inline constexpr int kAnalysisPriority = 5;

// Asks SCHED_FIFO at min(kAnalysisPriority, RLIMIT_RTPRIO) for the calling thread; true when
// granted. With a limit of 0 it asks nothing, also for a privileged user.
bool RequestRealtimePriority();

}  // namespace kelvane
