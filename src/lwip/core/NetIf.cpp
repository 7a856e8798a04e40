/*
 * Moves the stack's datagrams between UDP sockets and the input and output paths, through one
 * process-wide interface object. delif_init binds the listening sockets and publishes the object;
 * delif_output then seals a datagram and sends it through send_to_dest, while recv_proc reads one
 * from a socket and passes it to ip_input. The socket a datagram arrived on travels in its
 * address, so a reply to that address leaves by the same socket. Outcomes are counted in the
 * manager when there is one.
 */
#include "lwip/core/NetIf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/IpInput.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/Pbuf.h"
#include "lwip/core/Qel.h"

namespace velmar_p2p {

namespace {

// Holds the single interface as a reference, so that delif_init and delif_reset can replace it in
// place; null until an init succeeds.
delif*& instance_slot() {
  static delif* instance = nullptr;
  return instance;
}

// Takes the negated errno that send_to returns. These codes mean that this attempt failed, not
// that the socket is unusable.
bool transient_send_error(long code) {
  return code == -EAGAIN || code == -EWOULDBLOCK || code == -ENOBUFS || code == -EINTR;
}

}  // namespace

// The sockets were built with a pointer to m_poller. Deleting them in the destructor body keeps
// the poller alive until they are gone, since members are destroyed afterwards.
delif::~delif() {
  for (velmar::cmn_udp_socket* socket : m_bound) delete socket;
}

int delif::get_socket() {
  if (m_bound.empty()) {
    VLOG_ERROR("Failed to get socket here.");
    return -1;
  }
  return m_bound.front()->handle();
}

// With an address, returns a connected socket that is not entered in m_bound, so the destructor
// does not delete it. Without one, tries the local ports in rising order and keeps the first that
// opens in m_bound, where this object owns it.
velmar::cmn_udp_socket* delif::create_udp_socket(const velmar::tag_inet_addr_info* addr) {
  auto* socket = new (std::nothrow) velmar::cmn_udp_socket(this, &m_poller, __FILE__, __LINE__);
  if (socket == nullptr) {
    VLOG_ERROR("Failed to allocate socket");
    return nullptr;
  }
  if (addr != nullptr) {
    if (!socket->connect(addr)) {
      VLOG_ERROR("Failed to connect to url[%s]", velmar::addr_to_string(*addr).c_str());
      delete socket;
      return nullptr;
    }
    return socket;
  }
  for (int port = kFirstLocalPort; port <= kLastLocalPort; ++port) {
    char url[64];
    std::snprintf(url, sizeof url, "udp://0.0.0.0:%d", port);
    if (socket->open(url)) {
      VLOG_DEBUG("Connet to socket[%s]", url);
      m_bound.push_back(socket);
      socket->set_read(true);
      return socket;
    }
    VLOG_ERROR("Failed to connect to socket[%s]", url);
  }
  return socket;
}

bool delif::parse_url(const char* list, std::vector<std::string>* entries) {
  entries->clear();
  const char* p = list != nullptr ? list : "";
  while (*p != 0) {
    while (*p == '|' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    const char* start = p;
    while (*p != 0 && *p != '|') ++p;
    std::string piece(start, static_cast<size_t>(p - start));
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n' ||
                              piece.back() == '\r')) {
      piece.pop_back();
    }
    if (piece.compare(0, 7, "lwip://") == 0) {
      VLOG_ERROR("Loading url[%s]", piece.c_str());
      entries->push_back(piece);
    }
  }
  return true;
}

bool delif::init(const char* listen_urls) {
  net_startup(2, 0);
  // No list is a valid setup with no listening socket; sockets can be made later by
  // create_udp_socket.
  if (listen_urls == nullptr || *listen_urls == 0) return true;
  std::vector<std::string> entries;
  parse_url(listen_urls, &entries);
  if (entries.empty()) {
    VLOG_ERROR("Failed to bind socket");
    return false;
  }
  for (const std::string& entry : entries) {
    // The unique_ptr frees this socket if its bind fails. Sockets bound by earlier entries stay in
    // m_bound and go when delif_init deletes the object.
    auto socket = std::make_unique<velmar::cmn_udp_socket>(this, &m_poller, __FILE__, __LINE__);
    velmar::tag_inet_addr_info addr;
    std::string url;
    // The entry carries the lwip scheme, while the socket is bound with a udp address, so the
    // parsed address is written out again. An entry that does not parse leaves url empty and fails
    // the whole init.
    if (addr.from_str(entry.c_str())) url = "udp://" + velmar::addr_to_string(addr);
    if (url.empty() || !socket->bind(url.c_str())) {
      VLOG_ERROR("Failed to bind[%s]", entry.c_str());
      return false;
    }
    VLOG_INFO("Bind to socket[%s]", url.c_str());
    socket->set_read(true);
    m_bound.push_back(socket.release());
  }
  return true;
}

bool delif::send_to_dest(const uint8_t* bytes, size_t length, velmar::tag_inet_addr_info* addr,
                         qel_util* qel) {
  lwip_mgr* mgr = get_lwip();
  velmar::cmn_udp_socket* socket = addr->m_socket;
  if (socket == nullptr) {
    // An address without a socket can be served only when exactly one socket is bound; with none
    // or several there is no clear choice.
    if (m_bound.size() != 1) {
      VLOG_ERROR("Failed to send for no ta and no socket avaible");
      if (mgr != nullptr) ++mgr->m_udp_send_fail;
      return false;
    }
    socket = m_bound.front();
    // Remembered in the caller's address, so later sends with it skip the choice. The pointer must
    // not outlive this interface, which owns the socket.
    addr->m_socket = socket;
  }
  const uint8_t* out = bytes;
  size_t out_length = length;
  if (qel != nullptr && qel->enabled()) {
    // Checked before the copy into the fixed scratch buffer. The prefix counts towards the limit,
    // so the largest payload here is kMaxPrefixedDatagram minus kPrefixSize.
    if (length + kPrefixSize > kMaxPrefixedDatagram) {
      VLOG_ERROR("Failed to send for send buffer is too large [%d]", static_cast<int>(length));
      if (mgr != nullptr) ++mgr->m_udp_send_fail;
      return false;
    }
    // The prefix and payload are joined in m_send_scratch, a member shared by all sends of this
    // object, so two sends must not run at the same time. Without an enabled qel the caller's
    // bytes go out uncopied.
    qel->build_head(m_send_scratch);
    std::memcpy(m_send_scratch + kPrefixSize, bytes, length);
    out = m_send_scratch;
    out_length = length + kPrefixSize;
  }
  long sent = socket->send_to(addr, out, out_length);
  if (sent >= 0) {
    if (mgr != nullptr) ++mgr->m_udp_send_count;
    return true;
  }
  if (transient_send_error(sent)) {
    // The network had no room this time: the datagram is lost like one dropped on the way, and
    // the connection's retransmission sends it again.
    VLOG_INFO("Datagram lost to a transient send failure[%d]", static_cast<int>(-sent));
    if (mgr != nullptr) ++mgr->m_udp_send_lost;
    return true;
  }
  VLOG_ERROR("Failed to sendto for [%d]", static_cast<int>(-sent));
  if (mgr != nullptr) ++mgr->m_udp_send_fail;
  return false;
}

// Handles one datagram. False means that nothing was read; true means that one was taken off the
// socket, even if it was then dropped or ip_input reported an error.
bool delif::recv_proc(velmar::cmn_udp_socket* socket) {
  uint8_t buffer[kReceiveBufferSize];
  pbuf p;
  bool truncated = false;
  long got = socket->recv_from(&p.addr, buffer, sizeof buffer, &truncated);
  lwip_mgr* mgr = get_lwip();
  if (got <= 0) {
    if (mgr != nullptr) ++mgr->m_udp_recv_none;
    VLOG_DEBUG("Nothing received");
    return false;
  }
  if (truncated) {
    // Longer than any datagram of the stack: only its first bytes would have arrived.
    if (mgr != nullptr) ++mgr->m_udp_recv_oversized;
    VLOG_ERROR("Dropped a datagram longer than [%d] bytes from [%s]",
               static_cast<int>(kReceiveBufferSize), velmar::addr_to_string(p.addr).c_str());
    return true;
  }
  // Lets an answer to this address use the receiving socket, which matters when several are bound.
  p.addr.m_socket = socket;
  // The payload points into this function's stack buffer, so data needed after ip_input returns
  // must be copied.
  p.payload = buffer;
  p.len = static_cast<uint16_t>(got);
  if (mgr != nullptr && mgr->m_dump_recv_udp) udp_dump_hook("lwip_udp_recv", buffer, p.len);
  if (ip_input(&p) != 0) VLOG_ERROR("Faied to handle ip input");
  return true;
}

int delif_init(const char* listen_urls) {
  VLOG_INFO("Calling here");
  auto* created = new (std::nothrow) delif();
  if (created == nullptr) return -1;
  if (!created->init(listen_urls)) {
    VLOG_ERROR("Init Failed here.");
    delete created;
    return -15;
  }
  // The old interface is deleted only after the new one has initialised, so a failed init leaves
  // the previous one in service. Both the slot and the manager's pointer must then move to the new
  // object.
  delete instance_slot();
  instance_slot() = created;
  if (lwip_mgr* mgr = get_lwip()) mgr->m_netif = created;
  return 0;
}

delif* delif_instance() { return instance_slot(); }

// Returns 0 when the datagram was sent or lost to a transient error, and -14 for a null argument,
// no interface or a hard send failure. A caller therefore cannot take 0 as proof that the datagram
// left.
int delif_output(qel_util* qel, uint8_t* buffer, size_t length, velmar::tag_inet_addr_info* addr) {
  VLOG_INFO("Output called here");
  delif* netif = instance_slot();
  if (buffer == nullptr || netif == nullptr || addr == nullptr) return -14;
  lwip_mgr* mgr = get_lwip();
  // Runs before sealing, so the hook gets the buffer as the caller filled it. Sealing may change
  // the length, and the send uses the sealed one.
  if (mgr != nullptr && mgr->m_dump_send_udp) udp_dump_hook("lwip_udp_send", buffer, length);
  size_t sealed = seal_datagram(buffer, length);
  VLOG_INFO("Sending msg to [%s]", velmar::addr_to_string(*addr).c_str());
  VLOG_INFO("SendUDP[%u]", static_cast<unsigned>(sealed));
  if (!netif->send_to_dest(buffer, sealed, addr, qel)) {
    VLOG_ERROR("Failed to send");
    return -14;
  }
  return 0;
}

velmar::cmn_socket_poller_t* delif_poller() {
  delif* netif = instance_slot();
  return netif != nullptr ? netif->poller() : nullptr;
}

// Returns 0 at once, without waiting for the timeout, when there is no interface.
int delif_poll(int timeout_ms, velmar::cmn_mutex* mutex) {
  velmar::cmn_socket_poller_t* poller = delif_poller();
  return poller != nullptr ? poller->poll(timeout_ms, mutex) : 0;
}

int net_startup(int, int) { return 0; }

// The slot and the manager's pointer are cleared before the delete, so nothing that runs during
// destruction can reach the dying object through them.
void delif_reset() {
  delif* netif = instance_slot();
  instance_slot() = nullptr;
  if (lwip_mgr* mgr = get_lwip()) mgr->m_netif = nullptr;
  delete netif;
}

// Ignores its arguments and writes nothing; the result is not used by the send and receive paths.
bool udp_dump_hook(const char*, const uint8_t*, size_t) { return true; }

}  // namespace velmar_p2p
