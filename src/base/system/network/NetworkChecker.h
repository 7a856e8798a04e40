#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "base/system/dispatch/TargetBase.h"
#include "base/system/network/NetworkCheckResults.h"

namespace VBase {

// Result callbacks; the record lives only during the call.
typedef void (*PingResultCallback)(PingResult* result);
typedef void (*TraceRouteResultCallback)(TraceRouteResult* result);
typedef void (*NSLookupResultCallback)(NSLookupResult* result);

// Diagnostic probes against a target. Each takes the target text, a parameter whose meaning
// belongs to the platform's probe, and the callback that receives the result on the main
// thread.
class INetworkChecker {
 public:
  virtual ~INetworkChecker();
  virtual void Ping(const char* target, int32_t parameter, PingResultCallback callback) = 0;
  virtual void TraceRoute(const char* target, int32_t parameter,
                          TraceRouteResultCallback callback) = 0;
  virtual void NSLookup(const char* target, int32_t parameter, NSLookupResultCallback callback) = 0;

  static INetworkChecker* GetInstance();
};

// The process-wide checker. This platform has no probes: Ping, TraceRoute and NSLookup return
// at once. A platform layer that runs probes reports each finished one through the Notify
// entries with a "#"-separated result text:
//   ping         Tag#Host#V1#V2#V3#V4#V5#V6#V7          (further fields ignored)
//   route trace  Tag#Host#Count#Ip1#Delay1#...#Ret      (at most Count hops)
//   name lookup  Tag#Host#Ip1#...#Ret
class VNetworkChecker : public CTargetBase, public INetworkChecker {
 public:
  // Created on first use (without a lock); its deletion is registered with the base
  // library's release.
  static VNetworkChecker* GetInstance();

  void Ping(const char* target, int32_t parameter, PingResultCallback callback) override;
  void TraceRoute(const char* target, int32_t parameter,
                  TraceRouteResultCallback callback) override;
  void NSLookup(const char* target, int32_t parameter, NSLookupResultCallback callback) override;

  // From any thread. result is a zero-terminated text from malloc; the checker takes it over
  // and frees it. The text is parsed and the callback called on the main thread; a null
  // callback is logged and the text freed at once.
  void NotifyPingFinish(const char* target, char* result, PingResultCallback callback);
  void NotifyTraceRouteFinish(const char* target, char* result, TraceRouteResultCallback callback);
  void NotifyNSLookupFinish(const char* target, char* result, NSLookupResultCallback callback);

  // The parse steps, run on the main thread; each frees the text. Texts without the fields a
  // record needs (8 or fewer for a ping, fewer than 3 for a route trace, fewer than 2 for a
  // name lookup) are dropped without a call.
  static void ParsePingResult(char* result, PingResultCallback callback);
  static void ParseTraceRouteResult(char* result, TraceRouteResultCallback callback);
  static void ParseNSLookupResult(char* result, NSLookupResultCallback callback);

 private:
  VNetworkChecker();
  ~VNetworkChecker() override;
  VNetworkChecker(const VNetworkChecker&) = delete;
  VNetworkChecker& operator=(const VNetworkChecker&) = delete;

  static void ReleaseInstance();

  // Posted to the main thread: argument 1 the text, argument 2 the callback.
  void OnPingFinish(void* result, void* callback);
  void OnTraceRouteFinish(void* result, void* callback);
  void OnNSLookupFinish(void* result, void* callback);

  // Texts posted but not parsed yet, so that a checker released before its main thread ran
  // them still frees them.
  void AddPending(char* result);
  // False when the text is no longer pending (already freed by the destructor).
  bool TakePending(char* result);

  std::mutex m_pendingLock;
  std::set<char*> m_pending;
};

}  // namespace VBase
