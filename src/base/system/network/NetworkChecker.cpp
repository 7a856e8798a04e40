#include "base/system/network/NetworkChecker.h"

#include <cstdlib>

#include "base/ReleaseCallback.h"
#include "base/container/VArray.h"
#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"

namespace VBase {

namespace {

VNetworkChecker* g_checker = nullptr;

// The "#"-separated fields of a result text.
class ResultFields {
 public:
  explicit ResultFields(const char* text) { VString::Split(&m_fields, text, "#"); }
  int Count() const { return m_fields.Count(); }
  const VString& Text(int index) const { return m_fields.VStringAtIndex(index); }
  int Number(int index) const { return Text(index).AsInt(); }
  const VString& Last() const { return m_fields.LastVString(); }

 private:
  VArray m_fields;
};

template <typename Callback>
void* CallbackWord(Callback callback) {
  return reinterpret_cast<void*>(callback);
}

template <typename Callback>
Callback CallbackFromWord(void* word) {
  return reinterpret_cast<Callback>(word);
}

}  // namespace

INetworkChecker::~INetworkChecker() = default;

INetworkChecker* INetworkChecker::GetInstance() { return VNetworkChecker::GetInstance(); }

VNetworkChecker::VNetworkChecker() : CTargetBase(false) {}

// The posted records are withdrawn first (a parse step running on another thread is waited
// for), then the texts they carried are freed.
VNetworkChecker::~VNetworkChecker() {
  // A result being delivered on the main thread still uses the pending set below.
  CancelSelectorsAndWait(this);
  std::lock_guard<std::mutex> lock(m_pendingLock);
  for (char* result : m_pending) std::free(result);
  m_pending.clear();
}

void VNetworkChecker::AddPending(char* result) {
  if (result == nullptr) return;
  std::lock_guard<std::mutex> lock(m_pendingLock);
  m_pending.insert(result);
}

bool VNetworkChecker::TakePending(char* result) {
  if (result == nullptr) return true;
  std::lock_guard<std::mutex> lock(m_pendingLock);
  return m_pending.erase(result) == 1;
}

VNetworkChecker* VNetworkChecker::GetInstance() {
  if (g_checker == nullptr) {
    g_checker = new VNetworkChecker();
    RegisterReleaseCallback(&VNetworkChecker::ReleaseInstance);
  }
  return g_checker;
}

void VNetworkChecker::ReleaseInstance() {
  VNetworkChecker* checker = g_checker;
  g_checker = nullptr;
  delete checker;
}

// This platform runs no probes.
void VNetworkChecker::Ping(const char*, int32_t, PingResultCallback) {}

void VNetworkChecker::TraceRoute(const char*, int32_t, TraceRouteResultCallback) {}

void VNetworkChecker::NSLookup(const char*, int32_t, NSLookupResultCallback) {}

// A null callback could never consume the text, which the checker owns from here on: it is
// freed at once instead of being left behind.
void VNetworkChecker::NotifyPingFinish(const char*, char* result, PingResultCallback callback) {
  if (callback == nullptr) {
    VLOG_ERROR("pingCallback is null");
    std::free(result);
    return;
  }
  AddPending(result);
  PerformSelectorOnUIThread(this, &VNetworkChecker::OnPingFinish, result, CallbackWord(callback));
}

void VNetworkChecker::NotifyTraceRouteFinish(const char*, char* result,
                                             TraceRouteResultCallback callback) {
  if (callback == nullptr) {
    VLOG_ERROR("traceRouteCallback is null");
    std::free(result);
    return;
  }
  AddPending(result);
  PerformSelectorOnUIThread(this, &VNetworkChecker::OnTraceRouteFinish, result,
                            CallbackWord(callback));
}

void VNetworkChecker::NotifyNSLookupFinish(const char*, char* result,
                                           NSLookupResultCallback callback) {
  if (callback == nullptr) {
    VLOG_ERROR("nsLookupCallback is null");
    std::free(result);
    return;
  }
  AddPending(result);
  PerformSelectorOnUIThread(this, &VNetworkChecker::OnNSLookupFinish, result,
                            CallbackWord(callback));
}

void VNetworkChecker::OnPingFinish(void* result, void* callback) {
  if (!TakePending(static_cast<char*>(result))) return;
  ParsePingResult(static_cast<char*>(result), CallbackFromWord<PingResultCallback>(callback));
}

void VNetworkChecker::OnTraceRouteFinish(void* result, void* callback) {
  if (!TakePending(static_cast<char*>(result))) return;
  ParseTraceRouteResult(static_cast<char*>(result),
                        CallbackFromWord<TraceRouteResultCallback>(callback));
}

void VNetworkChecker::OnNSLookupFinish(void* result, void* callback) {
  if (!TakePending(static_cast<char*>(result))) return;
  ParseNSLookupResult(static_cast<char*>(result),
                      CallbackFromWord<NSLookupResultCallback>(callback));
}

void VNetworkChecker::ParsePingResult(char* result, PingResultCallback callback) {
  if (result == nullptr) return;
  if (callback != nullptr) {
    const ResultFields fields(result);
    // Tag, Host and the seven values: nine fields at least.
    if (fields.Count() >= 2 + PingResult::kValueCount) {
      PingResult record;
      record.Tag = fields.Number(0);
      record.Host = fields.Text(1);
      for (int i = 0; i < PingResult::kValueCount; ++i) record.Values[i] = fields.Number(2 + i);
      callback(&record);
    }
  }
  std::free(result);
}

void VNetworkChecker::ParseTraceRouteResult(char* result, TraceRouteResultCallback callback) {
  if (result == nullptr) return;
  if (callback != nullptr) {
    const ResultFields fields(result);
    // Tag, Host and Count must be there; Ret is the last field.
    if (fields.Count() >= 3) {
      TraceRouteResult record;
      record.Tag = fields.Number(0);
      record.Host = fields.Text(1);
      record.Count = fields.Number(2);
      // Hop i takes fields 2i+3 and 2i+4. The last field is Ret and is never part of a hop,
      // also when a hop is cut short (an Ip without its Delay before Ret).
      for (int i = 0; i < record.Count && 2 * i + 4 < fields.Count() - 1; ++i) {
        TraceRouteMessage* hop = new TraceRouteMessage();
        hop->Ip = fields.Text(2 * i + 3);
        hop->Delay = fields.Text(2 * i + 4);
        record.Messages.Add(hop, true);
      }
      record.Ret = fields.Last().AsInt();
      callback(&record);
    }
  }
  std::free(result);
}

void VNetworkChecker::ParseNSLookupResult(char* result, NSLookupResultCallback callback) {
  if (result == nullptr) return;
  if (callback != nullptr) {
    const ResultFields fields(result);
    // Tag and Host must be there; Ret is the last field, the addresses lie between.
    if (fields.Count() >= 2) {
      NSLookupResult record;
      record.Tag = fields.Number(0);
      record.Host = fields.Text(1);
      for (int i = 2; i < fields.Count() - 1; ++i) record.Ips.Add(fields.Text(i).c_str());
      record.Ret = fields.Last().AsInt();
      callback(&record);
    }
  }
  std::free(result);
}

}  // namespace VBase
