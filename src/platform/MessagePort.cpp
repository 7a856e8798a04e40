#include "platform/MessagePort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace VPlatform {

namespace {

// The answer slot of one Send from another thread. It is shared with the queued message, so a
// sender that gave up may leave before the owner handles (or drops) the message.
struct SendReply {
  bool finished = false;  // handled or dropped
  bool handled = false;
  intptr_t result = 0;
};

}  // namespace

// The part of a port that handling its messages needs.
struct PortState {
  MessagePort* port;
  MessageHandler handler;
  void* context;
};

namespace {

struct QueuedMessage {
  std::shared_ptr<PortState> port;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  std::shared_ptr<SendReply> reply;  // set for a Send from another thread
};

intptr_t Handle(const PortState& state, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (state.handler == nullptr) return 0;
  return state.handler(state.port, message, wParam, lParam, state.context);
}

}  // namespace

// The message queue of one thread: every port of the thread posts into it, and the thread's
// pump takes the messages in order. Ports hold it by shared pointer, so it outlives its thread
// while any port (or a pending Send) still refers to it.
class ThreadMessageQueue {
 public:
  std::mutex mutex;
  std::condition_variable arrived;   // a message was queued (the pump waits on it)
  std::condition_variable progress;  // a message was handled or dropped
  std::deque<QueuedMessage> messages;
};

namespace {

thread_local std::shared_ptr<ThreadMessageQueue> t_queue;

std::shared_ptr<ThreadMessageQueue> QueueOfCurrentThread() {
  if (!t_queue) t_queue = std::make_shared<ThreadMessageQueue>();
  return t_queue;
}

}  // namespace

MessagePort::MessagePort(MessageHandler handler, void* context)
    : m_queue(QueueOfCurrentThread()),
      m_owner(std::this_thread::get_id()),
      m_state(std::make_shared<PortState>(PortState{this, handler, context})) {}

MessagePort::~MessagePort() {
  // Under the queue's lock: once the port's messages are out of the queue, the pump can take
  // none of them any more.
  std::lock_guard<std::mutex> lock(m_queue->mutex);
  for (auto it = m_queue->messages.begin(); it != m_queue->messages.end();) {
    if (it->port != m_state) {
      ++it;
      continue;
    }
    if (it->reply) it->reply->finished = true;
    it = m_queue->messages.erase(it);
  }
  m_queue->progress.notify_all();
}

bool MessagePort::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(m_queue->mutex);
  m_queue->messages.push_back(QueuedMessage{m_state, message, wParam, lParam, nullptr});
  m_queue->arrived.notify_one();
  return true;
}

bool MessagePort::Send(uint32_t message, uintptr_t wParam, intptr_t lParam,
                       uint32_t timeoutMilliseconds, intptr_t* result) {
  if (IsOwnedByCurrentThread()) {
    intptr_t value = Handle(*m_state, message, wParam, lParam);
    if (result != nullptr) *result = value;
    return true;
  }
  auto reply = std::make_shared<SendReply>();
  std::unique_lock<std::mutex> lock(m_queue->mutex);
  m_queue->messages.push_back(QueuedMessage{m_state, message, wParam, lParam, reply});
  m_queue->arrived.notify_one();
  m_queue->progress.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                             [&reply] { return reply->finished; });
  if (!reply->finished) {
    // Withdraw the message if the owner has not taken it yet; if it is being handled now, its
    // result goes to the shared slot that nobody reads any more.
    for (auto it = m_queue->messages.begin(); it != m_queue->messages.end(); ++it) {
      if (it->reply == reply) {
        m_queue->messages.erase(it);
        break;
      }
    }
    return false;
  }
  if (reply->handled && result != nullptr) *result = reply->result;
  return reply->handled;
}

bool MessagePort::IsOwnedByCurrentThread() const { return m_owner == std::this_thread::get_id(); }

int PumpMessages(uint32_t waitMilliseconds, int maxMessages) {
  // A thread that never created a port has nothing to pump.
  std::shared_ptr<ThreadMessageQueue> queue = t_queue;
  if (!queue) return 0;
  std::unique_lock<std::mutex> lock(queue->mutex);
  if (queue->messages.empty() && waitMilliseconds > 0) {
    queue->arrived.wait_for(lock, std::chrono::milliseconds(waitMilliseconds),
                            [&queue] { return !queue->messages.empty(); });
  }
  // Only what is queued now: a handler that posts again cannot keep one pump busy for ever.
  size_t budget = queue->messages.size();
  if (maxMessages > 0 && budget > static_cast<size_t>(maxMessages)) {
    budget = static_cast<size_t>(maxMessages);
  }
  int handled = 0;
  for (size_t i = 0; i < budget && !queue->messages.empty(); ++i) {
    QueuedMessage message = queue->messages.front();
    queue->messages.pop_front();
    lock.unlock();
    // The message holds the port's state: the handler may destroy its own port, or another
    // thread may destroy it meanwhile, and nothing here touches the port object itself.
    intptr_t result = Handle(*message.port, message.message, message.wParam, message.lParam);
    lock.lock();
    if (message.reply) {
      message.reply->finished = true;
      message.reply->handled = true;
      message.reply->result = result;
    }
    queue->progress.notify_all();
    ++handled;
  }
  return handled;
}

}  // namespace VPlatform

int vbase_platform_pump_messages(unsigned int waitMilliseconds) {
  return VPlatform::PumpMessages(waitMilliseconds, 0);
}
