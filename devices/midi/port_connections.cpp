/*
 * Walks the sequencer's clients, then the ports of a matching one, and counts the read
 * subscriptions of the first port whose name fits. Each walk keeps its position in its own record.
 */
#include "devices/midi/port_connections.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

namespace kelvane {

int AlsaPortSubscribers(snd_seq_t* seq, const std::string& clientName,
                        const std::string& portName) {
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_query_subscribe_alloca(&query);
  // The walk moves to the next number above the one in the record, so -1 makes client 0 eligible;
  // the port walk below restarts the same way for each matching client.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    // Another program may have a client of the same name; ours is in this process.
    if (clientName != snd_seq_client_info_get_name(client) ||
        snd_seq_client_info_get_pid(client) != getpid()) {
      continue;
    }
    snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      if (portName != snd_seq_port_info_get_name(port)) continue;
      snd_seq_query_subscribe_set_root(query, snd_seq_port_info_get_addr(port));
      snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
      snd_seq_query_subscribe_set_index(query, 0);
      int count = 0;
      // The query fails once the index passes the last subscriber: with two, indexes 0 and 1
      // succeed, 2 fails, and 2 is returned.
      while (snd_seq_query_port_subscribers(seq, query) >= 0) {
        ++count;
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
      }
      return count;
    }
  }
  return -1;
}

}  // namespace kelvane
