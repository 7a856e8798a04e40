#pragma once

#include <cstdint>

namespace Vorna {

// The data-report event of the login queue: one for every answered or timed-out request.
//
// | key   | kind    | value                                              |
// | 21701 | integer | error code: the reply's "ret", 3 for a time-out    |
// | 21702 | integer | response time in whole seconds                     |
// | 31702 | text    | message id: the func name of the request           |
// | 31701 | text    | queue server URL                                   |
// | 31703 | text    | open id                                            |
// | 31704 | text    | zone id                                            |
// | 31705 | text    | game id, signed decimal                            |
// Set in that order, then sent.
constexpr const char* kQueueReportEvent = "10080";
constexpr int kQueueReportKind = 2;
constexpr int kQueueReportErrorCodeKey = 21701;
constexpr int kQueueReportResponseTimeKey = 21702;
constexpr int kQueueReportMsgIdKey = 31702;
constexpr int kQueueReportUrlKey = 31701;
constexpr int kQueueReportOpenIdKey = 31703;
constexpr int kQueueReportZoneIdKey = 31704;
constexpr int kQueueReportGameIdKey = 31705;

void report_queue(const char* msgId, int errorCode, int responseTime, int64_t gameId,
                  const char* svrUrl, const char* openId, const char* zoneId);

}  // namespace Vorna
