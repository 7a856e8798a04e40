/*
 * Translates the outcome of a directory query into the client's own result codes and records, and
 * reports it. Completion codes of the RPC layer go through ConvertRpcError and the server's own
 * result through ConvertMorviErrorCode; they are separate number spaces, so -4 means 207 in one
 * and 500 in the other. ConvertTreeResult applies the second conversion, then has CreateTreeNode
 * decode the trees of a successful reply. report_morvi sends the numbers it is handed and converts
 * nothing.
 */
#include "morvi/MorviResult.h"

#include "base/storage/log/Log.h"
#include "core/report/ReportHandler.h"
#include "morvi/node/DirTreeNode.h"

namespace dir_cs {

const std::map<int32_t, const char*>& DirResultCodeNames() {
  // The map is allocated once and not deleted, so the returned reference stays valid even for code
  // that runs during static destruction.
  static const std::map<int32_t, const char*>* const names =
      new std::map<int32_t, const char*>{{kSuccess, "kSuccess"},
                                         {kInvalidGameId, "kInvalidGameId"},
                                         {kOpenIDNoPermission, "kOpenIDNoPermission"},
                                         {kPlatformNotFound, "kPlatformNotFound"},
                                         {kLeafNotFound, "kLeafNotFound"},
                                         {kSystemError, "kSystemError"}};
  return *names;
}

namespace {
// Needed for its side effect: the comma operator calls DirResultCodeNames, drops the reference and
// yields true.
const bool g_namesBuilt = (DirResultCodeNames(), true);
}  // namespace

}  // namespace dir_cs

namespace Vorna {
namespace Morvi {

namespace {

// Report keys of event "10010".
constexpr int kKeyOperation = 21301;
constexpr int kKeyErrorCode = 21302;
constexpr int kKeyProcTime = 21303;
constexpr int kKeyDuration = 100105;
constexpr int kKeyUrl = 31301;
constexpr int kKeyOpenId = 31302;

}  // namespace

int32_t ConvertRpcError(int32_t code) {
  if (code == 0) return 0;
  VLOG_ERROR("ConvertRpcError error:%d", code);
  // Several codes share a result, -7 and -8 both giving 208, so only the log line above keeps the
  // exact code.
  switch (code) {
    case -100:
      return 12;
    case -1:
    case -3:
    case -5:
    case -9:
    case -11:
      return 1;
    case -7:
    case -8:
      return 208;
    case -6:
      return 4;
    case -4:
      return 207;
    case -2:
      return 3;
    default:
      return 6;
  }
}

int32_t ConvertMorviErrorCode(int32_t result) {
  if (result != 0) VLOG_ERROR("ConvertMorviErrorCode error:%d", result);
  switch (result) {
    case dir_cs::kSuccess:
      return 0;
    case dir_cs::kSystemError:
      return 12;
    case dir_cs::kLeafNotFound:
      return 500;
    case dir_cs::kPlatformNotFound:
      return 501;
    case dir_cs::kOpenIDNoPermission:
      return 13;
    case dir_cs::kInvalidGameId:
      return 14;
    default:
      return 6;
  }
}

Result ConvertTreeResult(const dir_cs::DirTreeResult& reply, VBase::VArray& trees) {
  if (reply.result != 0) {
    // The server's own code and reason travel beside the converted one: -3 gives 501 together with
    // -3. trees is left untouched.
    return Result(ConvertMorviErrorCode(reply.result), reply.result, reply.reason.c_str());
  }
  for (const dir_cs::SingleDirTree& tree : reply.trees) {
    TreeInfo info;
    // A tree whose node data does not decode is left out; the others still count.
    if (dir_cs::CreateTreeNode(tree, info)) trees.Add(info.Clone(), true);
  }
  return Result(0);
}

void report_morvi(int32_t opId, int32_t errorCode, int32_t procTime, const char* url,
                  const char* openId) {
  // Null becomes empty text because both strings are formatted with %s below.
  const char* urlText = url != nullptr ? url : "";
  const char* openIdText = openId != nullptr ? openId : "";
  VLOG_INFO("report_morvi opId:%d, errorCode:%d, procTime:%d, url:%s, openID:%s", opId, errorCode,
            procTime, urlText, openIdText);
  if (errorCode != 0) {
    VLOG_ERROR("report_morvi opId:%d, errorCode:%d, procTime:%d, url:%s, openID:%s", opId,
               errorCode, procTime, urlText, openIdText);
  }
  ReportHandler event("10010", true, 2, kReportSourceId);
  event.SetInt(kKeyOperation, opId);
  event.SetInt(kKeyErrorCode, errorCode);
  event.SetInt(kKeyProcTime, procTime);
  event.SetInt(kKeyDuration, procTime);
  event.SetString(kKeyUrl, urlText);
  event.SetString(kKeyOpenId, openIdText);
  event.Report();
}

}  // namespace Morvi
}  // namespace Vorna
