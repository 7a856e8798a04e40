#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/VornaExport.h"

// A message queue bound to the thread that creates it, the stand-in for a hidden window and its
// thread's message loop. Any thread may post to a port; only the owning thread handles the
// messages, when it pumps. Every port of one thread shares that thread's queue, so messages to
// several ports of a thread are handled in the order they were posted.
namespace VPlatform {

class MessagePort;
class ThreadMessageQueue;
struct PortState;

int PumpMessages(uint32_t waitMilliseconds, int maxMessages);

// Handles one message on the owning thread. The result is what Send hands back.
using MessageHandler = intptr_t (*)(MessagePort* port, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam, void* context);

class MessagePort {
 public:
  // A port owned by the calling thread; null handler means every message is ignored.
  MessagePort(MessageHandler handler, void* context);
  // Drops the port's queued messages (a waiting Send then fails); none of them is handled from
  // here on. It never waits: a handler of the port that runs on the owner at that moment keeps
  // the port's handler and context, which the running message shares, and finishes after the
  // destructor has returned. Such a handler must not use its port argument any more, and the
  // context must outlive it.
  ~MessagePort();
  MessagePort(const MessagePort&) = delete;
  MessagePort& operator=(const MessagePort&) = delete;

  // Queues a message for the owner's pump. Never blocks beyond the queue lock.
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // On the owning thread: handles the message at once and returns true with the handler's
  // result. Elsewhere: queues it and waits up to timeoutMilliseconds for the owner's pump to
  // handle it; false when the time ran out or the port went away first (the message is then
  // dropped unhandled if it has not started).
  bool Send(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMilliseconds,
            intptr_t* result);

  bool IsOwnedByCurrentThread() const;
  std::thread::id OwnerThread() const { return m_owner; }

 private:
  friend class ThreadMessageQueue;
  friend int PumpMessages(uint32_t waitMilliseconds, int maxMessages);

  std::shared_ptr<ThreadMessageQueue> m_queue;
  std::thread::id m_owner;
  // What handling a message needs, shared with every queued message of the port and with a
  // pump that is handling one, so that it outlives a port destroyed meanwhile.
  std::shared_ptr<PortState> m_state;
};

// Handles messages queued for the calling thread's ports: at most maxMessages of those already
// queued when it is called (0: all of them; messages posted while it runs wait for the next
// call). When none is queued it waits up to waitMilliseconds for the first to arrive. Returns
// the number of messages handled.
int PumpMessages(uint32_t waitMilliseconds, int maxMessages);

}  // namespace VPlatform

// The message pump for a host without a window loop of its own: call it on the thread that
// initialised the SDK (the thread that owns the dispatch port), typically once per frame.
// Handles every message queued for that thread's ports at the time of the call; when none is
// queued, waits up to waitMilliseconds for one (0: returns at once). Returns the number of
// messages handled.
VORNA_C_API int vbase_platform_pump_messages(unsigned int waitMilliseconds);
