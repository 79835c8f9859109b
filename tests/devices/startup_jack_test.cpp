// What one start of the live program costs a JACK server: every client opened and closed
// makes the server wait for a graph cycle and reorders a running session's graph, so a start
// may open only the clients it keeps (audio and MIDI) and one that it lists ports with.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::JackServer;

constexpr auto kPatience = std::chrono::seconds(60);

// Names every client that registers with the server while it is alive.
class ClientCensus {
 public:
  ClientCensus() {
    jack_status_t status{};
    client_ = jack_client_open("kelvane-census", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    jack_set_client_registration_callback(client_, &ClientCensus::OnRegistration, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~ClientCensus() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  ClientCensus(const ClientCensus&) = delete;
  ClientCensus& operator=(const ClientCensus&) = delete;

  bool Ok() const { return client_ != nullptr; }

  // Every client registered so far. The server tells of registrations in its own time but in
  // order, so once a marker client of ours has been told of, so has everything before it.
  std::vector<std::string> Registered() {
    jack_status_t status{};
    jack_client_t* marker = jack_client_open(kMarker, JackNoStartServer, &status);
    if (marker == nullptr) return {"(no marker)"};
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::vector<std::string> names;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        names = registered_;
      }
      if (std::find(names.begin(), names.end(), kMarker) != names.end()) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_client_close(marker);
    names.erase(std::remove(names.begin(), names.end(), kMarker), names.end());
    return names;
  }

 private:
  static void OnRegistration(const char* name, int registering, void* self) {
    auto* census = static_cast<ClientCensus*>(self);
    if (registering == 0) return;
    std::lock_guard<std::mutex> lock(census->mutex_);
    census->registered_.emplace_back(name);
  }

  static constexpr const char* kMarker = "kelvane-census-marker";

  jack_client_t* client_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> registered_;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

class StartupJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::string(KELVANE_BIN_DIR) + "/kelvane";
    if (!fs::exists(program_)) GTEST_SKIP() << "built without the live program";
    server_ = std::make_unique<JackServer>();
    ASSERT_TRUE(server_->Running()) << "jackd -d dummy did not come up";
    dir_ = fs::temp_directory_path() / ("kelvane-startup-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    server_.reset();
  }

  std::string Stderr() const { return testing::ReadText((dir_ / "stderr").string()); }

  std::unique_ptr<testing::ChildProcess> Start(const std::vector<std::string>& arguments) {
    testing::ChildOptions options;
    options.stderrPath = (dir_ / "stderr").string();
    return std::make_unique<testing::ChildProcess>(program_, arguments, options);
  }

  bool WaitForLine(const std::string& line) {
    return testing::WaitForText((dir_ / "stderr").string(), line, kPatience);
  }

  // Exit status; -1 when the program had to be killed.
  static int Stop(testing::ChildProcess& child) {
    child.Signal(SIGINT);
    return child.Wait(kPatience);
  }

  std::string program_;
  std::unique_ptr<JackServer> server_;
  fs::path dir_;
};

struct StartCase {
  const char* name;
  std::vector<std::string> arguments;
};

class StartupClients : public StartupJackTest, public ::testing::WithParamInterface<StartCase> {};

// The program is one client, "Kelvane", that lists the ports and holds the audio input and the
// MIDI output for the run; nothing else registers.
TEST_P(StartupClients, AStartOpensOneClientNamedKelvane) {
  ClientCensus census;
  ASSERT_TRUE(census.Ok());
  const auto child = Start(GetParam().arguments);
  ASSERT_TRUE(WaitForLine("Running; Ctrl+C stops.")) << Stderr();
  const std::vector<std::string> registered = census.Registered();
  EXPECT_EQ(Stop(*child), 0) << Stderr();

  std::printf("clients registered during the start: %zu (%s)\n", registered.size(),
              Joined(registered).c_str());
  EXPECT_EQ(registered, std::vector<std::string>{"Kelvane"}) << Joined(registered);
}

INSTANTIATE_TEST_SUITE_P(Choices, StartupClients,
                         ::testing::Values(StartCase{"JackNamed",
                                                     {"--headless", "--audio-api", "jack",
                                                      "--midi-api", "jack"}},
                                           StartCase{"JackByDefault", {"--headless"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Listing the inputs opens one client and never offers the MIDI port.
TEST_F(StartupJackTest, ListingInputsOpensOneClient) {
  ClientCensus census;
  ASSERT_TRUE(census.Ok());
  const auto child = Start({"--list-inputs", "--audio-api", "jack"});
  EXPECT_EQ(child->Wait(), 0) << Stderr();
  const std::vector<std::string> registered = census.Registered();
  EXPECT_LE(registered.size(), 1u) << Joined(registered);
}

// Other clients coming and going while the program starts: a burst of short-lived clients (as
// `jack_lsp` run a few times) around every start. The capture must come up and stay up each
// time; a stream client that libjack leaves waiting for its first cycle stalls after 2 s with
// "The audio device stopped delivering sound."
TEST_F(StartupJackTest, EveryStartSurvivesABurstOfShortLivedClients) {
  constexpr int kStarts = 20;
  int survived = 0;
  for (int start = 0; start < kStarts; ++start) {
    std::atomic<bool> underWay{false};
    std::thread burst([&underWay] {
      for (int i = 0; i < 8; ++i) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("kelvane-burst", JackNoStartServer, &status);
        if (client != nullptr) {
          const char** ports = jack_get_ports(client, nullptr, nullptr, 0);
          if (ports != nullptr) jack_free(ports);
          jack_client_close(client);
        }
        underWay.store(true);
        underWay.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // The program starts into a burst already under way.
    underWay.wait(false);
    const auto child =
        Start({"--headless", "--analysis", start % 2 ? "harmonic" : "classic", "--audio-api",
               "jack", "--midi-api", "jack", "--midi-out", "Kelvane"});
    const bool running = WaitForLine("Running; Ctrl+C stops.");
    burst.join();
    // Longer than the capture's own stall limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string err = Stderr();
    const bool alive = !child->Ended();
    const int status = alive ? Stop(*child) : -3;
    const bool ok =
        running && alive && status == 0 && err.find("Capture ended") == std::string::npos;
    EXPECT_TRUE(ok) << "start " << start << (alive ? "" : ", ended by itself") << ", exit status "
                    << status << ": " << err;
    survived += ok;
  }
  std::printf("starts that survived the burst: %d of %d\n", survived, kStarts);
}

// A server that stops answering (frozen, not gone): the capture sees the stall, and the first
// Ctrl+C ends the program within a second with one line, although closing the clients would
// wait for the server for ever.
TEST_F(StartupJackTest, TheFirstSignalEndsARunOnAFrozenServer) {
  const auto child =
      Start({"--headless", "--audio-api", "jack", "--midi-api", "jack", "--midi-out", "Kelvane"});
  ASSERT_TRUE(WaitForLine("Running; Ctrl+C stops.")) << Stderr();
  server_->Freeze();
  EXPECT_TRUE(WaitForLine("Capture ended: The audio device stopped delivering sound."));
  child->Signal(SIGINT);
  const int status = child->Wait(std::chrono::milliseconds(1500));
  EXPECT_NE(status, -1) << "still running 1.5 s after the signal: " << Stderr();
  server_->Thaw();
  EXPECT_EQ(status, 1) << Stderr();
  const std::string err = Stderr();
  EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1),
            "kelvane: the JACK server did not answer; stopped without it\n")
      << err;
}

// A synth connected to the virtual port after the start still gets MPE's configuration (the
// configuration message and the bend ranges), not only one that was there at the start.
TEST_F(StartupJackTest, AListenerConnectedLaterGetsTheMpeConfiguration) {
  const auto child = Start({"--headless", "--analysis", "harmonic", "--channel", "mpe",
                            "--audio-api", "jack", "--midi-api", "jack", "--midi-out", "Kelvane"});
  ASSERT_TRUE(WaitForLine("Running; Ctrl+C stops.")) << Stderr();
  testing::JackMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  // The start's configuration went out in the cycles before: the program queued it before it
  // said it runs.
  ASSERT_TRUE(recorder.WaitForCycles(4, kPatience));
  const std::vector<std::string> ports = recorder.OutputPorts("Kelvane:midi_out");
  ASSERT_EQ(ports.size(), 1u);
  ASSERT_TRUE(recorder.ConnectFrom(ports.front()));
  // The configuration message, then a bend range on each of the 15 member channels.
  const bool arrived = recorder.WaitForEvents(5 + 15 * 6, std::chrono::seconds(5));
  EXPECT_EQ(Stop(*child), 0) << Stderr();
  ASSERT_TRUE(arrived) << recorder.Events().size() << " events";
  const std::vector<testing::JackMidiRecorder::Event> events = recorder.Events();
  const std::vector<std::vector<uint8_t>> configuration = {
      {0xB0, 0x65, 0x00}, {0xB0, 0x64, 0x06}, {0xB0, 0x06, 0x0F}};
  ASSERT_GE(events.size(), configuration.size());
  for (std::size_t i = 0; i < configuration.size(); ++i) {
    EXPECT_EQ(events[i].bytes, configuration[i]) << i;
  }
  int bendRanges = 0;
  for (const auto& e : events) {
    bendRanges += e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 0x06 &&
                  e.bytes[2] == 48;
  }
  EXPECT_EQ(bendRanges, 15);
}

}  // namespace
}  // namespace kelvane
