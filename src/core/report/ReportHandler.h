#pragma once

#include <string>

#include "core/report/FennApi.h"

namespace Vorna {

// The source id of every report the SDK makes.
constexpr int kReportSourceId = 2001;

// One report event for the time of one report: construct, set parameters, Report, destroy.
// Without the report library every setter and the send do nothing.
class ReportHandler {
 public:
  // Prepares the report library and creates the event; with common parameters it also carries
  // the bundle id (30003), the SDK version (30001) and the base library's version (30005).
  // kind is kept, not passed on. A null name is taken as empty.
  ReportHandler(const char* name, bool withCommonParams, int kind, int sourceId);
  ~ReportHandler();
  ReportHandler(const ReportHandler&) = delete;
  ReportHandler& operator=(const ReportHandler&) = delete;

  void SetInt(int key, int value);
  // A null text is sent as an empty text.
  void SetString(int key, const char* text);
  void Report();

  bool HasEvent() const { return m_event != nullptr; }

 private:
  bool CreateEvent();

  int m_sourceId;
  int m_kind;
  std::string m_name;
  FennEvent* m_event;
  bool m_withCommonParams;
};

}  // namespace Vorna
