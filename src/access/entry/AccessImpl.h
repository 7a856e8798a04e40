#pragma once

#include "access/entry/Access.h"
#include "base/container/VString.h"
#include "core/vorna/Service.h"

namespace Vorna {

// The process-wide access entry. The entry itself raises no observer calls; its IService face
// is the service base's list.
class AccessImpl : public Access, public CServiceBase {
 public:
  AccessImpl();
  ~AccessImpl() override;

  bool SwitchPlugin(const char* name) override;
  IConnectorOld* CreateConnection(int platform, const char* url, int maxBufferSize, int kind,
                                  int timeout) override;
  void DestroyConnector(IConnectorOld*& connector) override;
  IConnectorFactory* GetConnectorFactory() override;
  IRimeConnectorFactory* GetRimeConnectorFactory() override;
  void SetUserInfo(const UserInfo& info) override;

  // The name given to the last SwitchPlugin ("WinAccount" for none); empty at first.
  const VBase::VString& GetPluginName() const { return m_pluginName; }

 private:
  AccessImpl(const AccessImpl&) = delete;
  AccessImpl& operator=(const AccessImpl&) = delete;

  VBase::VString m_pluginName;
};

}  // namespace Vorna
