#pragma once

namespace Vorna {

// Sends one "monitor" event about a call made in a test environment: the method, its
// parameters, whether it succeeded, its error code, duration and session. eventName is not
// used. Null method or parameter texts are refused with an error line.
void ReportTestEnv(const char* eventName, const char* methodName, const char* methodParams,
                   bool result, int errorCode, int duration, int sessionId);

}  // namespace Vorna
