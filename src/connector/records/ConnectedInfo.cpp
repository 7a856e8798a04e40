/*
 * Copies and serializes the connected-server record; both fields must be written and read in the
 * same order, because nothing in the data names them.
 */
#include "connector/records/ConnectedInfo.h"

namespace Vorna {
namespace Conn {

ConnectedInfo::ConnectedInfo() : serverId(0) {}

ConnectedInfo::ConnectedInfo(const ConnectedInfo& other) = default;

ConnectedInfo& ConnectedInfo::operator=(const ConnectedInfo& other) = default;

ConnectedInfo::~ConnectedInfo() = default;

VBase::VObject* ConnectedInfo::Clone() const { return new ConnectedInfo(*this); }

void ConnectedInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(serverAddress);
  writer.Write(static_cast<long long>(serverId));
}

void ConnectedInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(serverAddress);
  // Starts from the current id, so input that ends early leaves serverId unchanged.
  long long value = static_cast<long long>(serverId);
  reader.Read(value);
  serverId = static_cast<uint64_t>(value);
}

}  // namespace Conn
}  // namespace Vorna
