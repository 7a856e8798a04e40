/*
 * Wraps one event of the report library for the lifetime of a handler. The constructor has the
 * library loaded, then creates the event and fills in the standard parameters; the setters and
 * Report go through the event's own table of operations, and the destructor gives the event back.
 * When any step fails, m_event stays null and the later calls return without effect, so callers
 * need no check.
 */
#include "core/report/ReportHandler.h"

#include <cstring>

#include "base/storage/log/Log.h"
#include "base/system/info/System.h"
#include "core/monitor/VornaVersion.h"
#include "core/report/ReportModuleManager.h"

namespace Vorna {

namespace {

// Parameters of every event, and the common ones.
constexpr int kParamAlwaysOne = 100002;
constexpr int kParamBundleId = 30003;
constexpr int kParamVornaVersion = 30001;
constexpr int kParamCoreVersion = 30005;

}  // namespace

ReportHandler::ReportHandler(const char* name, bool withCommonParams, int kind, int sourceId)
    : m_sourceId(sourceId),
      m_kind(kind),
      m_name(name != nullptr ? name : ""),
      m_event(nullptr),
      m_withCommonParams(withCommonParams) {
  // This has to come before CreateEvent, which gets a null function while the library is not
  // loaded. The result is only logged, as CreateEvent then fails by itself.
  bool prepared = ReportModuleManager::PrepareModule();
  VLOG_INFO("ReportModuleManager::PrepareModule ret:%d", prepared ? 1 : 0);
  if (!CreateEvent()) VLOG_WARNING("createEvent failed");
}

ReportHandler::~ReportHandler() {
  if (m_event == nullptr) return;
  Fenn_Destroy_Event_Func destroy = ReportModuleManager::DestroyEventFunc();
  // The event goes back to the library that made it, never to delete or free.
  if (destroy != nullptr) destroy(&m_event);
  m_event = nullptr;
}

bool ReportHandler::CreateEvent() {
  Fenn_Create_Event_Func create = ReportModuleManager::CreateEventFunc();
  if (create == nullptr) return false;
  FennEvent* event = create(m_sourceId, m_name.c_str());
  if (event == nullptr) {
    VLOG_WARNING("event is null");
    return false;
  }
  // The member must be set before the parameters, since SetInt and SetString do nothing while it
  // is null.
  m_event = event;
  SetInt(kParamAlwaysOne, 1);
  if (m_withCommonParams) {
    SetString(kParamBundleId, VBase::CSystem::GetBundleId());
    SetString(kParamVornaVersion, GetVornaVersion());
    SetString(kParamCoreVersion, VBase::GetCoreVersion());
  }
  return true;
}

void ReportHandler::SetInt(int key, int value) {
  if (m_event == nullptr || m_event->ops == nullptr || m_event->ops->SetInt == nullptr) return;
  m_event->ops->SetInt(m_event, key, value);
}

void ReportHandler::SetString(int key, const char* text) {
  if (m_event == nullptr || m_event->ops == nullptr || m_event->ops->SetString == nullptr) {
    return;
  }
  if (text == nullptr) text = "";
  // The length counts bytes without the terminator, so "abc" passes 3 and an empty text passes 0.
  m_event->ops->SetString(m_event, key, text, static_cast<int>(strlen(text)));
}

void ReportHandler::Report() {
  if (m_event == nullptr || m_event->ops == nullptr || m_event->ops->Send == nullptr) return;
  m_event->ops->Send(m_event);
}

}  // namespace Vorna
