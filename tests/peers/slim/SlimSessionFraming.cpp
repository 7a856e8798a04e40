// The server's framing: head, extension and payload of every packet it sends, encrypted by the
// session's method, with the scripted packet faults applied on the way out.
#include <algorithm>
#include <cstring>

#include "brel/BrelError.h"
#include "peers/slim/SlimSession.h"
#include "peers/slim/SlimWire.h"

namespace vorna_peer {

namespace {

constexpr uint16_t kMagic = 0x4366;
// The defaults here apply when a fault's value is 0, so a fault cannot ask for a literal zero.
constexpr uint16_t kDefaultBadMagic = 0x3366;
constexpr uint8_t kDefaultBadFirstByte = 0x43;
constexpr uint32_t kDefaultOversizeBody = 0xFFFFFFF0u;
constexpr uint32_t kDefaultOversizeTotal = 0x7FFFFFF0u;
// Room for one packed head or one packed body. Data payloads are appended later and are not bound
// by it.
constexpr size_t kPacketRoom = 64u * 1024;

template <class T>
void PushBounded(std::vector<T>& list, T&& item, SlimObserved& seen, bool record) {
  if (!record) return;
  if (list.size() >= SlimAccessServer::kMaxRecords) {
    ++seen.recordsDropped;
    return;
  }
  list.push_back(std::move(item));
}

}  // namespace

// Packs into a full-size buffer, then cuts it to the bytes used. On failure the session has
// already ended, so callers just return.
bool SlimSession::PackBody(uint16_t command, const VornaMarlBody& body, Bytes& out) {
  out.resize(kPacketRoom);
  size_t used = 0;
  int rc = body.packTLV(command, out.data(), out.size(), &used, !Config().fixedWidth);
  if (rc != 0) {
    ProtocolError("body " + std::to_string(command) + " does not pack: " + brel_error_string(rc));
    return false;
  }
  out.resize(used);
  return true;
}

void SlimSession::SendBody(uint16_t command, const VornaMarlBody& body) {
  Bytes packed;
  if (!PackBody(command, body, packed)) return;
  VornaMarlExtend ext{};
  ext.chNull = 0;  // every command without an extension struct carries one byte
  SendPacket(command, ext, &packed);
}

void SlimSession::SendPacket(uint16_t command, const VornaMarlExtend& extension,
                             const Bytes* body) {
  // A packet dropped here uses up no counter or sequence number and does not count as an
  // occurrence for the faults.
  if (m_phase == Phase::kEnded || !m_connection.IsOpen()) return;
  uint32_t nth = ++m_sentByCommand[command];
  const PacketFault* fault = nullptr;
  for (const PacketFault& f : Config().faults) {
    // The first matching fault wins, and 0 matches anything. Occurrences are counted per command
    // from 1, so command 0 with occurrence 2 hits the second packet of each command.
    if ((f.command == 0 || f.command == command) && (f.occurrence == 0 || f.occurrence == nth)) {
      fault = &f;
      break;
    }
  }
  auto is = [&](PacketFault::Kind k) { return fault != nullptr && fault->kind == k; };

  // Payload: encrypted once a key is set (methods 3 and 4), else as it is.
  Bytes payload;
  uint8_t encrypted = 0;
  if (body != nullptr && !body->empty()) {
    if (Config().encryptReplies && CipherActive()) {
      encrypted = 1;
      // Builds the damaged ciphertext directly with the session key, as the normal encryption call
      // would produce a valid ending.
      if (is(PacketFault::kCorruptMarker)) {
        payload = m_cipher.iEncMethod == 4
                      ? slim_wire::Method4WithBadTail(&m_cipher.stKey, *body)
                      : slim_wire::Method3WithBadMarker(&m_cipher.stKey, *body);
      } else {
        marlapi_cipher_state other;
        marlapi_cipher_state* use = &m_cipher;
        if (is(PacketFault::kWrongKey)) {
          Bytes wrong(m_cipher.szKey, m_cipher.szKey + m_cipher.iKeyLength);
          // Flips the same bits in each key byte, for example 0x01 to 0xA4. The length stays
          // valid, and the session's own cipher is not touched.
          for (auto& byte : wrong) byte ^= 0xA5;
          other.iEncMethod = m_cipher.iEncMethod;
          marlapi_set_session_key(&other, wrong.data(), static_cast<int>(wrong.size()));
          use = &other;
        }
        // Gives the buffer size to reserve; the length really written comes back in capacity. A
        // negative result is clamped for the resize and reported below.
        int length = marlapi_encrypted_length(use, static_cast<int>(body->size()));
        payload.resize(static_cast<size_t>(std::max(length, 0)));
        int capacity = static_cast<int>(payload.size());
        int rc = marlapi_encrypt(use, body->data(), static_cast<int>(body->size()), payload.data(),
                                 &capacity);
        if (rc != 0 || length < 0) {
          ProtocolError("the server could not encrypt a payload (" + std::to_string(rc) + ")");
          return;
        }
        payload.resize(static_cast<size_t>(capacity));
      }
    } else {
      payload = *body;
    }
  }

  uint32_t bodyLength = static_cast<uint32_t>(payload.size());
  // Changes only the announced length, not the payload held here.
  if (is(PacketFault::kOversize))
    bodyLength = fault->value != 0 ? fault->value : kDefaultOversizeBody;
  uint16_t magic = kMagic;
  if (is(PacketFault::kBadHeadMagic)) {
    magic = fault->value != 0 ? static_cast<uint16_t>(fault->value) : kDefaultBadMagic;
  }

  Bytes wire;
  if (is(PacketFault::kCompactHead)) {
    wire = slim_wire::CompactHead(magic, command, encrypted, bodyLength);
  } else {
    VornaMarlPkg pkg{};
    pkg.stBase.wMagic = magic;
    pkg.stBase.wHeadVersion = 0;
    pkg.stBase.wBodyVersion = 1;
    pkg.stBase.wCommand = command;
    // This is the number that OnAuthReq later expects back from the client and in its signature.
    pkg.stBase.dwTimeStamp = m_counter;
    pkg.stBase.bEncrypted = encrypted;
    pkg.stBase.dwSequence = m_sequence;
    pkg.stBase.dwHeadLen = 0;
    pkg.stBase.dwBodyLen = bodyLength;
    pkg.stExtend = extension;
    wire.resize(kPacketRoom);
    size_t used = 0;
    int rc = pkg.packTLV(wire.data(), wire.size(), &used, !Config().fixedWidth);
    if (rc != 0) {
      ProtocolError("packet " + std::to_string(command) +
                    " does not pack: " + brel_error_string(rc));
      return;
    }
    wire.resize(used);
  }
  // Taken before the payload is appended, so the record can tell head from body.
  size_t headLength = wire.size();
  if (is(PacketFault::kBadFirstByte)) {
    wire[0] = fault->value != 0 ? static_cast<uint8_t>(fault->value) : kDefaultBadFirstByte;
  }
  // An oversize packet ends after its head, leaving the client with a promised body that does not
  // follow.
  if (!is(PacketFault::kOversize)) wire.insert(wire.end(), payload.begin(), payload.end());
  if (is(PacketFault::kOversizeHead)) {
    uint32_t total = fault->value != 0 ? fault->value : kDefaultOversizeTotal;
    // Overwrites the big-endian total length behind the first byte: 0x7FFFFFF0 becomes 7F FF FF
    // F0.
    for (int i = 0; i < 4; ++i) wire[1 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
  }

  PacketSeen sent;
  sent.connection = m_connection.Id();
  sent.command = command;
  sent.headSequence = m_sequence;
  sent.headLength = headLength;
  sent.bodyLength = bodyLength;
  // Holds the bytes with the faults applied, but a cut packet is recorded whole.
  if (Config().record) sent.bytes = wire;
  PushBounded(Seen().sent, std::move(sent), Seen(), Config().record);

  // Reached only when the packet was built, so a packing or encryption failure leaves no gap in
  // the numbers. A compact head advances them as well.
  m_lastCounterSent = m_counter;
  ++m_counter;
  ++m_sequence;
  if (is(PacketFault::kCut)) {
    // Set before the cut is sent, so that the choice is in place by the time the connection
    // closes.
    m_connection.Faults().resetOnClose = fault->reset;
    m_connection.SendCut(wire, fault->offset);
  } else {
    m_connection.Send(wire);
  }
}

}  // namespace vorna_peer
