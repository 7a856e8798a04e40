/*
 * Supplies the default plug-in behaviour: installing and removing go through the plug-in manager
 * first, and the plug-in's own hook then decides the result.
 */
#include "core/plugin/Plugin.h"

#include "core/plugin/PluginManager.h"

namespace Vorna {

CPluginBase::CPluginBase() = default;

CPluginBase::~CPluginBase() = default;

bool CPluginBase::Install() {
  // Registering first lets OnInstall already find the plug-in by name.
  IPluginManager::GetInstance().Register(this);
  return OnInstall();
}

bool CPluginBase::Unistall() {
  IPluginManager::GetInstance().Unregister(this);
  return OnUnistall();
}

void CPluginBase::OnPluginStart() {}

void CPluginBase::OnVornaStart() {}

void CPluginBase::OnApplicationQuit() {}

bool CPluginBase::OnInstall() { return true; }

bool CPluginBase::OnUnistall() { return true; }

CSdkFactoryBase::CSdkFactoryBase() = default;

CSdkFactoryBase::~CSdkFactoryBase() = default;

}  // namespace Vorna
