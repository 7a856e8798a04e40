#pragma once

#include <cstdint>

#include "core/records/Result.h"
#include "marl/common/MarlCommon.h"

namespace Vorna {

class CMarl;

// What the threaded engine reports. Every call is made on the engine's own thread, with the
// engine's observer lock held: an observer must not wait there for a thread that is itself
// waiting to add or remove an observer of the same engine. The reason texts live only during
// the call. An exception thrown by an observer is caught by the engine, logged, and ends that
// notification (the observers after it are not called).
class IMarlObserver {
 public:
  virtual ~IMarlObserver() = default;

  // The session was established for the first time after Start.
  virtual void OnWexConnected() = 0;
  // End of a reconnection: 0 success, 2 network lost, 3 time-out, 200 refused (nothing to
  // resume), or the converted client code of a failed resume or step.
  virtual void OnWexReconnected(Result result) = 0;
  // After every send attempt of a queued packet, with the sequence number Write returned.
  virtual void OnWexDataSent(uint32_t sequence, Result result, const char* reason) = 0;
  // Packets were moved into the receive queue: take them with CMarl::Read.
  virtual void OnWexDataRecved(Result result, const char* reason) = 0;
  // Never raised by this engine.
  virtual void OnWexUdpDataRecved(Result result, const char* reason) {
    (void)result;
    (void)reason;
  }
  virtual void OnWexUdpDataSent(int value, Result result, const char* reason) {
    (void)value;
    (void)result;
    (void)reason;
  }
  // The server moved the session to another server.
  virtual void OnWexRouteChanged(uint64_t serverId) { (void)serverId; }
  // The position in the server's login queue changed.
  virtual void OnWexWaiting(MarlQueueInfo queue) = 0;
  // The server refused the session as full.
  virtual void OnWexServerFull() = 0;
  // event: 0 before the session was established, 1 after it, 3 a peer stop after it.
  virtual void OnWexError(int event, Result result, const char* reason) = 0;
  // The engine thread has ended; the engine is deleted right after when it was handed to
  // CThreadBase::Destroy.
  virtual void OnWexDestroy(CMarl* engine) = 0;
};

}  // namespace Vorna
