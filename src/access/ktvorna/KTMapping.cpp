/*
 * Checks enumeration values that cross the facade against the ones it knows, logs an unknown one
 * as an error and returns the value unchanged in either case. Nothing is rejected here, so a
 * caller that must refuse an unknown value has to test it itself.
 */
#include "access/ktvorna/KTMapping.h"

#include "base/storage/log/Log.h"
#include "core/common/VornaCommon.h"

namespace KTVorna {

namespace {

// Both ends belong to the range: with 0 and 4 as limits, 4 passes and 5 does not.
bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// The connector result codes the facade knows (8 and 214 are not among them).
bool IsKnownErrorCode(int code) {
  // Codes in the gaps are unknown: 110 and 502 match none of these tests and get logged, while 213
  // passes.
  return InRange(code, 0, 7) || InRange(code, 9, 14) || InRange(code, 100, 109) ||
         InRange(code, 200, 213) || code == 500 || code == 501 || code == 600 || code == 601 ||
         code == 700 || code == 701 || code == 710 || InRange(code, 731, 735) ||
         InRange(code, 751, 753) || InRange(code, 771, 773) || InRange(code, 781, 785) ||
         code == 791 || code == 792 || code == 10000;
}

}  // namespace

int KTMappingConnectorType(KTConnectorType type) {
  // The connector types are the DNS preferences.
  const int value = static_cast<int>(type);
  if (!Vorna::IsKnownDNSPriority(value)) VLOG_ERROR("error ConnectorType %d", value);
  return value;
}

int KTMappingEncryptMethod(int method) {
  if (!InRange(method, 0, 4)) VLOG_ERROR("error encryptMethod %d", method);
  return method;
}

int KTMappingKeyMaking(int keyMaking) {
  if (!InRange(keyMaking, 0, 4)) VLOG_ERROR("error keyMaking %d", keyMaking);
  return keyMaking;
}

KTEErrorCode VNMappingEErrorCode(int code) {
  if (!IsKnownErrorCode(code)) VLOG_ERROR("error errorCode %d", code);
  // The cast also keeps numbers that have no enumerator. 500, for example, is known above but has
  // no name in KTEErrorCode; the enum's fixed int32_t type can still hold it.
  return static_cast<KTEErrorCode>(code);
}

int VNMappingConnectorState(int state) {
  if (!InRange(state, 0, 4)) VLOG_ERROR("error connectorState %d", state);
  return state;
}

int MappingVLogPriority(KTVLogPriority level) {
  const int value = static_cast<int>(level);
  // The limits are KTVLogDebug (0) and KTVLogNone (5).
  if (!InRange(value, 0, 5)) VLOG_ERROR("error VLogPriority %d", value);
  return value;
}

}  // namespace KTVorna
