#pragma once

// The face of the user-space TCP towards its users: the stack factory that get_velmar_lwip
// hands out, the client stream socket it makes, the handler interface the socket reports to,
// and the one stack thread.
//
// Threads and locks: every stack structure is used under the one process-wide recursive stack
// mutex (lwip_stack_mutex). The socket operations take it themselves; the stack calls the
// handler with it held, on the stack thread, except the error callbacks that a failing datagram
// send raises at once on the thread that called connect, send or send_udp. A handler may call
// socket operations (the mutex is recursive) but must never wait for another thread that needs
// the mutex.

#include <string>

#include "lwip/core/LwipMgr.h"
#include "lwip/cu/Timer.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_lwip {

class cmn_connect_sock_interface;

// What a client stream socket reports; implemented by the socket's user. Results are ignored.
class cmn_connect_sock_interface_handler {
 public:
  // A connection datagram arrived; data is valid during the call only.
  virtual void on_udp_recv(const char* data, int length) = 0;
  // The three error callbacks come together, in this order, when the connection ends with an
  // error (also after it was established).
  virtual void on_connect_fail(cmn_connect_sock_interface* socket) = 0;
  // In-order bytes were added to the socket's receive buffer.
  virtual void on_recv(cmn_connect_sock_interface* socket) = 0;
  virtual void on_send_done(cmn_connect_sock_interface* socket) = 0;
  virtual void on_connection_established(cmn_connect_sock_interface* socket) = 0;
  virtual void on_disconnected(cmn_connect_sock_interface* socket) = 0;
  // The error path's last callback, and alone the peer's end of stream.
  virtual void on_close(cmn_connect_sock_interface* socket) = 0;
  virtual void event_tridge(cmn_connect_sock_interface* socket) = 0;
  virtual ~cmn_connect_sock_interface_handler() = default;
};

// A client stream socket over one connection of the stack.
class cmn_connect_sock_interface {
 public:
  // *length: the buffer's capacity on entry, the bytes copied on return. False after an error.
  virtual bool recv(char* buffer, int* length) = 0;
  // Queues the bytes in pieces of at most 64000 and outputs each at once. False when not
  // connected, after an error, or when a piece was refused (pieces already queued stay).
  virtual bool send(const char* data, int length) = 0;
  virtual bool is_connected() = 0;
  // Starts a connection to an "lwip://host:port[?options]" URL; the host is resolved on the
  // calling thread. True when the SYN is on its way; the outcome arrives through the handler.
  virtual bool connect(const char* url, int* resolve_ms) = 0;
  virtual int get_fd() = 0;
  virtual bool flush() = 0;
  // One connection datagram: compressed when the peer accepted it, plain otherwise.
  virtual bool send_udp(const char* data, int length) = 0;
  // The peer's numeric "host:port" ("[v6]:port"); empty before connect.
  virtual const char* get_url() = 0;
  virtual ~cmn_connect_sock_interface() = default;
};

// The listening side is not offered by this stack (nothing in the SDK listens).
class cmn_listen_sock_interface;

class velmar_lwip_factory {
 public:
  virtual bool reserved_slot(void* argument) = 0;
  // Always null: see cmn_listen_sock_interface.
  virtual cmn_listen_sock_interface* create_lwip_listen_socket(
      cmn_connect_sock_interface_handler* handler) = 0;
  // A new idle socket bound to the handler; the caller owns it.
  virtual cmn_connect_sock_interface* create_lwip_connect_socket(
      cmn_connect_sock_interface_handler* handler) = 0;
  // Thread mode: makes sure the stack thread runs; true when it does. Inline mode: runs up to
  // ten poll-and-timer cycles on the calling thread, the first waiting up to timeout ms.
  virtual bool poll(int timeout) = 0;
  virtual ~velmar_lwip_factory() = default;
};

// The process-wide stack mutex (never destroyed).
velmar::cmn_mutex* lwip_stack_mutex();

// Stops the stack thread after its current turn and joins it; true when it was running. A
// later poll starts it again. The library's teardown calls it.
bool lwip_stop_thread();
// Whether the stack thread runs right now.
bool lwip_thread_running();

// The factory when the stack has been built, else null; builds nothing.
velmar_lwip_factory* lwip_factory_if_built();

// Stops the thread and takes the stack down (lwip_reset), so that the next get_velmar_lwip
// builds it again. Between test cases only; every socket must be gone.
void lwip_factory_reset();

// Datagrams the transports dropped because their received-datagram queue was full.
uint64_t lwip_dropped_datagram_count();
void lwip_count_dropped_datagram();

}  // namespace velmar_lwip

// The stack's entry: the first successful call builds the stack (manager, tunables, memory,
// network interface, statistics) and the factory; later calls answer the same factory. Null
// when the start-up fails (the next call tries again). Safe from several threads at once.
velmar_lwip::velmar_lwip_factory* get_velmar_lwip(
    const velmar_p2p::lwip_startup_record* record = nullptr);
