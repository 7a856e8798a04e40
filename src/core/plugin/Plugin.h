#pragma once

#include "platform/VornaExport.h"

namespace Vorna {

// A named plug-in of the SDK. The slot order of the operations is part of the exported
// interface. The manager never deletes a plug-in, so the interface has no virtual destructor.
class VORNA_API IPlugin {
 public:
  virtual bool Install() = 0;
  virtual bool Unistall() = 0;
  // The plug-in's name: its key in the plug-in manager.
  virtual const char* GetName() = 0;
  // A version text of the plug-in's own; the SDK never asks for it.
  virtual const char* GetVersion() = 0;
  virtual void OnPluginStart() = 0;
  virtual void OnVornaStart() = 0;
  virtual void OnApplicationQuit() = 0;

 protected:
  ~IPlugin() = default;
};

// Base of the game's plug-ins: Install and Unistall register with the plug-in manager and then
// run the plug-in's own hooks; the notifications do nothing unless overridden.
class VORNA_API CPluginBase : public IPlugin {
 public:
  CPluginBase();
  ~CPluginBase();

  // Registers with the manager (its answer is not looked at), then returns OnInstall().
  bool Install() override;
  // Unregisters from the manager (its answer is not looked at), then returns OnUnistall().
  bool Unistall() override;
  void OnPluginStart() override;
  void OnVornaStart() override;
  void OnApplicationQuit() override;

 protected:
  // Both return true.
  virtual bool OnInstall();
  virtual bool OnUnistall();
};

// Marks a plug-in that makes SDK objects; it has no operations of its own.
class VORNA_API ISdkFactory {
 protected:
  ~ISdkFactory() = default;
};

// Base of plug-ins that are SDK factories.
class VORNA_API CSdkFactoryBase : public CPluginBase, public ISdkFactory {
 public:
  CSdkFactoryBase();
  ~CSdkFactoryBase();
};

}  // namespace Vorna
