/*
 * Maps names to plug-ins, remembers one of them as current, and passes the start and quit notices
 * on to those registered. Register and Unregister edit the map, while SwitchPlugin picks the
 * current plug-in through GetPlugin. The map holds bare pointers, so a plug-in has to stay alive
 * for as long as it is registered.
 */
#include "core/plugin/PluginManager.h"

#include <utility>

#include "base/storage/log/Log.h"

namespace Vorna {

namespace {

// Freed only by ReleaseInstance.
CVornaPluginManager* g_pluginManager = nullptr;

bool IsNullOrEmpty(const char* name) { return name == nullptr || name[0] == '\0'; }

}  // namespace

IPluginManager& IPluginManager::GetInstance() {
  if (g_pluginManager == nullptr) g_pluginManager = new CVornaPluginManager();
  return *g_pluginManager;
}

void IPluginManager::ReleaseInstance() {
  if (g_pluginManager == nullptr) return;
  // The instance is still set during this call, so a plug-in that calls GetInstance from its quit
  // callback reaches this manager and does not create another.
  g_pluginManager->BroadcastApplicationQuit();
  delete g_pluginManager;
  g_pluginManager = nullptr;
}

CVornaPluginManager::CVornaPluginManager() : m_current(nullptr) {}

CVornaPluginManager::~CVornaPluginManager() = default;

bool CVornaPluginManager::Register(IPlugin* plugin) {
  if (plugin == nullptr) {
    VLOG_ERROR("CVornaPluginManager::Register pFactory is null");
    return false;
  }
  const char* name = plugin->GetName();
  if (IsNullOrEmpty(name)) {
    VLOG_ERROR("CVornaPluginManager::Register Plugin Name is null");
    return false;
  }
  VLOG_INFO("CVornaPluginManager::Register: %s", name);
  // A name already registered keeps its first plug-in.
  m_plugins.emplace(name, plugin);
  // Also true when the name was taken and the map stayed as it was.
  return true;
}

bool CVornaPluginManager::Unregister(IPlugin* plugin) {
  if (plugin == nullptr) return false;
  const char* name = plugin->GetName();
  if (IsNullOrEmpty(name)) return false;
  // By name: the entry goes whatever plug-in it holds.
  if (m_plugins.erase(name) == 0) {
    VLOG_INFO("CVornaPluginManager::Unregister plugin(%s) not exist", name);
  }
  // A name that was not registered is only logged and still counts as success.
  return true;
}

IPlugin* CVornaPluginManager::SwitchPlugin(const char* name) {
  VLOG_INFO("CVornaPluginManager::SwitchPlugin to:%s", name != nullptr ? name : "null");
  IPlugin* plugin = GetPlugin(name);
  // A failed switch leaves the previous current plug-in in place.
  if (plugin == nullptr) {
    VLOG_WARNING("CVornaPluginManager::SwitchPlugin: plugin is null");
    return nullptr;
  }
  m_current = plugin;
  return plugin;
}

IPlugin* CVornaPluginManager::GetPlugin(const char* name) {
  if (IsNullOrEmpty(name)) {
    VLOG_INFO("CVornaPluginManager::GetPlugin: plugin name is null");
    return nullptr;
  }
  const auto found = m_plugins.find(name);
  if (found == m_plugins.end()) {
    VLOG_WARNING("CVornaPluginManager::GetPlugin: plugin is null");
    return nullptr;
  }
  return found->second;
}

IPlugin* CVornaPluginManager::GetCurrentPlugin() { return m_current; }

void CVornaPluginManager::Broadcast(void (IPlugin::*notify)()) {
  const std::vector<std::pair<std::string, IPlugin*>> snapshot(m_plugins.begin(), m_plugins.end());
  for (const auto& entry : snapshot) {
    const auto still = m_plugins.find(entry.first);
    // The pointer is compared as well as the name: if a callback puts another plug-in under the
    // same name, the old one is skipped and the new one is not called in this round.
    if (still == m_plugins.end() || still->second != entry.second) continue;
    (entry.second->*notify)();
  }
}

void CVornaPluginManager::BroadcastVornaStart() { Broadcast(&IPlugin::OnVornaStart); }

void CVornaPluginManager::BroadcastApplicationQuit() {
  Broadcast(&IPlugin::OnApplicationQuit);
  // Must follow the broadcast, which checks the map before each call and would notify nobody if it
  // were empty. Plug-ins registered during the callbacks are dropped here without a notice.
  m_plugins.clear();
}

std::vector<IPlugin*>& CVornaPluginManager::GetPluginList() { return m_pluginList; }

}  // namespace Vorna
