#include <cstring>

#include "base/system/network/Network.h"
#include "connector/transport/TransportUtil.h"

namespace Vorna {
namespace NorbinAPI {

int NetworkState() {
  VBase::INetwork* network = VBase::INetwork::GetInstance();
  return network != nullptr ? static_cast<int>(network->GetNetworkState()) : 0;
}

MarlAccount TextAccount(uint16_t type, const VBase::VString& openId) {
  MarlAccount account;
  std::memset(&account, 0, sizeof(account));
  account.wType = type;
  account.iFormat = 3;
  account.ullUid = 0;
  // An open id that does not fit is passed whole (without a terminator) so that the client
  // refuses it with its own code instead of logging in as a shortened account.
  CopyWhole(account.szValue, sizeof(account.szValue), openId);
  return account;
}

bool CopyQueueInfo(const MarlQueueInfo* queue, MarlQueueInfo* info) {
  if (queue == nullptr || info == nullptr) return false;
  info->iPos = queue->iPos;
  info->iQueueLen = queue->iQueueLen;
  info->iEstimateTime = queue->iEstimateTime;
  return true;
}

}  // namespace NorbinAPI
}  // namespace Vorna
