/*
 * Makes, hands out and tears down the one access entry, which passes requests on to the plug-in
 * manager, the connection classes, the factories and the common settings. GetInstance builds it on
 * demand and publishes it through an atomic pointer; ReleaseInstance, registered as a teardown
 * step, takes the pointer back and deletes it. Connections belong to the caller until
 * DestroyConnector.
 */
#include "access/entry/AccessImpl.h"

#include <atomic>
#include <mutex>
#include <new>

#include "access/common/CommonConnector.h"
#include "access/entry/ConnectorFactory.h"
#include "access/entry/EngineConnection.h"
#include "base/storage/log/Log.h"
#include "core/common/VornaCommon.h"
#include "core/plugin/PluginManager.h"
#include "core/vorna/VornaTeardown.h"

namespace Vorna {

namespace {

// The plug-in asked for when the caller names none.
constexpr const char* kDefaultPluginName = "WinAccount";

// Connector types of the common connections of kinds 1 and 2.
constexpr int kSlimConnectorType = 21;
constexpr int kBrelConnectorType = 22;

std::atomic<AccessImpl*> g_instance{nullptr};

// Serialises the first creation only; readers of a made instance take no lock.
std::mutex& InstanceLock() {
  // Allocated on first use and never deleted, so the lock still works while static objects are
  // being destroyed.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

// The SDK's teardown releases the access entry (and with it the plug-in manager).
const bool g_teardownRegistered = [] {
  SetTeardownFunction(TeardownStep::kAccessEntry, &Access::ReleaseInstance);
  return true;
}();

}  // namespace

Access& Access::GetInstance() {
  (void)g_teardownRegistered;
  AccessImpl* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return *instance;
  std::lock_guard<std::mutex> hold(InstanceLock());
  // Read again under the lock: when two threads both saw null above, the second to enter finds the
  // first one's entry.
  instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr) {
    instance = new AccessImpl();
    g_instance.store(instance, std::memory_order_release);
  }
  return *instance;
}

void Access::ReleaseInstance() {
  std::lock_guard<std::mutex> hold(InstanceLock());
  // Cleared before the delete, so a second call gets null and deletes nothing. The lock is held
  // through the destructor: code run from there must not call GetInstance, which would wait for
  // this same lock.
  AccessImpl* instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  delete instance;
}

AccessImpl::AccessImpl() = default;

AccessImpl::~AccessImpl() {
  VLOG_EVENT("AccessImpl::~AccessImpl(), start");
  VLOG_INFO("IPluginManager::ReleaseInstance");
  IPluginManager::ReleaseInstance();
  // Connections handed out stay with their owners: the entry keeps no registry of them.
  VLOG_INFO("AccessImplConnectorManager::GetInstance().RemoveAll");
  VLOG_EVENT("AccessImpl::~AccessImpl(), end");
}

bool AccessImpl::SwitchPlugin(const char* name) {
  VLOG_INFO("AccessImpl::SwitchPlugin to:%s", name != nullptr ? name : "");
  // Stored before the lookup, so a failed switch still changes the name: an unregistered "Abc"
  // returns false, yet GetPluginName then gives "Abc".
  m_pluginName = (name == nullptr || name[0] == '\0') ? kDefaultPluginName : name;
  IPlugin* plugin = IPluginManager::GetInstance().SwitchPlugin(m_pluginName.c_str());
  if (plugin == nullptr) {
    VLOG_WARNING("AccessImpl::SwitchSdk plugin(%s) not exist..", m_pluginName.c_str());
    return false;
  }
  return true;
}

IConnectorOld* AccessImpl::CreateConnection(int platform, const char* url, int maxBufferSize,
                                            int kind, int timeout) {
  if (url == nullptr || url[0] == '\0') return nullptr;
  if (platform != 0) {
    VLOG_ERROR("None Auth Only! you need set platform to none");
    return nullptr;
  }
  IConnectorOld* connection = nullptr;
  // An unknown kind and a failed nothrow allocation both leave null and share the error path
  // below: kind 5 matches no case, is logged and returns null. Kind 0 ignores the timeout.
  switch (kind) {
    case 0:
      connection = CreateEngineConnection(url, maxBufferSize);
      break;
    case 1:
      connection = new (std::nothrow)
          CCommonConnector(kSlimConnectorType, platform, url, maxBufferSize, timeout);
      break;
    case 2:
      connection = new (std::nothrow)
          CCommonConnector(kBrelConnectorType, platform, url, maxBufferSize, timeout);
      break;
    default:
      break;
  }
  if (connection == nullptr) {
    VLOG_ERROR("CreateConnection failed[null], kind:%d", kind);
    return nullptr;
  }
  VLOG_INFO("CreateConnection success[%p], kind:%d", static_cast<void*>(connection), kind);
  return connection;
}

void AccessImpl::DestroyConnector(IConnectorOld*& connector) {
  if (connector == nullptr) return;
  VLOG_INFO("DestroyVelmarConnector:%p", static_cast<void*>(connector));
  delete connector;
  // Clears only the caller's variable; other copies of the pointer are dangling from here on.
  connector = nullptr;
}

// The entry does not own this factory, which outlives ReleaseInstance.
IConnectorFactory* AccessImpl::GetConnectorFactory() { return &ConnectorFactory::GetInstance(); }

IRimeConnectorFactory* AccessImpl::GetRimeConnectorFactory() {
  return GetRegisteredRimeConnectorFactory();
}

void AccessImpl::SetUserInfo(const UserInfo& info) {
  CVornaCommon::GetInstance().SetUserInfo(info);
}

}  // namespace Vorna
