#pragma once

// The studio facade: a thin exported layer through which a game reaches the SDK with types of
// its own. Every enumeration that crosses it goes through a mapping that passes known values
// on and logs any other value at Error before passing it on unchanged.

#include <cstdint>

#include "platform/VornaExport.h"

namespace KTVorna {

// The connector result codes, same numbers. Values without a name here pass through as well.
enum KTEErrorCode : int32_t {
  KTErrorSuccess = 0,
  KTErrorInner = 1,
  KTErrorNetwork = 2,
  KTErrorTimeout = 3,
  KTErrorInvalidArgument = 4,
  KTErrorBufferTooSmall = 5,
  KTErrorNoQueueInfo = 7,
  KTErrorNotSupported = 10,
  KTErrorTokenInvalid = 100,
  KTErrorNoToken = 101,
  KTErrorNetworkException = 201,
  KTErrorProtocol = 203,
  KTErrorClosedByPeer = 204,
  KTErrorStoppedByServer = 205,
  KTErrorPackageIncomplete = 206,
  KTErrorSendFailed = 207,
  KTErrorRecvFailed = 208,
  KTErrorStayInQueue = 209,
  KTErrorServerFull = 210,
  KTErrorTokenServer = 211,
  KTErrorAuthFailed = 212,
  KTErrorRecvOverflow = 213,
};

// Connector types: the transport behind the connector.
enum KTConnectorType : int32_t {
  KTConnectorPlain = 0,    // plain-client transport
  KTConnectorSlim = 1,     // slim-client transport
  KTConnectorPlainT = 11,  // plain-client transport
  KTConnectorNone = 12,    // no transport
  KTConnectorSlimG = 21,   // slim-client transport
  KTConnectorBrel = 22,    // direct Brel transport
};

// Log levels.
enum KTVLogPriority : int32_t {
  KTVLogDebug = 0,
  KTVLogInfo = 1,
  KTVLogWarning = 2,
  KTVLogEvent = 3,
  KTVLogError = 4,
  KTVLogNone = 5,
};

// The connector settings a game chooses. Encryption 3 with key making 2 by default: the
// session key then travels in clear in the server's answer, which protects nothing against an
// observer of the stream (a Warning is logged when a connector is initialised that way).
class VORNA_API KTInitializeInfo {
 public:
  KTInitializeInfo();
  KTInitializeInfo(const KTInitializeInfo& other);
  KTInitializeInfo& operator=(const KTInitializeInfo& other);
  virtual ~KTInitializeInfo();

  int32_t EncryptMethod;
  int32_t KeyMaking;
  int32_t MaxBufferSize;  // 0: the connector's default
  int32_t Timeout;        // connect time-out in seconds
};

// The outcome handed to the game's observer. A result given to a callback borrows its reason
// from the connector's result: the pointer is valid only during the callback.
class VORNA_API KTConnectorResult {
 public:
  KTConnectorResult(KTEErrorCode code, const char* reason, int ext, int ext2, int64_t ext3);
  KTConnectorResult(const KTConnectorResult& other) = default;
  KTConnectorResult& operator=(const KTConnectorResult& other);
  KTConnectorResult& operator=(KTConnectorResult&& other);

  bool IsSuccess() const;

  KTEErrorCode code;
  const char* reason;
  int32_t ext;
  int32_t ext2;
  int64_t ext3;
};

class KTConnectorObserver;

// A connector for the game. Made by CreateConnector, retired by Release.
class VORNA_API KTIConnector {
 protected:
  virtual ~KTIConnector();

 public:
  // A new connector of the type from the SDK's connector factory; null when there is no
  // factory. Also when the factory made no connector a wrapper comes back, and every operation
  // of it does nothing (false). flag is not used. The facade offers no update call, so a
  // connector made with manualUpdate true is never ticked: games create automatic connectors.
  static KTIConnector* CreateConnector(KTConnectorType type, bool manualUpdate, bool autoReconnect,
                                       bool flag);

  // Hands the connector back to the factory and deletes the wrapper; the pointer is dead
  // afterwards.
  virtual void Release() = 0;
  virtual void Initialize(const KTInitializeInfo& info) = 0;
  // Not owned; called on the game's main thread.
  virtual void SetObserver(KTConnectorObserver* observer) = 0;
  virtual bool Connect(int channel, const char* url, bool clear) = 0;
  virtual void Disconnect() = 0;
  virtual void ClearObserver() = 0;
  // Takes the oldest received message into buffer, whose capacity *length gives, and sets
  // *length to the message's size. A message longer than the capacity stays queued: false,
  // with *length its full size, so the game can call again with enough room. False with
  // *length 0 when nothing is waiting.
  virtual bool Read(char* buffer, unsigned* length) = 0;
  virtual bool Write(const char* data, int length) = 0;
};

// The game's callbacks, run on its main thread (its VBase_UpdateUIThread pump in manual-update
// mode). The connector passed first is the facade connector the event belongs to.
class VORNA_API KTConnectorObserver {
 public:
  virtual ~KTConnectorObserver();
  virtual void OnConnected(KTIConnector* connector, const KTConnectorResult& result) = 0;
  virtual void OnDisconnectProc(KTIConnector* connector, const KTConnectorResult& result) = 0;
  virtual void OnRelayConnectedProc(KTIConnector* connector, const KTConnectorResult& result) = 0;
  virtual void OnStateChangedProc(KTIConnector* connector, int state,
                                  const KTConnectorResult& result) = 0;
  virtual void OnDataRecvedProc(KTIConnector* connector, const KTConnectorResult& result) = 0;
  virtual void OnUDPDataRecvedProc(KTIConnector* connector, const KTConnectorResult& result) = 0;
};

// Initialises the SDK with empty data (no plug-in, game id 0, no game key).
VORNA_API KTEErrorCode Initialize();
// Switches main-thread dispatch to manual update for good: the game then pumps it.
VORNA_API void VBase_EnableManualUpdate();
// Runs at most 20 waiting main-thread calls; once per frame in manual-update mode.
VORNA_API void VBase_UpdateUIThread();
VORNA_API void SetVBaseLogLevel(KTVLogPriority level);

}  // namespace KTVorna
