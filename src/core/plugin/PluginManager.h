#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/plugin/Plugin.h"

namespace Vorna {

// The process-wide registry of plug-ins by name. Not locked: registration, switching and the
// broadcasts happen on the game's thread. Plug-ins are never owned.
class IPluginManager {
 public:
  // Creates the manager on first use (without a lock: the first use is on one thread).
  static IPluginManager& GetInstance();
  // When the manager exists: broadcasts the application quit (which empties it), deletes it and
  // clears the instance; a later GetInstance makes a new, empty manager.
  static void ReleaseInstance();

  virtual bool Register(IPlugin* plugin) = 0;
  virtual bool Unregister(IPlugin* plugin) = 0;
  virtual IPlugin* SwitchPlugin(const char* name) = 0;
  virtual IPlugin* GetPlugin(const char* name) = 0;
  virtual IPlugin* GetCurrentPlugin() = 0;
  // OnVornaStart to every registered plug-in, in name order.
  virtual void BroadcastVornaStart() = 0;
  // OnApplicationQuit to every registered plug-in, in name order, then the registry is
  // emptied; the current plug-in stays as it was.
  virtual void BroadcastApplicationQuit() = 0;

 protected:
  ~IPluginManager() = default;
};

class CVornaPluginManager : public IPluginManager {
 public:
  CVornaPluginManager();

  bool Register(IPlugin* plugin) override;
  bool Unregister(IPlugin* plugin) override;
  IPlugin* SwitchPlugin(const char* name) override;
  IPlugin* GetPlugin(const char* name) override;
  IPlugin* GetCurrentPlugin() override;
  void BroadcastVornaStart() override;
  void BroadcastApplicationQuit() override;
  // A second list that nothing fills; the eighth operation, right after the seven.
  virtual std::vector<IPlugin*>& GetPluginList();
  // Declared after the eight operations so that it does not come between them in the table.
  virtual ~CVornaPluginManager();

 private:
  CVornaPluginManager(const CVornaPluginManager&) = delete;
  CVornaPluginManager& operator=(const CVornaPluginManager&) = delete;

  // Calls notify on every plug-in registered when the broadcast starts, in name order. A
  // plug-in may register or unregister plug-ins from inside its callback: the walk goes over a
  // copy, and a plug-in removed meanwhile is skipped rather than called.
  void Broadcast(void (IPlugin::*notify)());

  IPlugin* m_current;
  // Byte-wise name order.
  std::map<std::string, IPlugin*> m_plugins;
  std::vector<IPlugin*> m_pluginList;
};

}  // namespace Vorna
