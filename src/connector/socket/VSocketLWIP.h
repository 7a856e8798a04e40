#pragma once

// The registration slot of the user-space TCP socket ("lwip://" URLs). The user-space TCP stack
// is built on top of this module, so its socket class cannot be named here: the stack fills the
// slot while the library loads. With the slot empty no such socket can be made and the caller
// fails its start cleanly.

#include "connector/socket/IVornaSocket.h"

namespace Vorna {
namespace VSocket {

// Makes one new user-space TCP socket that the caller owns (deleted through IVornaSocket), or
// null when it cannot.
typedef IVornaSocket* (*VSocketLWIPFactory)();

// Fills the slot; null empties it. Safe from any thread.
void RegisterVSocketLWIP(VSocketLWIPFactory factory);

// A new user-space TCP socket, or null when the slot is empty or the factory made none.
IVornaSocket* CreateVSocketLWIP();

// A new socket for the URL kind (kUrlKindTCP: a VSocketTCP, kUrlKindLWIP: CreateVSocketLWIP),
// or null for any other kind or when none could be made.
IVornaSocket* CreateVSocket(int urlKind);

}  // namespace VSocket
}  // namespace Vorna
