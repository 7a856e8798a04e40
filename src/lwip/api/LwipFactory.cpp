/*
 * Builds the user-space TCP stack on demand and wraps its connection blocks in client sockets.
 * get_velmar_lwip runs build_stack once and publishes the factory; the factory's poll then drives
 * the stack, either by keeping a thread running or by cycling on the caller's thread. A socket's
 * connect hangs static callbacks on a block with the socket as their argument, and the stack's
 * later turns come back through them to update the socket and inform its handler. The stack mutex
 * guards the sockets' state, while a separate lock guards starting and stopping the thread.
 */
#include "lwip/api/LwipFactory.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/storage/log/Log.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/core/NetIf.h"
#include "lwip/core/Qel.h"
#include "lwip/core/StackTurn.h"
#include "lwip/cu/Thread.h"

namespace velmar_lwip {

namespace {

// Largest piece of one tcp_write: the stack's write length is 16-bit.
constexpr int kSendPiece = 64000;
// Keep-alive option bit of a connection block.
constexpr uint8_t kSockOptionKeepAlive = 0x08;
// Name of the stack thread (fits Linux's 15 characters).
constexpr const char* kStackThreadName = "velmar_lwip";

// Atomic, so transports can count and others can read without the stack mutex.
std::atomic<uint64_t> g_dropped_datagrams{0};

// ---- the stack thread ----------------------------------------------------------------------

class lwip_thread : public cu_thread_worker {
 public:
  explicit lwip_thread(velmar::cmn_mutex* mutex) : m_mutex(mutex) {}
  void run() override {
    // pthread_self() names the calling thread, so the naming has to happen inside run and not
    // where the thread is created. The flag limits it to the worker's first turn.
    if (!m_named) {
      pthread_setname_np(pthread_self(), kStackThreadName);
      m_named = true;
    }
    // The turn also adds its duration to the stack's loop-time statistics.
    velmar_p2p::lwip_stack_turn(m_mutex);
  }

 private:
  velmar::cmn_mutex* m_mutex;
  bool m_named = false;
};

// ---- the client stream socket --------------------------------------------------------------

class cmn_connect_sock_interface_imp : public cmn_connect_sock_interface,
                                       public velmar_p2p::tcp_pcb_cb {
 public:
  cmn_connect_sock_interface_imp(cmn_connect_sock_interface_handler* handler,
                                 velmar::cmn_mutex* mutex)
      : m_handler(handler), m_mutex(mutex) {}
  ~cmn_connect_sock_interface_imp() override;

  bool recv(char* buffer, int* length) override;
  bool send(const char* data, int length) override;
  bool is_connected() override;
  bool connect(const char* url, int* resolve_ms) override;
  int get_fd() override;
  bool flush() override;
  bool send_udp(const char* data, int length) override;
  const char* get_url() override { return m_url.c_str(); }

  void on_udp_recv(velmar_p2p::tcp_pcb* pcb, const uint8_t* bytes, size_t length) override;

 private:
  static int tcp_recv_cb(void* arg, velmar_p2p::tcp_pcb* pcb, velmar_p2p::pbuf* p, int result);
  static int sent_cb(void* arg, velmar_p2p::tcp_pcb* pcb, uint16_t length);
  static void err_cb(void* arg, int result);
  static int connected_cb(void* arg, velmar_p2p::tcp_pcb* pcb, int result);
  void connected_callbck();

  bool m_error = false;
  cmn_connect_sock_interface_handler* m_handler;
  // The block that send and send_udp use. It is set before tcp_connect and cleared by err_cb, so
  // null means that there is nothing to send on.
  velmar_p2p::tcp_pcb* m_socket = nullptr;
  // The block that the destructor must close. It is set only once tcp_connect has succeeded and,
  // unlike m_socket, it survives err_cb, so a connection that ended with an error is still closed.
  velmar_p2p::tcp_pcb* m_owned_pcb = nullptr;
  bool m_connected = false;
  // In-order bytes that tcp_recv_cb has taken from the stack and recv has not yet handed out.
  std::string m_recv_buf;
  TLISTNODE m_callback_list;
  std::string m_url;
  velmar::cmn_mutex* m_mutex;
};

cmn_connect_sock_interface_imp::~cmn_connect_sock_interface_imp() {
  VLOG_DEBUG("Closing");
  velmar::cmn_mutex_guard guard(m_mutex);
  if (m_owned_pcb != nullptr) {
    VLOG_DEBUG("Closing socket");
    // The stack may keep the block after tcp_close to finish the closing exchange, so its links to
    // this object are cut first. sent_cb and connected_cb stay installed, but they do nothing once
    // their argument is null.
    m_owned_pcb->cb_arg = nullptr;
    m_owned_pcb->m_datagram_handler = nullptr;
    m_owned_pcb->recv_cb = nullptr;
    m_owned_pcb->err_cb = nullptr;
    velmar_p2p::tcp_close(m_owned_pcb);
    m_owned_pcb = nullptr;
  }
  m_callback_list.unlink();
}

bool cmn_connect_sock_interface_imp::connect(const char* url, int* resolve_ms) {
  if (url == nullptr) return false;
  velmar::tag_inet_addr_info addr;
  // Resolving the host can take long, so it is done before the mutex is taken; otherwise the stack
  // thread would stand still meanwhile.
  if (!addr.from_str(url, resolve_ms)) return false;
  char text[160];
  m_url = addr._to_str(text, sizeof text);
  velmar::cmn_mutex_guard guard(m_mutex);
  // m_error is tested as well because an error raised inside a refused tcp_connect leaves both
  // pointers null. A refusal without that callback leaves all three clear, and the same socket may
  // then try again.
  if (m_owned_pcb != nullptr || m_socket != nullptr || m_error) {
    // One connection per socket: a new one needs a new socket.
    VLOG_ERROR("Socket already used for a connection");
    return false;
  }
  velmar_p2p::tcp_pcb* pcb = velmar_p2p::tcp_alloc(velmar_p2p::kClientPriority);
  if (pcb == nullptr) {
    velmar_p2p::lwip_stat_pcb_create_failure();
    VLOG_ERROR("Failed to create lwip socket");
    return false;
  }
  m_socket = pcb;
  velmar_p2p::qel_util::init(&pcb->m_qel, url, addr);
  m_callback_list.push_back(&pcb->m_socket_link);
  // The callbacks are wired before tcp_connect because a failing send inside it can raise err_cb
  // at once, on this thread.
  pcb->cb_arg = this;
  pcb->recv_cb = &cmn_connect_sock_interface_imp::tcp_recv_cb;
  pcb->sent_cb = &cmn_connect_sock_interface_imp::sent_cb;
  pcb->err_cb = &cmn_connect_sock_interface_imp::err_cb;
  pcb->m_datagram_handler = this;
  // Turns off the Nagle delay, so small writes are not held back to be merged with later ones.
  pcb->flags |= velmar_p2p::TF_NODELAY;
  pcb->sock_options |= kSockOptionKeepAlive;
  int port = addr.get_port();
  int result = velmar_p2p::tcp_connect(pcb, &addr, static_cast<uint16_t>(port),
                                       &cmn_connect_sock_interface_imp::connected_cb);
  if (result != 0) {
    VLOG_ERROR("Failed to connect lwip[%s]", url);
    // The stack refused the connection: its block is freed here, since nothing else would.
    pcb->cb_arg = nullptr;
    pcb->m_datagram_handler = nullptr;
    // The timers are stopped and the list link is undone before tcp_free: both belong to the
    // block, and a leftover timer or link would refer to freed memory. The local pcb is used
    // throughout because err_cb may already have cleared m_socket.
    pcb->stop_timers();
    m_callback_list.unlink();
    velmar_p2p::tcp_free(pcb);
    m_socket = nullptr;
    return false;
  }
  // From here the destructor is responsible for the block.
  m_owned_pcb = pcb;
  return true;
}

bool cmn_connect_sock_interface_imp::send(const char* data, int length) {
  velmar::cmn_mutex_guard guard(m_mutex);
  if (m_error) {
    VLOG_ERROR("Error");
    return false;
  }
  if (!m_connected) {
    VLOG_DEBUG("Failed to send for not connected.");
    return false;
  }
  // A null pointer is accepted with length 0; the loop is then skipped and the call succeeds
  // without output.
  if (length < 0 || (data == nullptr && length > 0)) return false;
  VLOG_DEBUG("lwip_tcp_send_trace len[%d]", length);
  int offset = 0;
  while (offset < length) {
    // An error callback raised by the previous piece's output ended the connection.
    if (m_error || m_socket == nullptr) return false;
    // 150000 bytes go out as pieces of 64000, 64000 and 22000, each of which fits the 16-bit
    // length of tcp_write.
    int piece = length - offset < kSendPiece ? length - offset : kSendPiece;
    int result = velmar_p2p::tcp_write(m_socket, data + offset, static_cast<uint16_t>(piece), 1);
    if (result != 0) {
      VLOG_ERROR("Failed to send[%d]", result);
      return false;
    }
    offset += piece;
    result = velmar_p2p::tcp_output(m_socket, false);
    if (result != 0) {
      VLOG_ERROR("Failed to output[%d]", result);
      return false;
    }
  }
  VLOG_DEBUG("lwip_tcp_recv_trace send[%d]", length);
  return true;
}

bool cmn_connect_sock_interface_imp::recv(char* buffer, int* length) {
  velmar::cmn_mutex_guard guard(m_mutex);
  // After an error the call fails even if m_recv_buf still holds bytes, so a handler that wants
  // all the data should read it from on_recv.
  if (m_error) {
    VLOG_ERROR("Error");
    return false;
  }
  if (length == nullptr) return false;
  // Having nothing to read is not a failure: the call never waits, and reports success with a
  // length of 0.
  if (m_recv_buf.empty() || *length <= 0 || buffer == nullptr) {
    *length = 0;
    return true;
  }
  size_t capacity = static_cast<size_t>(*length);
  // With 10 bytes buffered, a capacity of 4 copies 4 and keeps 6, while a capacity of 20 copies 10
  // and clears the buffer. A capacity of exactly 10 takes the other branch, whose erase empties
  // the buffer too.
  if (capacity > m_recv_buf.size()) {
    std::memcpy(buffer, m_recv_buf.data(), m_recv_buf.size());
    *length = static_cast<int>(m_recv_buf.size());
    m_recv_buf.clear();
  } else {
    std::memcpy(buffer, m_recv_buf.data(), capacity);
    m_recv_buf.erase(0, capacity);
  }
  VLOG_DEBUG("aaalwip_tcp_recv_trace len[%d]", *length);
  return true;
}

bool cmn_connect_sock_interface_imp::is_connected() {
  velmar::cmn_mutex_guard guard(m_mutex);
  return m_connected;
}

int cmn_connect_sock_interface_imp::get_fd() {
  // The descriptor belongs to the stack's current network interface, not to this connection, so
  // sockets on the same interface get the same answer. It is -1 while there is no stack or no
  // interface.
  velmar_p2p::lwip_mgr* mgr = velmar_p2p::get_lwip();
  if (mgr == nullptr || mgr->m_netif == nullptr) return -1;
  return mgr->m_netif->get_socket();
}

// send outputs each piece itself, so no bytes are left for this call to push out; it merely waits
// for the mutex.
bool cmn_connect_sock_interface_imp::flush() {
  velmar::cmn_mutex_guard guard(m_mutex);
  return true;
}

bool cmn_connect_sock_interface_imp::send_udp(const char* data, int length) {
  velmar::cmn_mutex_guard guard(m_mutex);
  VLOG_DEBUG("Calling send udp here");
  // m_connected is not required: datagrams may be sent as soon as connect has begun, before the
  // handshake ends. After an error m_socket is null and the call is refused.
  if (m_socket == nullptr) {
    VLOG_ERROR("Failed[%s]errno[%d]", "m_socket", errno);
    return false;
  }
  if (length < 0 || (data == nullptr && length > 0)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  bool sent = m_socket->m_compressed_ok != 0
                  ? m_socket->send_udp_compressed(bytes, static_cast<size_t>(length)) != 0
                  : m_socket->send_udp_old(bytes, static_cast<size_t>(length));
  if (!sent) {
    VLOG_ERROR("Failed to send udp for[%d]", errno);
    return false;
  }
  return true;
}

void cmn_connect_sock_interface_imp::on_udp_recv(velmar_p2p::tcp_pcb*, const uint8_t* bytes,
                                                 size_t length) {
  VLOG_DEBUG("Handling udp recv here");
  m_handler->on_udp_recv(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
}

int cmn_connect_sock_interface_imp::tcp_recv_cb(void* arg, velmar_p2p::tcp_pcb* pcb,
                                                velmar_p2p::pbuf* p, int) {
  auto* self = static_cast<cmn_connect_sock_interface_imp*>(arg);
  if (self == nullptr) return 0;
  if (p != nullptr) {
    VLOG_DEBUG("Calling tcp recv here");
    VLOG_DEBUG("Recv msg len[%d]", static_cast<int>(p->len));
    // The bytes are stored before on_recv runs, so the handler can call recv from inside the
    // callback.
    self->m_recv_buf.append(reinterpret_cast<const char*>(p->payload), p->len);
    // The receive window is given back on arrival and not when recv reads the bytes, so a slow
    // reader does not hold the peer back.
    velmar_p2p::tcp_recved(pcb, p->len);
    self->m_handler->on_recv(self);
  } else {
    VLOG_DEBUG("Handle close");
    // The peer's end of stream changes no state here: m_connected and m_socket stay set, and
    // is_connected remains true.
    self->m_handler->on_close(self);
  }
  return 0;
}

int cmn_connect_sock_interface_imp::sent_cb(void* arg, velmar_p2p::tcp_pcb*, uint16_t) {
  auto* self = static_cast<cmn_connect_sock_interface_imp*>(arg);
  VLOG_DEBUG("Calling tcp sent");
  if (self != nullptr) self->m_handler->on_send_done(self);
  return 0;
}

void cmn_connect_sock_interface_imp::err_cb(void* arg, int result) {
  auto* self = static_cast<cmn_connect_sock_interface_imp*>(arg);
  VLOG_DEBUG("Handle error[%d]", result);
  if (self == nullptr) return;
  // The state changes before the handler is called, so a handler that asks is_connected or tries
  // to send during these callbacks already sees the connection as ended. The socket must survive
  // the first two callbacks, since self is read again for the next one.
  self->m_connected = false;
  self->m_error = true;
  self->m_socket = nullptr;
  self->m_handler->on_connect_fail(self);
  self->m_handler->on_disconnected(self);
  self->m_handler->on_close(self);
}

int cmn_connect_sock_interface_imp::connected_cb(void* arg, velmar_p2p::tcp_pcb*, int) {
  auto* self = static_cast<cmn_connect_sock_interface_imp*>(arg);
  if (self == nullptr) {
    VLOG_DEBUG("Ign");
    return 0;
  }
  self->connected_callbck();
  return 0;
}

void cmn_connect_sock_interface_imp::connected_callbck() {
  VLOG_DEBUG("OnConnectionEstablished.");
  VLOG_DEBUG("Handle connected here.");
  // Set before the callback so that the handler can send from within on_connection_established.
  m_connected = true;
  m_handler->on_connection_established(this);
}

// ---- the factory ---------------------------------------------------------------------------

class velmar_lwip_factory_imp : public velmar_lwip_factory {
 public:
  velmar_lwip_factory_imp(velmar::cmn_mutex* mutex, bool inline_mode)
      : m_mutex(mutex), m_inline(inline_mode) {}
  // The thread has to be stopped before the members go, because its turns run through m_worker.
  ~velmar_lwip_factory_imp() override { stop_thread(); }

  bool reserved_slot(void*) override { return false; }
  cmn_listen_sock_interface* create_lwip_listen_socket(
      cmn_connect_sock_interface_handler*) override {
    VLOG_ERROR("Listening sockets are not offered");
    return nullptr;
  }
  cmn_connect_sock_interface* create_lwip_connect_socket(
      cmn_connect_sock_interface_handler* handler) override {
    // Sockets call their handler without a null check, so a null one is refused here.
    if (handler == nullptr) return nullptr;
    velmar::cmn_mutex_guard guard(m_mutex);
    return new (std::nothrow) cmn_connect_sock_interface_imp(handler, m_mutex);
  }
  bool poll(int timeout) override { return m_inline ? poll_inline(timeout) : ensure_thread(); }

  // Joins while holding m_thread_lock, so a concurrent poll cannot restart the thread until the
  // stop is complete. It must not be called from a handler callback on the stack thread, nor with
  // the stack mutex held, because the turn being waited for needs that mutex. m_running is only
  // set after m_thread exists, so the pointer needs no check.
  bool stop_thread() {
    std::lock_guard<std::mutex> lock(m_thread_lock);
    if (!m_running) return false;
    m_thread->stop();
    m_running = false;
    return true;
  }
  bool thread_running() {
    std::lock_guard<std::mutex> lock(m_thread_lock);
    return m_running;
  }

 private:
  // The first callers may come from several threads: the thread objects are made once, and
  // starting (or restarting after a stop) is serialised.
  bool ensure_thread() {
    std::call_once(m_thread_once, [this] {
      VLOG_DEBUG("Not linus svr. Running in marlapi mode.");
      m_worker = std::make_unique<lwip_thread>(m_mutex);
      m_thread = std::make_unique<cu_thread>(m_worker.get());
    });
    std::lock_guard<std::mutex> lock(m_thread_lock);
    if (m_running) return true;
    if (!m_thread->start()) {
      VLOG_ERROR("Failed to start thread");
      return false;
    }
    m_running = true;
    return true;
  }

  bool poll_inline(int timeout) {
    velmar_p2p::lwip_stat_inline_poll();
    velmar::cmn_timer_new_i* timers = velmar::GetTimeManager();
    for (int cycle = 0; cycle < 10; ++cycle) {
      velmar_p2p::lwip_stat_inline_poll_cycle();
      velmar_p2p::lwip_mgr* mgr = velmar_p2p::get_lwip();
      // The flag remembers that the last cycle found work. With a timeout of 20 and the flag
      // clear, the first cycle waits up to 20 ms; if something was ready, the next waits 0, and a
      // cycle that finds nothing clears the flag and ends the loop. If all ten cycles find work
      // the flag stays set, and the next poll starts without waiting.
      bool pending = mgr != nullptr && mgr->m_inline_poll_pending;
      int ready = velmar_p2p::delif_poll(pending ? 0 : timeout, nullptr);
      // Timers are updated even when no socket was ready, so time-driven work goes on over a
      // silent network.
      if (timers != nullptr) {
        // The update polls the interface's sockets too: the poller is the current interface's.
        timers->set_poller(velmar_p2p::delif_poller());
        timers->update(false, nullptr);
      }
      if (ready <= 0) {
        if (mgr != nullptr) mgr->m_inline_poll_pending = false;
        break;
      }
      if (mgr != nullptr) mgr->m_inline_poll_pending = true;
    }
    return true;
  }

  velmar::cmn_mutex* m_mutex;
  bool m_inline;
  std::once_flag m_thread_once;
  std::mutex m_thread_lock;
  bool m_running = false;
  // Declared before m_thread and therefore destroyed after it, because the thread object holds a
  // plain pointer to the worker.
  std::unique_ptr<lwip_thread> m_worker;
  std::unique_ptr<cu_thread> m_thread;
};

// The factory and the flag of its one build. The flag is replaced by a test's reset, so it is a
// heap object too (never deleted while in use).
struct factory_state {
  std::once_flag* once = new std::once_flag();
  std::atomic<velmar_lwip_factory_imp*> factory{nullptr};
};

// Never destroyed, so a teardown late in the process can still ask for the factory.
factory_state& state() {
  static factory_state* s = new factory_state();
  return *s;
}

// Thrown out of the once-call so that a failed start-up leaves the flag unset and the next call
// tries again.
struct startup_failed {};

void build_stack(const velmar_p2p::lwip_startup_record* record) {
  velmar::cmn_mutex_guard guard(lwip_stack_mutex());
  // Throwing also releases the stack mutex, through the guard.
  if (!velmar_p2p::lwip_startup(record)) throw startup_failed();
  // Without a record the stack runs in thread mode; only a record whose m_client_mode is false
  // selects inline polling. Records passed after a successful build have no effect.
  bool inline_mode = record != nullptr && !record->m_client_mode;
  auto* factory = new velmar_lwip_factory_imp(lwip_stack_mutex(), inline_mode);
  // Resets the statistics of the second and arms the statistics timer; it runs once the stack
  // thread (or the inline poll) runs timers.
  velmar_p2p::lwip_mgr_on_stat_timer();
  // Published last, because get_velmar_lwip returns a non-null factory without waiting for the
  // once-call.
  state().factory.store(factory);
}

}  // namespace

velmar::cmn_mutex* lwip_stack_mutex() {
  static velmar::cmn_mutex* mutex = new velmar::cmn_mutex();
  return mutex;
}

bool lwip_stop_thread() {
  velmar_lwip_factory_imp* factory = state().factory.load();
  return factory != nullptr && factory->stop_thread();
}

bool lwip_thread_running() {
  velmar_lwip_factory_imp* factory = state().factory.load();
  return factory != nullptr && factory->thread_running();
}

velmar_lwip_factory* lwip_factory_if_built() { return state().factory.load(); }

void lwip_factory_reset() {
  factory_state& s = state();
  velmar_lwip_factory_imp* factory = s.factory.exchange(nullptr);
  // The thread is joined before the stack mutex is taken: its current turn needs the mutex, and
  // the join would otherwise never end.
  if (factory != nullptr) factory->stop_thread();
  {
    velmar::cmn_mutex_guard guard(lwip_stack_mutex());
    velmar_p2p::lwip_reset();
    // The interface and its poller are gone; a new stack installs its own.
    if (velmar::cmn_timer_new_i* timers = velmar::GetTimeManager()) timers->set_poller(nullptr);
  }
  delete factory;
  // A once_flag cannot be rearmed, so a fresh one takes its place. No thread may be inside
  // get_velmar_lwip at this point, since it could still be using the old flag.
  delete s.once;
  s.once = new std::once_flag();
  g_dropped_datagrams.store(0);
}

uint64_t lwip_dropped_datagram_count() { return g_dropped_datagrams.load(); }
void lwip_count_dropped_datagram() { g_dropped_datagrams.fetch_add(1); }

}  // namespace velmar_lwip

velmar_lwip::velmar_lwip_factory* get_velmar_lwip(const velmar_p2p::lwip_startup_record* record) {
  using namespace velmar_lwip;
  factory_state& s = state();
  if (velmar_lwip_factory* factory = s.factory.load()) return factory;
  try {
    // Callers that arrive during the build wait here. If it throws, one of the waiting callers
    // runs build_stack again with its own record.
    std::call_once(*s.once, build_stack, record);
  } catch (const startup_failed&) {
    return nullptr;
  }
  return s.factory.load();
}
