/*
 * Makes the base library's root object on demand and tears the library down. Release is static and
 * runs all its steps whether or not a root object was ever made.
 */
#include "base/lifetime/Base.h"

#include "base/ReleaseCallback.h"
#include "base/host/PlatformObject.h"
#include "base/host/PlatformObjectManager.h"
#include "base/storage/log/Log.h"
#include "base/system/application/Application.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/info/CommonInfo.h"

namespace VBase {

namespace {

class CBase : public IBase {};

IBase* g_base = nullptr;

}  // namespace

IBase* IBase::GetInstance() {
  if (g_base == nullptr) g_base = new CBase();
  return g_base;
}

// The common information goes with the root object, so Release gets here only when one exists.
IBase::~IBase() { CCommonInfo::ReleaseInstance(); }

void IBase::Release() {
  RunReleaseCallbacks();
  ReleaseManualSelectorQueue();
  WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::IBase::Release",
           "IVelmarObjectManager::DestroyAll");
  DestroyAllPlatformObjects();
  WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::IBase::Release",
           "CPlatformObject::ClearEnvironment");
  CPlatformObject::ClearEnvironment();
  CApplication::ReleaseInstance();
  if (g_base != nullptr) {
    IBase* base = g_base;
    // Cleared before the delete, so code reached from the destructor cannot fetch the dying object
    // through g_base.
    g_base = nullptr;
    delete base;
  }
}

}  // namespace VBase
