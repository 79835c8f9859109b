#include "devices/jack/jack_link.h"

#include <jack/jack.h>

#include <utility>

namespace kelvane {

namespace {

void OnShutdown(void* gone) {
  static_cast<std::atomic<bool>*>(gone)->store(true, std::memory_order_release);
}

// A client whose server shut it down is never touched again: closing it while the server is
// still going down can deadlock inside libjack, and its shared memory may be gone. It is kept,
// with the flag its shutdown callback may still set, for the life of the process.
void Abandon(jack_client_t* client, std::atomic<bool>* gone) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::pair<jack_client_t*, std::atomic<bool>*>>;
  std::lock_guard<std::mutex> lock(mutex);
  kept->emplace_back(client, gone);
}

}  // namespace

JackLink::Connection::~Connection() {
  if (Gone()) {
    Abandon(client_, gone_);
    return;
  }
  jack_client_close(client_);
  delete gone_;
}

JackLink::JackLink(std::string clientName) : clientName_(std::move(clientName)) {}

std::shared_ptr<JackLink::Connection> JackLink::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ != nullptr && !connection_->Gone()) return connection_;
  connection_.reset();
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName_.c_str(), JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  auto* gone = new std::atomic<bool>(false);
  jack_on_shutdown(client, &OnShutdown, gone);
  connection_ = std::make_shared<Connection>(client, gone);
  return connection_;
}

std::vector<std::string> JackLink::Ports(const char* namePattern, const char* typePattern,
                                         unsigned long flags) {
  std::shared_ptr<Connection> connection = Connect();
  std::vector<std::string> names;
  if (connection == nullptr) return names;
  const char** ports = jack_get_ports(connection->Client(), namePattern, typePattern, flags);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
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
