/*
 * Holds the SDK name and the user, game and device identity in one lazily created object. The id
 * and URL getters treat an empty cache as not yet read and go to the bundle or platform bundle, so
 * a value that is empty there is looked up on every call. The device description combines these
 * caches with CSystem's answers.
 */
#include "base/system/info/CommonInfo.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

#include "base/storage/bundle/Bundle.h"
#include "base/storage/bundle/IniBundle.h"
#include "base/system/info/System.h"

namespace VBase {

namespace {

CCommonInfo* g_commonInfo = nullptr;

// Strips only the space character; tabs and line breaks stay. For "  a b " begin is 2 and end is
// 4, so the three characters "a b" are kept.
VString TrimSpaces(const VString& text) {
  std::string value(text.c_str());
  size_t begin = value.find_first_not_of(' ');
  if (begin == std::string::npos) return VString();
  size_t end = value.find_last_not_of(' ');
  value = value.substr(begin, end - begin + 1);
  return VString(value.c_str());
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

CCommonInfo* CCommonInfo::GetInstance() {
  if (g_commonInfo == nullptr) g_commonInfo = new CCommonInfo();
  return g_commonInfo;
}

// Pointers handed out earlier dangle after this; the next GetInstance starts with empty caches and
// the default name.
void CCommonInfo::ReleaseInstance() {
  delete g_commonInfo;
  g_commonInfo = nullptr;
}

CCommonInfo::CCommonInfo() : m_sdkName("Vorna") {}

CCommonInfo::~CCommonInfo() = default;

void CCommonInfo::SetSDKName(const char* name) { m_sdkName = OrEmpty(name); }

bool CCommonInfo::SetUserInfo(const char* channelId, const char* openId) {
  m_channelId = OrEmpty(channelId);
  m_openId = OrEmpty(openId);
  Bundle& bundle = Bundle::GetInstance();
  // Both writes are tried even when the first fails, and the caches keep the new values either
  // way.
  bool channelSaved = bundle.SetString("VornaCore", "channelid", m_channelId.c_str());
  bool openSaved = bundle.SetString("VornaCore", "openid", m_openId.c_str());
  return channelSaved && openSaved;
}

VString CCommonInfo::GetChannelId() {
  if (m_channelId.Empty())
    m_channelId = Bundle::GetInstance().GetString("VornaCore", "channelid", "");
  return m_channelId;
}

VString CCommonInfo::GetOpenId() {
  if (m_openId.Empty()) m_openId = Bundle::GetInstance().GetString("VornaCore", "openid", "");
  return m_openId;
}

VString CCommonInfo::GetTransceiverUrl() {
  // Held during the platform read too. std::mutex is not recursive, so that read must not come
  // back to this getter or GetGameId on the same thread.
  std::lock_guard<std::mutex> hold(m_platformLock);
  if (m_transceiverUrl.Empty()) {
    m_transceiverUrl = TrimSpaces(PlatformBundle::GetString("VornaCore", "TransceiverUrl", ""));
  }
  return m_transceiverUrl;
}

VString CCommonInfo::GetGameId() {
  std::lock_guard<std::mutex> hold(m_platformLock);
  if (m_gameId.Empty()) m_gameId = TrimSpaces(PlatformBundle::GetString("Vorna", "GameId", ""));
  return m_gameId;
}

VString CCommonInfo::GetDeviceInfoJson() {
  Json::Value root(Json::objectValue);
  root["app_ver"] = OrEmpty(CSystem::GetAppVersion());
  root["bid"] = OrEmpty(CSystem::GetBundleId());
  // Taken straight from the cache, so it is empty until SetUserInfo or GetChannelId has filled it;
  // "oid" depends on GetOpenId in the same way.
  root["cid"] = m_channelId.c_str();
  root["did"] = OrEmpty(CSystem::GetUdid());
  root["gid"] = GetGameId().c_str();
  root["mfrs"] = OrEmpty(CSystem::GetDeviceBrand());
  root["mtype"] = OrEmpty(CSystem::GetModel());
  root["oid"] = m_openId.c_str();
  root["os"] = "Windows";
  root["os_ver"] = OrEmpty(CSystem::GetSysVersion());

  // The compact form: no spaces, members in ascending name order (JsonCpp keeps object members
  // sorted), then one line feed.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["enableYAMLCompatibility"] = false;
  builder["dropNullPlaceholders"] = false;
  std::string text = Json::writeString(builder, root);
  text += "\n";
  m_deviceInfo = VString(text.data(), static_cast<int>(text.size()));
  return m_deviceInfo;
}

}  // namespace VBase
