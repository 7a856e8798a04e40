/*
 * Builds one text of the stages reached and the result codes seen, and carries it across process
 * ends through the bundle. SetStage and RecordError append to the text under the lock and mark it
 * dirty, and OnPause writes it out only when it is dirty. OnDestroy reports the text directly and
 * removes the saved key. The constructor looks for a text left by an earlier run, reports it and
 * erases it.
 */
#include "core/monitor/VornaLifeRecorder.h"

#include <cinttypes>
#include <cstdio>

#include "base/storage/bundle/Bundle.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/report/ReportHandler.h"

namespace Vorna {

namespace {

const char kSection[] = "Vorna";
const char kRecordKey[] = "VornaLifeRecorder";
const char kMaxErrorsKey[] = "MaxRecordErrorNum";
constexpr int kDefaultMaxErrors = 10;

// The life record's event and its one parameter.
const char kLifeEventName[] = "10060";
constexpr int kLifeRecordParam = 31500;

}  // namespace

VornaLifeRecorder& VornaLifeRecorder::GetInstance() {
  // Never freed: the application hub keeps a pointer to it.
  static VornaLifeRecorder* instance = new VornaLifeRecorder();
  return *instance;
}

VornaLifeRecorder::VornaLifeRecorder()
    : m_stage(0),
      m_stageStart(VBase::CTime::GetCurTime()),
      m_errorCount(0),
      m_maxErrors(kDefaultMaxErrors),
      m_dirty(false) {
  VBase::Bundle& bundle = VBase::Bundle::GetInstance();
  VBase::VString saved = bundle.GetString(kSection, kRecordKey, "");
  if (!saved.Empty()) {
    ReportText(saved);
    bundle.RemoveKey(kSection, kRecordKey);
  }
  m_maxErrors = bundle.GetInt(kSection, kMaxErrorsKey, kDefaultMaxErrors);
}

VornaLifeRecorder::~VornaLifeRecorder() = default;

void VornaLifeRecorder::AppendItem(const char* item) {
  // After SetStage(1), RecordError with code 5 and SetStage(4), the text reads like
  // "sg:1;ts:100;err:5,103|sg:4;ts:110": the "|" already separates, so no ";" follows it.
  if (!m_record.Empty() && !m_record.EndWith("|")) m_record += ";";
  m_record += item;
}

void VornaLifeRecorder::SetStage(int stage) {
  VBase::CScopedLock hold(&m_lock);
  if (stage == m_stage) return;
  m_stage = stage;
  m_stageStart = VBase::CTime::GetCurTime();
  // The error allowance starts afresh with each new stage.
  m_errorCount = 0;
  if (!m_record.Empty()) m_record += "|";
  char item[64];
  snprintf(item, sizeof(item), "sg:%d", stage);
  AppendItem(item);
  snprintf(item, sizeof(item), "ts:%" PRId64, m_stageStart);
  AppendItem(item);
  m_dirty = true;
}

void VornaLifeRecorder::RecordError(int /*stage*/, int64_t code) {
  VBase::CScopedLock hold(&m_lock);
  // Counted beyond the maximum too, so that a flood does not start recording again.
  if (m_errorCount < INT32_MAX) ++m_errorCount;
  // With a maximum of 10 the tenth error is still written and the eleventh is dropped.
  if (m_errorCount > m_maxErrors) return;
  char item[96];
  snprintf(item, sizeof(item), "err:%" PRId64 ",%" PRId64, code, VBase::CTime::GetCurTime());
  AppendItem(item);
  m_dirty = true;
}

void VornaLifeRecorder::OnPause() {
  VBase::CScopedLock hold(&m_lock);
  if (!m_dirty || m_record.Empty()) return;
  VLOG_INFO("save Vorna Life record info:%s", m_record.c_str());
  VBase::Bundle::GetInstance().SetString(kSection, kRecordKey, m_record.c_str());
  m_dirty = false;
}

void VornaLifeRecorder::OnDestroy() {
  VBase::CScopedLock hold(&m_lock);
  if (m_stage == 0) return;
  ReportText(m_record);
  VBase::Bundle::GetInstance().RemoveKey(kSection, kRecordKey);
  // Set directly rather than through SetStage, so the text gains no entry for this stage.
  m_stage = kStageReported;
  m_stageStart = VBase::CTime::GetCurTime();
  m_errorCount = 0;
  // Keeps a later OnPause from saving the reported text again unless something new is appended.
  m_dirty = false;
}

void VornaLifeRecorder::ReportText(const VBase::VString& text) {
  VLOG_INFO("stage info list:%s", text.c_str());
  ReportHandler handler(kLifeEventName, true, 2, kReportSourceId);
  {
    // OnDestroy arrives here already holding m_lock, so this relies on the critical section
    // letting the same thread enter twice.
    VBase::CScopedLock hold(&m_lock);
    handler.SetString(kLifeRecordParam, text.c_str());
  }
  handler.Report();
}

}  // namespace Vorna
