/*
 * Maps a transport type number to a newly allocated transport owned by the caller. Types 0 and 11
 * share one implementation, as do 1 and 21.
 */
#include "connector/connector/Connector.h"
#include "connector/transport/brel/BrelApi.h"
#include "connector/transport/plain/WexApiT.h"
#include "connector/transport/slim/WexApiG.h"

namespace Vorna {
namespace Conn {

std::unique_ptr<NorbinAPI::INorbinAPI> Connector::CreateTransport(int type) {
  switch (type) {
    case 0:
    case 11:
      return std::unique_ptr<NorbinAPI::INorbinAPI>(new t::wexapi_t());
    case 1:
    case 21:
      return std::unique_ptr<NorbinAPI::INorbinAPI>(new g::wexapi_g());
    case 22:
      return std::unique_ptr<NorbinAPI::INorbinAPI>(new BRELAPI::brelapi());
    default:
      // Callers must test for null before use.
      return nullptr;
  }
}

}  // namespace Conn
}  // namespace Vorna
