/*
 * Flat C functions that pass each call on to the INetwork singleton; the detailed record crosses
 * as encoded bytes in a buffer the caller owns.
 */
#include "base/system/network/NetworkExports.h"

#include <cstring>

#include "base/storage/log/Log.h"

int32_t vbase_network_GetNetworkState() {
  return VBase::INetwork::GetInstance()->GetNetworkState();
}

bool vbase_network_GetDetailNetworkInfo(char* buffer, int32_t size) {
  VBase::VString data;
  VBase::INetwork::GetInstance()->GetDetailNetworkInfo().Encode(data);
  // An encoding of 24 bytes needs a size of at least 25, though only 24 are copied.
  if (buffer == nullptr || size < data.GetLength() + 1) {
    VLOG_ERROR("network_GetDetailNetworkInfo data.size+1>size");
    return false;
  }
  if (data.GetLength() > 0) std::memcpy(buffer, data.data(), data.GetLength());
  return true;
}

void vbase_network_SetNetworkChangedCallback(VBase::VNetworkChangedCallback callback) {
  VBase::INetwork::GetInstance()->SetCallback(callback);
}
