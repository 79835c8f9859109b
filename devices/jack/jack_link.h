// One JACK client that the JACK back-ends of a program share to list the server's ports and to
// watch its cycles and its shutdown. It has no ports and is never activated, and it is opened
// once, at the first use, and kept: every client a program opens and closes makes the server
// wait for a graph cycle (on a busy machine long enough to stall the graph) and reorders the
// graph of a running session.
//
// A server that shuts down takes the connection with it; the next Connect opens a new one when
// a server runs again. Nothing here starts a server.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

namespace kelvane {

class JackLink {
 public:
  // A client of one server's life.
  class Connection {
   public:
    Connection(jack_client_t* client, std::atomic<bool>* gone) : client_(client), gone_(gone) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    jack_client_t* Client() const { return client_; }
    bool Gone() const { return gone_->load(std::memory_order_acquire); }
    void MarkGone() { gone_->store(true, std::memory_order_release); }

   private:
    jack_client_t* client_;
    // Reached by the server's shutdown callback, so it lives as long as the client.
    std::atomic<bool>* gone_;
  };

  explicit JackLink(std::string clientName = "kelvane-watch");
  JackLink(const JackLink&) = delete;
  JackLink& operator=(const JackLink&) = delete;

  // The connection to the running server, opened if there is none or the last one's server
  // has gone; null when no server answers.
  std::shared_ptr<Connection> Connect();

  // The full names of the ports that jack_get_ports finds for these arguments; empty when no
  // server answers.
  std::vector<std::string> Ports(const char* namePattern, const char* typePattern,
                                 unsigned long flags);
  // The server's sample rate; 0 when no server answers.
  unsigned SampleRate();

  // A client of the caller's own has heard that the server shut down; the connection goes
  // with it even if its own notice is still on the way.
  void ServerGone();

 private:
  const std::string clientName_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace kelvane
