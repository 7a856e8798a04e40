/*
 * Starts the SDK object and passes the game's settings on: the singleton keeps nothing itself, and
 * Initialize writes to the central settings and then tells the plug-ins. The engine plug-in path
 * stands apart from that object. It is a process-wide string behind its own lock, so it can be set
 * before the singleton exists.
 */
#include "core/vorna/Vorna.h"

#include <cinttypes>
#include <cstring>
#include <mutex>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/common/VornaCommon.h"
#include "core/monitor/VornaLifeRecorder.h"
#include "core/monitor/VornaVersion.h"
#include "core/plugin/PluginManager.h"
#include "core/vorna/VornaTeardown.h"

namespace Vorna {

namespace {

CVorna* g_vorna = nullptr;

// The mutex is made on first use and never deleted, so callers that run during library load or
// process exit still find it usable.
std::mutex& EnginePluginPathLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
char* g_enginePluginPath = nullptr;

}  // namespace

IVorna& IVorna::GetInstance() {
  // Not guarded: the game's first call comes from one thread.
  if (g_vorna == nullptr) g_vorna = new CVorna();
  return *g_vorna;
}

IVorna::~IVorna() = default;

CVorna::CVorna() {
  VLOG_EVENT(
      "OS_TYPE:%s, VornaVersion:%s, VornaVersionHash:%s, VornaCoreVersion:%s, "
      "VornaCoreVersionHash:%s",
      "Windows", GetVornaVersion(), GetVornaVersionHash(), VBase::GetCoreVersion(),
      VBase::GetCoreVersionHash());
}

CVorna::~CVorna() {
  VLOG_EVENT("CVorna::~CVorna(), start");
  RunVornaTeardown();
  VLOG_EVENT("CVorna::~CVorna(), end");
}

int CVorna::Initialize(const InitializeInfo& info) {
  VLOG_INFO("Input Params gameId:%" PRId64 ", plugin name:%s", static_cast<int64_t>(info.GameId),
            info.PluginName.c_str());
  // Posted calls for the game's thread arrive through the newest port, so this thread must
  // pump its messages unless the game uses manual update.
  VBase::CreateUIMessageWindow();
  CVornaCommon& common = CVornaCommon::GetInstance();
  common.SetInitializeInfo(info);
  VLOG_INFO("CVorna::Init gameId:%" PRId64 ".",
            static_cast<int64_t>(common.GetInitializeInfo().GameId));
  // The settings and the start tick are stored before the broadcast, so a plug-in that reads them
  // while it handles the start finds them filled.
  common.SetStartTick(VBase::CTime::GetTimeTick());
  IPluginManager::GetInstance().BroadcastVornaStart();
  VornaLifeRecorder::GetInstance().SetStage(VornaLifeRecorder::kStageVornaInitialized);
  return 0;
}

void CVorna::SetUserInfo(const UserInfo& info) { CVornaCommon::GetInstance().SetUserInfo(info); }

void CVorna::SetLogLevel(int level) { VBase::SetLogLevel(level); }

const char* CVorna::GetVersion() { return GetVornaVersion(); }

const char* GetEnginePluginPath() {
  std::lock_guard<std::mutex> hold(EnginePluginPathLock());
  return g_enginePluginPath;
}

}  // namespace Vorna

void vorna_set_engine_plugin_path(const char* path, int len) {
  if (path == nullptr || len < 1) {
    VLOG_ERROR("set_engine_plugin_path path is null");
    return;
  }
  std::lock_guard<std::mutex> hold(Vorna::EnginePluginPathLock());
  // The first path wins and is never freed or replaced. GetEnginePluginPath depends on this,
  // because it returns the bare pointer after letting go of the lock.
  if (Vorna::g_enginePluginPath != nullptr) return;
  // The path needs no terminator of its own: a len of 5 allocates 6 bytes and writes the zero at
  // index 5.
  char* copy = new char[static_cast<size_t>(len) + 1];
  memcpy(copy, path, static_cast<size_t>(len));
  copy[len] = '\0';
  Vorna::g_enginePluginPath = copy;
}
