#include "devices/jack/jack_link.h"

#include <jack/jack.h>

#include <thread>
#include <utility>

namespace kelvane {

namespace {

// Runs `call` on every processor in the cycle, counted as a user so that a processor being
// detached waits for it. The count is raised before the slots are read, and Detach empties its
// slot before it reads the count (both sequentially consistent): either the callback sees the
// slot empty or Detach sees the callback.
template <typename Call>
void ForEachProcessor(JackLink::Shared& shared, Call call) {
  shared.users.fetch_add(1, std::memory_order_seq_cst);
  for (auto& slot : shared.processors) {
    if (JackProcessor* processor = slot.load(std::memory_order_seq_cst)) call(*processor);
  }
  shared.users.fetch_sub(1, std::memory_order_seq_cst);
}

int OnProcess(jack_nframes_t frames, void* arg) {
  auto* shared = static_cast<JackLink::Shared*>(arg);
  ForEachProcessor(*shared, [frames](JackProcessor& processor) { processor.Process(frames); });
  shared->cycles.fetch_add(1, std::memory_order_release);
  shared->cycled.Ring();
  return 0;
}

int OnXrun(void* arg) {
  static_cast<JackLink::Shared*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void OnShutdown(void* arg) {
  auto* shared = static_cast<JackLink::Shared*>(arg);
  shared->gone.store(true, std::memory_order_release);
  ForEachProcessor(*shared, [](JackProcessor& processor) { processor.ServerGone(); });
  shared->cycled.Ring();
}

// A client whose server shut it down is never touched again: closing it while the server is
// still going down can deadlock inside libjack, and its shared memory may be gone. It is kept,
// with what its callbacks may still reach, for the life of the process.
void Abandon(jack_client_t* client, JackLink::Shared* shared) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::pair<jack_client_t*, JackLink::Shared*>>;
  std::lock_guard<std::mutex> lock(mutex);
  kept->emplace_back(client, shared);
}

}  // namespace

JackLink::Connection::~Connection() {
  if (Gone()) {
    Abandon(client_, shared_);
    return;
  }
  jack_client_close(client_);
  delete shared_;
}

std::string JackLink::Connection::Name() const {
  const char* name = jack_get_client_name(client_);
  return name != nullptr ? name : "";
}

bool JackLink::Connection::WaitForCycle(uint64_t seen, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const uint32_t rung = shared_->cycled.Seq();
    if (Cycles() > seen) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (Gone() || left <= std::chrono::nanoseconds::zero()) return false;
    shared_->cycled.Wait(rung, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
  }
}

bool JackLink::Connection::Attach(JackProcessor* processor) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Gone()) return false;
  for (auto& slot : shared_->processors) {
    if (slot.load(std::memory_order_relaxed) != nullptr) continue;
    slot.store(processor, std::memory_order_seq_cst);
    if (!active_ && jack_activate(client_) != 0) {
      slot.store(nullptr, std::memory_order_seq_cst);
      return false;
    }
    active_ = true;
    ++attached_;
    return true;
  }
  return false;
}

void JackLink::Connection::Detach(JackProcessor* processor, bool askServer) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  for (auto& slot : shared_->processors) {
    if (slot.load(std::memory_order_relaxed) != processor) continue;
    slot.store(nullptr, std::memory_order_seq_cst);
    found = true;
  }
  if (!found) return;
  // A callback inside the processor only copies or writes a few messages.
  while (shared_->users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  if (--attached_ == 0 && active_ && askServer && !Gone()) {
    jack_deactivate(client_);
    active_ = false;
  }
}

JackLink::JackLink(std::string clientName) : clientName_(std::move(clientName)) {}

std::shared_ptr<JackLink::Connection> JackLink::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != nullptr && !connection_->Gone()) return connection_;
  connection_.reset();
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName_.c_str(), JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  auto* shared = new Shared;
  // Callbacks are set before the client is ever activated, as libjack requires.
  jack_on_shutdown(client, &OnShutdown, shared);
  jack_set_process_callback(client, &OnProcess, shared);
  jack_set_xrun_callback(client, &OnXrun, shared);
  connection_ = std::make_shared<Connection>(client, shared);
  return connection_;
}

std::vector<std::string> JackLink::Ports(const char* namePattern, const char* typePattern,
                                         unsigned long flags) {
  std::shared_ptr<Connection> connection = Connect();
  std::vector<std::string> names;
  if (connection == nullptr) return names;
  const std::string own = connection->Name() + ":";
  const char** ports = jack_get_ports(connection->Client(), namePattern, typePattern, flags);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) {
    if (std::string(*port).compare(0, own.size(), own) != 0) names.emplace_back(*port);
  }
  jack_free(ports);
  return names;
}

unsigned JackLink::SampleRate() {
  std::shared_ptr<Connection> connection = Connect();
  return connection != nullptr ? jack_get_sample_rate(connection->Client()) : 0;
}

void JackLink::ServerGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != nullptr) connection_->MarkGone();
  connection_.reset();
}

}  // namespace kelvane
