/*
 * Holds the process-wide connection settings together with the initialize and user information.
 * The first GetInstance call builds the object, which fills the user information from the
 * common-information store and then copies the settings out of the remote configuration into
 * members. The two DNS settings are atomics that their getters read again while they are negative.
 * Initialize information and user information each have a mutex of their own, and callers receive
 * copies.
 */
#include "core/common/VornaCommon.h"

#include "base/storage/log/Log.h"
#include "base/system/info/CommonInfo.h"
#include "core/StringUtil.h"
#include "core/common/VornaRemoteConfig.h"

namespace Vorna {

namespace {

// Only the log line uses it.
const char kDefaultNetworkAnalysisUrl[] = "www.example.com";

// The explicit length keeps zero bytes inside the text, and a null data pointer is swapped for ""
// so that the constructor gets a valid one.
std::string ToStd(const VBase::VString& s) {
  return std::string(s.data() != nullptr ? s.data() : "", static_cast<size_t>(s.GetLength()));
}

// A stored negative value means "not decided yet": read the setting again, once.
int RereadWhileNegative(std::atomic<int>& stored, const char* key) {
  int value = stored.load();
  if (value < 0) {
    value = VornaRemoteConfig::GetInstance().GetInt(key, -1);
    // A result that is still negative is stored too, so the next call reads the setting again.
    // Load and store are separate steps: two threads may both read, and the later store stands.
    stored.store(value);
  }
  return value;
}

}  // namespace

// GetDNSPriority turns every value refused here into 0, so a new priority has no effect until it
// is listed.
bool IsKnownDNSPriority(int value) {
  switch (value) {
    case 0:
    case 1:
    case 11:
    case 12:
    case 21:
    case 22:
      return true;
    default:
      return false;
  }
}

// Initialization of a local static runs once, and threads that arrive meanwhile wait for it. The
// settings are therefore read at the moment of the first call.
CVornaCommon& CVornaCommon::GetInstance() {
  // Never freed: connectors on their own threads may read it until the process ends.
  static CVornaCommon* instance = new CVornaCommon();
  return *instance;
}

// These starting values repeat the fallbacks that ReadSettings passes for the same settings;
// change both together. m_forceUseIPv6 is not among the settings read there and keeps the value
// given here.
CVornaCommon::CVornaCommon()
    : m_startTick(0),
      m_dnsPriority(-1),
      m_shuffleDNSResult(-1),
      m_useUnsupportedIPProtocols(false),
      m_networkAnalysisMode(0),
      m_rpcTimeout(7),
      m_rpcConnectTimeout(15),
      m_rpcConnectFastTime(5),
      m_rpcConnectMode(0),
      m_rpcConnectBrelProto(100),
      m_rpcRetryIncrement(7),
      m_rpcParallelChannels(15),
      m_rpcParallelCount(1),
      m_ardelConnectorConfig(0),
      m_retryTimes(0),
      m_versionConnectMethod(0),
      m_versionConnectBackupMode(0),
      m_cdnConnectTimeout(10),
      m_forceUseIPv6(true) {
  {
    // RefreshUserInfoLocked expects this lock to be held. The inner block releases it before
    // ReadSettings calls into the configuration.
    std::lock_guard<std::mutex> hold(m_userInfoLock);
    RefreshUserInfoLocked();
  }
  ReadSettings();
}

void CVornaCommon::ReadSettings() {
  VornaRemoteConfig& config = VornaRemoteConfig::GetInstance();
  // The order of the reads is the order a provider sees them.
  m_dnsPriority = config.GetInt("DNSPriority", -1);
  m_shuffleDNSResult = config.GetInt("ShuffleDNSResult", -1);
  m_useUnsupportedIPProtocols = config.GetBool("UseUnsupportedIPProtocols", false);
  m_networkAnalysisMode = config.GetInt("NetworkAnalysisMode", 0);
  m_networkAnalysisUrl = config.GetString("NetworkAnalysisUrl", kDefaultNetworkAnalysisUrl);
  m_rpcTimeout = config.GetInt("RpcTimeout", 7);
  m_rpcConnectTimeout = config.GetInt("RpcConnectTimeout", 15);
  m_rpcConnectFastTime = config.GetInt("RpcConnectFastTime", 5);
  m_rpcConnectMode = config.GetInt("RpcConnectMode", 0);
  m_rpcConnectBrelProto = config.GetInt("RpcConnectBrelProto", 100);
  m_rpcRetryIncrement = config.GetInt("RpcRetryIncrement", 7);
  m_rpcParallelChannels = config.GetInt("RpcParallelChannels", 15);
  m_rpcParallelCount = config.GetInt("RpcParallelCount", 1);
  m_ardelConnectorConfig = config.GetInt("ArdelConnectorConfig", 0);
  m_retryTimes = config.GetInt("RetryTimes", 0);
  m_versionConnectMethod = config.GetInt("VersionConnectMethod", 0);
  m_versionConnectBackupMode = config.GetInt("VersionConnectBackupMode", 0);
  m_cdnConnectTimeout = config.GetInt("CdnConnectTimeout", 10);
  m_addressSvrPortText = config.GetString("RpcAddressSvrPortList", "8085|8080");
  m_addressBrelPortText = config.GetString("RpcAddressBrelPortList", "7618|443");
  m_addressSvrBkIPText = config.GetString("RpcAddressSvrBkIPList", "");

  // SplitString appends, so running this twice without clearing the lists would double their
  // entries. The ports stay text in the configured order: "8085|8080" becomes "8085", then "8080".
  SplitString(ToStd(m_addressSvrPortText), "|", m_addressSvrPortList);
  SplitString(ToStd(m_addressBrelPortText), "|", m_addressBrelPortList);
  // An empty text would add nothing anyway; the test only saves the conversion.
  if (!m_addressSvrBkIPText.Empty()) {
    SplitString(ToStd(m_addressSvrBkIPText), "|", m_addressSvrBkIPList);
  }

  VLOG_INFO(
      "_versionConnectBackupMode=[%d],_rpcRetryTimes=[%d],_cdnConnectTimeout=[%d],"
      "_versionConnectMethod[%d],RpcConnectTimeout[%d] RpcRetryIncrement[%d] "
      "RpcAddressSvrPortList[%s] RpcAddressSvrBkIPList[%s] RpcConnectMode[%d] "
      "RpcConnectBrelProto[%d] RpcParallelChannels[%d] RpcParallelCount[%d] "
      "ArdelConnectorConfig[%d]",
      m_versionConnectBackupMode, m_retryTimes, m_cdnConnectTimeout, m_versionConnectMethod,
      m_rpcConnectTimeout, m_rpcRetryIncrement, m_addressSvrPortText.c_str(),
      m_addressSvrBkIPText.c_str(), m_rpcConnectMode, m_rpcConnectBrelProto, m_rpcParallelChannels,
      m_rpcParallelCount, m_ardelConnectorConfig);
  // The atomic priority needs an explicit load, since a variadic call takes the plain int and not
  // the atomic object.
  VLOG_INFO("ForceUseIPv6[%d] NetworkAnalysisMode[%d] PingUrl[%s] DNSPriority[%d]",
            m_forceUseIPv6 ? 1 : 0, m_networkAnalysisMode, m_networkAnalysisUrl.c_str(),
            m_dnsPriority.load());
}

InitializeInfo CVornaCommon::GetInitializeInfo() const {
  std::lock_guard<std::mutex> hold(m_initializeInfoLock);
  return m_initializeInfo;
}

void CVornaCommon::SetInitializeInfo(const InitializeInfo& info) {
  std::lock_guard<std::mutex> hold(m_initializeInfoLock);
  m_initializeInfo = info;
}

void CVornaCommon::SetStartTick(int64_t tick) { m_startTick.store(tick); }

// The caller must hold m_userInfoLock, which covers both m_userInfo and the calls into the store.
void CVornaCommon::RefreshUserInfoLocked() {
  VBase::CCommonInfo* common = VBase::CCommonInfo::GetInstance();
  VBase::VString channel = common->GetChannelId();
  m_userInfo.ChannelId = VBase::StringToInt(channel.c_str());
  m_userInfo.OpenId = common->GetOpenId();
}

UserInfo CVornaCommon::GetUserInfo() {
  std::lock_guard<std::mutex> hold(m_userInfoLock);
  // Every call reads the store again, so m_userInfo never spares a lookup; it is only where the
  // fresh values are put before being copied out.
  RefreshUserInfoLocked();
  return m_userInfo;
}

void CVornaCommon::SetUserInfo(const UserInfo& info) {
  VBase::VString channel = VBase::IntToString(info.ChannelId);
  // The same lock as the refresh: the common-information store has none of its own.
  std::lock_guard<std::mutex> hold(m_userInfoLock);
  // Only the store is written here. m_userInfo takes the new values at the next refresh, which
  // GetUserInfo does before it returns.
  VBase::CCommonInfo::GetInstance()->SetUserInfo(channel.c_str(), info.OpenId.c_str());
}

int CVornaCommon::GetDNSPriority() {
  int value = RereadWhileNegative(m_dnsPriority, "DNSPriority");
  VLOG_INFO("CVornaCommon::DNS Priority:%d", value);
  // The log shows the raw value, the caller gets the checked one: a stored 5 is logged as 5 and
  // returned as 0. An undecided -1 also returns 0 but stays stored as -1, so the next call reads
  // it again.
  return IsKnownDNSPriority(value) ? value : 0;
}

bool CVornaCommon::GetShuffleDNSResult() {
  int value = RereadWhileNegative(m_shuffleDNSResult, "ShuffleDNSResult");
  VLOG_INFO("CVornaCommon::DNS GetShuffleDNSResult:%d", value);
  // Only 0 gives false; a setting that is still -1 after the second read counts as true.
  return value != 0;
}

}  // namespace Vorna
