/*
 * Records the outcome of one queue request twice: as a log line, then as an event filled key by
 * key in a ReportHandler and sent by its Report call, which has to come last.
 */
#include "queue/QueueReport.h"

#include <cinttypes>
#include <cstdio>

#include "base/storage/log/Log.h"
#include "core/report/ReportHandler.h"

namespace Vorna {

void report_queue(const char* msgId, int errorCode, int responseTime, int64_t gameId,
                  const char* svrUrl, const char* openId, const char* zoneId) {
  // A null text given to %s is undefined behaviour, so the log prints an empty string instead.
  VLOG_INFO("msgId: %s, errorCode: %d, responseTime: %d, gameId: %" PRId64
            ", svrUrl: %s, openId: %s, zoneId: %s",
            msgId != nullptr ? msgId : "", errorCode, responseTime, gameId,
            svrUrl != nullptr ? svrUrl : "", openId != nullptr ? openId : "",
            zoneId != nullptr ? zoneId : "");
  // The longest int64_t text, -9223372036854775808, takes 20 characters plus the terminator, so it
  // fits.
  char gameIdText[24];
  std::snprintf(gameIdText, sizeof(gameIdText), "%" PRId64, gameId);
  ReportHandler handler(kQueueReportEvent, true, kQueueReportKind, kReportSourceId);
  handler.SetInt(kQueueReportErrorCodeKey, errorCode);
  handler.SetInt(kQueueReportResponseTimeKey, responseTime);
  handler.SetString(kQueueReportMsgIdKey, msgId);
  handler.SetString(kQueueReportUrlKey, svrUrl);
  handler.SetString(kQueueReportOpenIdKey, openId);
  handler.SetString(kQueueReportZoneIdKey, zoneId);
  handler.SetString(kQueueReportGameIdKey, gameIdText);
  handler.Report();
}

}  // namespace Vorna
