#pragma once

// The login queue: the player's place in the server's login queue before the game logs in,
// and in the end the pass token to log in with. Everything runs on the game's main thread.

#include "core/records/Result.h"
#include "platform/VornaExport.h"
#include "queue/QueueRecords.h"

namespace Vorna {

// Told of every position report and of the end of the queue, on the game's main thread. The
// records are temporaries of the call: copy what is needed later. An observer may call the
// service again from inside a callback.
class VORNA_API QueueObserver {
 public:
  QueueObserver();
  QueueObserver(const QueueObserver& other);
  QueueObserver(QueueObserver&& other) noexcept;
  QueueObserver& operator=(const QueueObserver& other);
  QueueObserver& operator=(QueueObserver&& other) noexcept;
  ~QueueObserver();

  // Type 1: a position (or a request time-out while waiting); 2: the queue was left; 3: a
  // connection problem or another time-out. The result carries the record's code.
  virtual void OnQueueStatusProc(const Result& result, const _tagQueueStatusInfo& info) = 0;
  // Code 0: passed, with the server's token; any other code: the queue failed, and the token
  // is the configured default one.
  virtual void OnQueueFinishedProc(const Result& result, const _tagQueueFinishedInfo& info) = 0;
};

class VORNA_API IQueueService {
 protected:
  IQueueService();
  virtual ~IQueueService();

 public:
  IQueueService(const IQueueService& other);
  IQueueService& operator=(const IQueueService& other);

  // The process's one service, created on the first call (no lock: the first call happens on
  // the game's main thread).
  static IQueueService& GetInstance();
  // Deletes the service when there is one; the SDK object's destruction calls it too.
  static void ReleaseInstance();

  // Null and repeated observers are ignored; not owned.
  virtual void AddObserver(QueueObserver* observer) = 0;
  virtual void RemoveObserver(QueueObserver* observer) = 0;
  // True when the info has Url, AppId and OpenId (and the SDK was initialised with a game id
  // and key) and the service is enabled. A complete info is stored even when disabled.
  virtual bool Initialize(const _tagQueueInitInfo& info) = 0;
  // True when the connection attempt was started. The queflag may be empty, not null.
  virtual bool JoinQueue(const char* zoneId, const char* queflag) = 0;
  virtual bool ExitQueue() = 0;
  // Manual-update mode: pumps the connection and runs its callbacks.
  virtual void UpdateByManual() = 0;
  virtual bool IsEnabled() = 0;
};

}  // namespace Vorna
