/*
 * Builds, copies and serialises the initialisation data, writing and reading the plug-in name,
 * game id and key in one fixed order.
 */
#include "core/records/InitializeInfo.h"

namespace Vorna {

InitializeInfo::InitializeInfo() : GameId(0) {}

InitializeInfo::InitializeInfo(uint64_t gameId, const char* gameKey, const char* pluginName)
    : PluginName(pluginName), GameId(gameId), GameKey(gameKey) {}

VBase::VObject* InitializeInfo::Clone() const {
  InitializeInfo* copy = new InitializeInfo();
  *copy = *this;
  return copy;
}

void InitializeInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(PluginName);
  // The unsigned id travels as a signed 64-bit value: the largest id is written as -1, and
  // ReadFrom casts it back to the same id.
  writer.Write(static_cast<long long>(GameId));
  writer.Write(GameKey);
}

void InitializeInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(PluginName);
  long long gameId = static_cast<long long>(GameId);
  reader.Read(gameId);
  GameId = static_cast<uint64_t>(gameId);
  reader.Read(GameKey);
}

}  // namespace Vorna
