/*
 * Stands in for the network under the client by registering a factory whose connections read and
 * write a wire held in memory. The factory takes no argument, so the wire reaches it through a
 * global that has to be set before the client asks for a connection. Each connection then keeps
 * its own reference, and tests steer it by changing the wire's fields between calls. The remaining
 * functions build account and event records locally, pass them to the client's calls and hand back
 * the result codes unchanged.
 */
#include "marl/plain/PlainTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "marl/lwip/MarlLwipSlot.h"
#include "marl/plain/MarlPlainApi.h"

namespace plain_test {

namespace {

std::shared_ptr<FakeWire> g_wire;
std::atomic<int> g_polls{0};

class FakeConnection : public marlapi_connection_interface {
 public:
  explicit FakeConnection(std::shared_ptr<FakeWire> wire) : m_wire(std::move(wire)) {
    ++m_wire->connections;
  }
  // Counted on the wire, which the test's own reference keeps readable after this object is gone.
  ~FakeConnection() override { ++m_wire->destroyed; }

  int marlapi_net_connect(const char*, int, int* resolveMs) override {
    if (resolveMs != nullptr) *resolveMs = 0;
    return m_wire->connectResult;
  }
  int marlapi_net_connect_nonblock(const char*, int* resolveMs) override {
    if (resolveMs != nullptr) *resolveMs = 0;
    return m_wire->connectResult;
  }
  int marlapi_net_get_socket() override { return -1; }
  int marlapi_check_connect(int) override { return m_wire->checkResult; }
  int marlapi_net_set_nodelay() override {
    ++m_wire->nodelayCalls;
    return 0;
  }
  int marlapi_net_set_sendbuff(int bytes) override {
    m_wire->sendBuffer = bytes;
    return 0;
  }
  int marlapi_net_set_recvbuff(int bytes) override {
    m_wire->recvBuffer = bytes;
    return 0;
  }
  int marlapi_net_send(const char* data, int length, int) override {
    // A limit below the length gives a partial send: with sendLimit 4, a 10-byte send stores 4
    // bytes and returns 4. With 0 it stores nothing and returns 0.
    int n = m_wire->sendLimit < 0 ? length : std::min(length, m_wire->sendLimit);
    m_wire->fromClient.append(data, n);
    return n;
  }
  // The order of the checks matters: an error hides pending bytes, while a close shows only after
  // they are drained. An empty stream gives -3 while open and -4 once closed.
  int marlapi_net_recv(char* buffer, int size, int) override {
    if (m_wire->recvError) return -2;
    if (m_wire->toClient.empty()) return m_wire->peerClosed ? -4 : -3;
    size_t n = std::min<size_t>(m_wire->toClient.size(), size);
    // Chunks split a stream at chosen places: 10 pending bytes with recvChunk 3 and a buffer of 8
    // arrive as 3, 3, 3 and 1.
    if (m_wire->recvChunk >= 0) n = std::min<size_t>(n, m_wire->recvChunk);
    std::memcpy(buffer, m_wire->toClient.data(), n);
    m_wire->toClient.erase(0, n);
    return static_cast<int>(n);
  }
  bool send_udp(const char* data, int length) override {
    if (!m_wire->acceptDatagrams) return false;
    m_wire->datagramsOut.emplace_back(data, length);
    return true;
  }
  bool recv_udp(VBase::VString& datagram) override {
    if (m_wire->datagramsIn.empty()) return false;
    const std::string& d = m_wire->datagramsIn.front();
    // Copy before the pop, since the reference points into the queue's front element.
    datagram.assign(d.data(), static_cast<int>(d.size()));
    m_wire->datagramsIn.pop_front();
    return true;
  }
  bool has_udp_data() override { return !m_wire->datagramsIn.empty(); }
  const char* get_real_ip() override { return "10.1.2.3"; }

 private:
  std::shared_ptr<FakeWire> m_wire;
};

marlapi_connection_interface* MakeFake() {
  return g_wire != nullptr ? new FakeConnection(g_wire) : nullptr;
}

void CountPoll() { ++g_polls; }

}  // namespace

void InstallFakeStack(std::shared_ptr<FakeWire> wire, bool withPoll) {
  g_wire = std::move(wire);
  // Counting restarts with each install; removal leaves the total readable.
  g_polls = 0;
  const marlapi_lwip_services services{&MakeFake, withPoll ? &CountPoll : nullptr};
  marlapi_register_lwip(&services);
}

void RemoveFakeStack() {
  marlapi_register_lwip(nullptr);
  g_wire.reset();
}

int PollCount() { return g_polls.load(); }

int Update(MarlHandle* h, int* bits, int* count) {
  // Starts at -1 so that a field the update leaves unwritten can be told from a written 0.
  MarlEvent event{-1, -1};
  const int rc = marlapi_update(h, &event);
  if (bits != nullptr) *bits = event.bits;
  if (count != nullptr) *count = event.count;
  return rc;
}

int SetAccountRaw(MarlHandle* h, uint16_t type, const char* text256, uint64_t uid) {
  MarlAccount account{};
  account.wType = type;
  account.iFormat = 3;
  // Copies the whole field whatever it holds, so the caller must supply that many readable bytes,
  // even behind a NUL.
  std::memcpy(account.szValue, text256, sizeof(account.szValue));
  account.ullUid = uid;
  return marlapi_set_account(h, &account);
}

int SetAccount(MarlHandle* h, uint16_t type, const std::string& text, uint64_t uid) {
  char value[kMarlAccountValueSize] = {};
  // Longer text is cut one byte short of the array, so the zeroed last byte still ends it.
  std::memcpy(value, text.data(), std::min(text.size(), sizeof(value) - 1));
  return SetAccountRaw(h, type, value, uid);
}

int SetAccountEx(MarlHandle* h, uint16_t type, const std::string& text, const std::string& token) {
  MarlAccount account{};
  account.wType = type;
  account.iFormat = 3;
  // Unlike SetAccount, this reserves no byte for a NUL: text that fills the field is stored
  // unterminated.
  std::memcpy(account.szValue, text.data(), std::min(text.size(), sizeof(account.szValue)));
  return marlapi_set_account_ex(h, &account, token.data(), static_cast<int>(token.size()));
}

int CreateAndInit(MarlHandle** out, int serviceId, int authType, const std::string& appId,
                  int sendLen, int recvLen, uint16_t accountType, const std::string& accountText,
                  const std::string& token) {
  MarlAccount account{};
  account.wType = accountType;
  account.iFormat = 3;
  std::memcpy(account.szValue, accountText.data(),
              std::min(accountText.size(), sizeof(account.szValue)));
  return marlapi_create_and_init(out, serviceId, authType, appId.data(),
                                 static_cast<int>(appId.size()), sendLen, recvLen, &account,
                                 token.data(), static_cast<int>(token.size()));
}

bool Queue(MarlHandle* h, int32_t out[3]) {
  const MarlQueueInfo* q = marlapi_get_queue(h);
  // On a null answer the caller's array keeps its old values.
  if (q == nullptr) return false;
  out[0] = q->iPos;
  out[1] = q->iQueueLen;
  out[2] = q->iEstimateTime;
  return true;
}

}  // namespace plain_test
