#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/container/VString.h"
#include "core/records/InitializeInfo.h"
#include "core/records/UserInfo.h"

namespace Vorna {

// The DNS preferences there are: 0, 1, 11, 12, 21 and 22.
bool IsKnownDNSPriority(int value);

// The SDK's shared settings and identity: the initialisation data, the user's identity, the
// start time, and the tunables of the connectors, DNS, RPC, address and directory services,
// each read once through VornaRemoteConfig with its default when the object is made.
class CVornaCommon {
 public:
  // The process's object, created on first use (reading every setting) and never freed.
  static CVornaCommon& GetInstance();

  // Reads every setting now. GetInstance holds the process's one; another instance is a fresh
  // reading of the same settings.
  CVornaCommon();
  ~CVornaCommon() = default;
  CVornaCommon(const CVornaCommon&) = delete;
  CVornaCommon& operator=(const CVornaCommon&) = delete;

  // The stored initialisation data, written by the SDK object's Initialize on the game's
  // thread, which may call it again while connectors read it on their own threads. A reader
  // gets a copy taken under the lock, never a reference into the record a later store frees.
  InitializeInfo GetInitializeInfo() const;
  void SetInitializeInfo(const InitializeInfo& info);
  void SetStartTick(int64_t tick);
  int64_t GetStartTick() const { return m_startTick.load(); }

  // Refreshes the user info from the common-information store and returns a copy of it. Safe
  // from several threads: the refresh and the copy happen under one lock.
  UserInfo GetUserInfo();
  // Hands the channel id (as decimal text) and the open id to the common-information store.
  void SetUserInfo(const UserInfo& info);

  // The DNS preference: 0, 1, 11, 12, 21 or 22 as stored; any other value gives 0. A negative
  // stored value is read again (once per call), so a provider installed later is seen.
  int GetDNSPriority();
  // Whether DNS answers are shuffled: true unless the setting is 0. Re-read like the priority.
  bool GetShuffleDNSResult();

  int GetRpcConnectTimeout() const { return m_rpcConnectTimeout; }
  int GetRpcConnectFastTime() const { return m_rpcConnectFastTime; }
  const std::vector<std::string>& GetAddressSvrPortList() const { return m_addressSvrPortList; }
  int GetConnectorKind() const { return m_ardelConnectorConfig; }

  // The two lists that nothing else reads, for a look from outside.
  const std::vector<std::string>& GetAddressBrelPortList() const { return m_addressBrelPortList; }
  const std::vector<std::string>& GetAddressSvrBkIPList() const { return m_addressSvrBkIPList; }

 private:
  void ReadSettings();
  void RefreshUserInfoLocked();

  // Guards m_initializeInfo.
  mutable std::mutex m_initializeInfoLock;
  InitializeInfo m_initializeInfo;
  // Guards the user info and its refresh from the common-information store.
  std::mutex m_userInfoLock;
  UserInfo m_userInfo;
  std::atomic<int64_t> m_startTick;

  std::atomic<int> m_dnsPriority;
  std::atomic<int> m_shuffleDNSResult;
  bool m_useUnsupportedIPProtocols;
  int m_networkAnalysisMode;
  VBase::VString m_networkAnalysisUrl;
  int m_rpcTimeout;
  int m_rpcConnectTimeout;
  int m_rpcConnectFastTime;
  int m_rpcConnectMode;
  int m_rpcConnectBrelProto;
  int m_rpcRetryIncrement;
  int m_rpcParallelChannels;
  int m_rpcParallelCount;
  int m_ardelConnectorConfig;
  int m_retryTimes;
  int m_versionConnectMethod;
  int m_versionConnectBackupMode;
  int m_cdnConnectTimeout;
  VBase::VString m_addressSvrPortText;
  VBase::VString m_addressBrelPortText;
  VBase::VString m_addressSvrBkIPText;

  bool m_forceUseIPv6;
  std::vector<std::string> m_addressSvrPortList;
  std::vector<std::string> m_addressBrelPortList;
  std::vector<std::string> m_addressSvrBkIPList;
};

}  // namespace Vorna
