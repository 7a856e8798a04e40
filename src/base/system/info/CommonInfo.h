#pragma once

#include <mutex>

#include "base/container/VString.h"

namespace VBase {

// The running SDK's identity and its user's identity, cached for the process. The user's part has
// no lock of its own: its first use happens on one thread, and SetUserInfo is called from one
// thread. The game id and the transceiver URL are asked for by every bundle lookup on any
// thread, so their cache is read and filled under a lock.
class CCommonInfo {
 public:
  static CCommonInfo* GetInstance();
  static void ReleaseInstance();

  // The SDK name: "Vorna" unless the base library's initialiser sets another; the bundle's
  // default section.
  const VString& GetSDKName() const { return m_sdkName; }
  void SetSDKName(const char* name);

  // Caches both and writes them to the bundle ("VornaCore", "channelid" and "openid"); false
  // when either could not be saved.
  bool SetUserInfo(const char* channelId, const char* openId);
  // The cached value, read from the bundle while it is empty.
  VString GetChannelId();
  VString GetOpenId();
  // The cached value, read (trimmed of spaces) from the platform bundle while it is empty.
  VString GetTransceiverUrl();
  VString GetGameId();

  // The device description as compact JSON with members in name order and a line feed at the
  // end; kept as the last description built.
  VString GetDeviceInfoJson();

 private:
  CCommonInfo();
  ~CCommonInfo();
  CCommonInfo(const CCommonInfo&) = delete;
  CCommonInfo& operator=(const CCommonInfo&) = delete;

  VString m_sdkName;
  VString m_channelId;
  VString m_openId;
  VString m_deviceInfo;
  // Guards m_transceiverUrl and m_gameId.
  std::mutex m_platformLock;
  VString m_transceiverUrl;
  VString m_gameId;
};

}  // namespace VBase
