/*
 * Turns the facts about one test call into a single report event. It checks the texts, logs the
 * values, builds a handler on the stack, sets the parameters and sends; leaving the function
 * destroys the event.
 */
#include "core/report/ReportTestEnv.h"

#include "base/storage/log/Log.h"
#include "core/monitor/VornaVersion.h"
#include "core/report/ReportHandler.h"

namespace Vorna {

namespace {

const char kMonitorEventName[] = "monitor";
constexpr int kParamMethodName = 110102;
constexpr int kParamMethodParams = 110103;
constexpr int kParamResult = 100100;
constexpr int kParamErrorCode = 100101;
constexpr int kParamSessionId = 100104;
constexpr int kParamDuration = 100105;
constexpr int kParamVornaVersion = 110101;

}  // namespace

void ReportTestEnv(const char* /*eventName*/, const char* methodName, const char* methodParams,
                   bool result, int errorCode, int duration, int sessionId) {
  // This check precedes the log line because passing null for %s is undefined.
  if (methodName == nullptr || methodParams == nullptr) {
    VLOG_ERROR("ConnectorReporter::OnReportTestEnv Invalid Params");
    return;
  }
  VLOG_INFO(
      "eventName:%s, methodName:%s, methodParams:%s, resultCode:%d, errorCode:%d, "
      "sessionID:%d, duration:%d",
      kMonitorEventName, methodName, methodParams, result ? 1 : 0, errorCode, sessionId, duration);
  ReportHandler handler(kMonitorEventName, true, 1, kReportSourceId);
  handler.SetString(kParamMethodName, methodName);
  handler.SetString(kParamMethodParams, methodParams);
  // The event carries integers and texts only, so the outcome travels as 1 or 0.
  handler.SetInt(kParamResult, result ? 1 : 0);
  handler.SetInt(kParamErrorCode, errorCode);
  handler.SetInt(kParamSessionId, sessionId);
  handler.SetInt(kParamDuration, duration);
  // The handler already added the same version under 30001 as a common parameter; this event
  // carries it under 110101 too.
  handler.SetString(kParamVornaVersion, GetVornaVersion());
  handler.Report();
}

}  // namespace Vorna
