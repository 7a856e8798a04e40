#pragma once

// Byte-level helpers of the slim access server: what it writes by hand rather than through the
// TLV codec or the cipher selection (faulty framings, the compact head) and the signature.

#include <cstdint>
#include <string>

#include "marl/cipher/MarlCipher.h"
#include "peers/common/PeerConnection.h"

namespace vorna_peer::slim_wire {

// Appends the unsigned varint of v (7 bits a byte, low group first).
void AppendVarint(Bytes& out, uint64_t v);
void AppendBe32(Bytes& out, uint32_t v);
uint32_t ReadBe32(const uint8_t* p);

// A TLV packet in the varint form whose head holds only field 1 (magic), field 4 (command),
// field 6 (encrypted flag, left out when 0) and field 9 (body length), with no extension
// field: the smallest head a client can read (21 bytes for a data packet without the flag).
Bytes CompactHead(uint16_t magic, uint16_t command, uint8_t encrypted, uint32_t bodyLength);

// Method 3 built by hand, with the marker's first byte altered: the client's check of the
// marker must refuse it. The key must be set.
Bytes Method3WithBadMarker(marlapi_taes_key* key, const Bytes& plain);
// Method 4 built by hand, with the last of the seven closing zero bytes set to 1.
Bytes Method4WithBadTail(marlapi_taes_key* key, const Bytes& plain);

// The signature text of an AUTH_REQ and its lower-case hex SHA-1 (made with OpenSSL).
std::string SignatureText(int64_t gameId, const std::string& separator, const std::string& gameKey,
                          uint32_t counter);
std::string Sha1Hex(const std::string& text);

}  // namespace vorna_peer::slim_wire
