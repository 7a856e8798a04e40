#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/system/CriticalSection.h"
#include "base/system/application/Application.h"

namespace Vorna {

// A short record of how far the SDK got in its life: the stages reached, when, and the result
// codes seen in each. The text is
//   entry ("|" entry)*          entry = "sg:" stage ";ts:" seconds (";err:" code "," seconds)*
// It reaches the bundle (section "Vorna", key "VornaLifeRecorder") when the application pauses;
// the next process reports it as event "10060" and removes the key.
class VornaLifeRecorder : public VBase::IApplicationObserver {
 public:
  // Created on first use and never freed.
  static VornaLifeRecorder& GetInstance();

  // Registers for the application's events, reports and erases a record left in the bundle by
  // an earlier run, and reads "MaxRecordErrorNum" (default 10). GetInstance holds the
  // process's one.
  VornaLifeRecorder();
  ~VornaLifeRecorder() override;

  // Enters a stage (setting the current stage again records nothing).
  void SetStage(int stage);
  // Records a result code in the current stage, at most the configured maximum per stage. The
  // stage argument is not used.
  void RecordError(int stage, int64_t code);

  // Saves the record when it changed since the last save.
  void OnPause() override;
  // Past stage 0: reports the record, removes it from the bundle and enters stage 7.
  void OnDestroy() override;

  // Stages that the SDK sets.
  static constexpr int kStageVornaInitialized = 1;
  static constexpr int kStageMorviInitialized = 4;
  static constexpr int kStageConnectorInitialized = 6;
  static constexpr int kStageReported = 7;

 private:
  VornaLifeRecorder(const VornaLifeRecorder&) = delete;
  VornaLifeRecorder& operator=(const VornaLifeRecorder&) = delete;

  // Appends one ";"-separated item (no ";" at the start of the text or of an entry).
  void AppendItem(const char* item);
  void ReportText(const VBase::VString& text);

  int32_t m_stage;
  VBase::VString m_record;
  int64_t m_stageStart;
  int32_t m_errorCount;
  int32_t m_maxErrors;
  bool m_dirty;
  VBase::CCriticalSection m_lock;
};

}  // namespace Vorna
