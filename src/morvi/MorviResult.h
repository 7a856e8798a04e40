#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/container/VArray.h"
#include "core/records/Result.h"
#include "morvi/rpc/DirService.h"

namespace dir_cs {

// The server's result codes (DirTreeResult's "result").
enum DirResultCode : int32_t {
  kSuccess = 0,
  kInvalidGameId = -1,
  kOpenIDNoPermission = -2,
  kPlatformNotFound = -3,
  kLeafNotFound = -4,
  kSystemError = -101,
};

// Value to name, built while the library loads.
const std::map<int32_t, const char*>& DirResultCodeNames();

}  // namespace dir_cs

namespace Vorna {
// Apart from the name service's conversion of the same name.
namespace Morvi {

// The operations report_morvi names.
constexpr int32_t kMorviOpQueryAll = 2;
constexpr int32_t kMorviOpQueryTree = 3;
constexpr int32_t kMorviOpQueryLeaf = 4;

// RPC completion code to result code.
int32_t ConvertRpcError(int32_t code);
// Server result to result code.
int32_t ConvertMorviErrorCode(int32_t result);
// The reply's outcome; with server result 0 every tree whose node data decodes is appended to
// trees (of TreeInfo), in reply order.
Result ConvertTreeResult(const dir_cs::DirTreeResult& reply, VBase::VArray& trees);
// Report event "10010": operation, result code and milliseconds of one completed query.
void report_morvi(int32_t opId, int32_t errorCode, int32_t procTime, const char* url,
                  const char* openId);

}  // namespace Morvi
}  // namespace Vorna
