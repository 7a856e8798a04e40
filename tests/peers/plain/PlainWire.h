#pragma once

// The access server's side of the plain protocol's wire: the packets it writes (ACK, AUTH_RSP,
// WAIT, BINGO, data, trans data, heartbeat reply and the in-band notices), the framing of what
// the client writes, the payload cipher by encryption method, compression and the server's half
// of the Diffie-Hellman key agreement.
//
// Packet on the stream (no other framing between packets):
//
//   offset  size  field
//   0       2     wMagic 0x3366 (big-endian, like every integer)
//   2       2     wHeadVersion  version head and extension were cut to
//   4       2     wBodyVersion  version the body was packed with
//   6       2     wCommand      selects extension and body
//   8       1     bEncrypted    the payload is encrypted with the session method
//   9       4     dwSequence
//   13      4     dwHeadLen     head plus extension
//   17      4     dwBodyLen     payload bytes behind the extension
//   21      ...   extension of the command (ACK, data, trans data, heartbeat; none otherwise)
//   dwHeadLen     payload: the packed body of the command, or the data of a data packet
//
// Server packets are built as whole byte strings so that the fault modes can cut, corrupt or
// concatenate them before they reach the socket.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brel/classic/MarlBody.h"
#include "brel/classic/MarlExtension.h"
#include "brel/classic/MarlPkg.h"

namespace vorna_peer {
namespace plain {

using Bytes = std::vector<uint8_t>;

// Compression methods the ACK and the BINGO announce.
enum : int { kCompressNone = 0, kCompressLz4 = 1, kCompressZlib = 2 };
// Encryption methods the SYN announces.
enum : int { kEncryptNone = 0, kEncryptTrailer = 3, kEncryptFramed = 4 };

// Stop reason that tells a connecting client the server is full.
constexpr uint32_t kStopReasonServerFull = 10001;
// Stop reason of a refused authentication.
constexpr uint32_t kStopReasonAuthFailed = 8;

// Result codes of this layer (the failure of a step, never a crash).
enum : int {
  kWireOk = 0,
  kWireNeedMore = 1,      // FramePacket: the packet is not complete yet
  kWireBadMagic = -13,    // head without 0x3366
  kWireTooLong = -68,     // declared length above the bound
  kWireCodec = -18,       // head or body did not unpack
  kWireCipher = -33,      // payload did not decrypt
  kWireNoKey = -31,       // encryption asked with no key
  kWireBadMethod = -29,   // encryption method other than 0, 3, 4
  kWireCompress = -50,    // (de)compression failed or exceeded its bound
  kWireBadArgument = -2,  // a length the wire cannot carry
};

// ---- Payload cipher -------------------------------------------------------------------------

// The session's payload cipher as the server holds it: a method and a key. Method 0 copies; 3
// and 4 are the client's two AES framings keyed with the first 16 key bytes.
class PlainCipher {
 public:
  PlainCipher();
  ~PlainCipher();
  PlainCipher(const PlainCipher& other);
  PlainCipher& operator=(const PlainCipher& other);

  // Method and key (0 to 128 bytes; an empty key means none). The AES schedules take the
  // first 16 key bytes; a shorter key keys nothing, so methods 3 and 4 then fail with
  // kWireNoKey (the server can still announce such a key in an ACK).
  void Set(int method, const uint8_t* key, size_t keyLength);
  void Clear() { Set(kEncryptNone, nullptr, 0); }

  int Method() const { return m_method; }
  bool HasKey() const { return !m_key.empty(); }
  const Bytes& Key() const { return m_key; }

  // Bytes an n-byte payload takes under the method; -1 when it cannot be encrypted (n of 0
  // under method 3, or an unknown method).
  int64_t EncryptedLength(size_t n) const;
  // kWireOk, kWireNoKey, kWireBadMethod or kWireCipher.
  int Encrypt(const uint8_t* data, size_t n, Bytes& out) const;
  int Decrypt(const uint8_t* data, size_t n, Bytes& out) const;

 private:
  struct Schedules;
  int m_method = kEncryptNone;
  Bytes m_key;
  std::unique_ptr<Schedules> m_aes;
};

// ---- Compression ----------------------------------------------------------------------------

// LZ4 block or zlib stream compression of data. kWireOk or kWireCompress (method 0 or unknown
// included).
int Compress(int method, const uint8_t* data, size_t n, Bytes& out);
// The inverse, refusing to produce more than maxOut bytes. kWireOk or kWireCompress.
int Decompress(int method, const uint8_t* data, size_t n, size_t maxOut, Bytes& out);

// ---- Key agreement --------------------------------------------------------------------------

// The server's half of the raw Diffie-Hellman exchange: the prime the client was given (the
// SYN carries only the client's public value), generator 2, one fresh private value per
// exchange.
class PlainDhResponder {
 public:
  PlainDhResponder();
  ~PlainDhResponder();
  PlainDhResponder(const PlainDhResponder&) = delete;
  PlainDhResponder& operator=(const PlainDhResponder&) = delete;

  // The prime as hex text, 1 to 64 bytes. False when the text is no such number.
  bool SetPrime(const std::string& hex);
  bool HasPrime() const { return m_p != nullptr; }

  // From the client's public value A (big-endian, 1 to 64 bytes, 1 < A < p - 1): the server's
  // public value B (minimal big-endian bytes) and the session key, MD5 of the shared secret's
  // minimal big-endian bytes. False for a value out of range.
  bool Respond(const uint8_t* a, size_t aLength, Bytes& publicB, Bytes& sessionKey);

 private:
  BIGNUM* m_p = nullptr;
};

// MD5 of data (16 bytes).
Bytes Md5(const uint8_t* data, size_t n);

// ---- Framing of client packets --------------------------------------------------------------

// One packet the client wrote: its head and extension, and its payload as it came (still
// encrypted when the session has a method).
struct ClientPacket {
  MarlPkg pkg;
  Bytes payload;
  size_t size = 0;  // head, extension and payload
};

// Frames the packet at the front of data[0, n). kWireOk with `used` set when one is complete,
// kWireNeedMore when more bytes are needed, kWireBadMagic, kWireTooLong (a 64-bit sum of
// dwHeadLen and dwBodyLen above maxPacket, or a dwHeadLen below 21) or kWireCodec.
int FramePacket(const uint8_t* data, size_t n, size_t maxPacket, ClientPacket& out, size_t& used);

// ---- Server packets -------------------------------------------------------------------------

// What a server data packet carries besides its messages.
struct DataSpec {
  // The messages. More than one are merged into one packet behind N = count - 1 splitters (each
  // message but the last at most 65535 bytes; at most 255 messages).
  std::vector<Bytes> messages;
  // 0: plain; 1 or 2: the joined body is compressed with LZ4 or zlib and bCompressFlag set.
  int compress = kCompressNone;
  // With compress set: keep the plain body when the compressed one is longer (or compression
  // fails), as the client does when it sends.
  bool compressIfSmaller = false;
  // When not empty, these splitters go on the wire instead of the true ones (faulty packets).
  std::vector<uint16_t> splitters;
  uint8_t allowLost = 0;
  uint8_t routeFlag = 0;
  MarlRouteInfo route{};
};

// What an ACK carries. keyMethod 2 sends `key` (up to 128 bytes); 3 sends `dhPublic`.
struct AckSpec {
  uint8_t keyMethod = 0;
  Bytes key;
  Bytes dhPublic;
  uint8_t compressMethod = kCompressNone;
  uint32_t compressLimit = 0;
  bool withBody = false;  // add an ACK body (no auth info), which the client decodes and ignores
};

// What a stop notice carries.
struct StopSpec {
  uint32_t reason = 0;
  uint32_t exCode = 0;
  uint32_t ipv4 = 0;  // host order: 0x7F000001 is 127.0.0.1
  uint16_t port = 0;
  std::string serverId;  // at most 31 characters
};

// Builds the server's packets. Every packet gets the writer's head and body versions and the
// next sequence number (from 1). With a cipher whose method is not 0 the payload is encrypted
// and bEncrypted set; with none, or method 0, bEncrypted stays 0. A packet that cannot be built
// (a codec failure, a payload the method cannot encrypt) comes back empty.
class PlainPacketWriter {
 public:
  explicit PlainPacketWriter(uint16_t headVersion = 11, uint16_t bodyVersion = 12);

  void SetCipher(const PlainCipher* cipher) { m_cipher = cipher; }
  void SetSequence(uint32_t next) { m_sequence = next; }
  uint32_t NextSequence() const { return m_sequence; }
  uint16_t HeadVersion() const { return m_headVersion; }
  uint16_t BodyVersion() const { return m_bodyVersion; }

  // Head and extension from pkg (its command and extension member set by the caller), then the
  // payload. The low-level form that every packet below goes through.
  Bytes Packet(MarlPkg& pkg, const uint8_t* payload, size_t n);
  // A command whose payload is the packed body (no extension).
  Bytes BodyPacket(uint16_t command, MarlBody& body);

  Bytes Ack(const AckSpec& spec);
  Bytes AuthRsp(const MarlAuthRsp& rsp);
  Bytes Wait(uint32_t position, uint32_t total, uint32_t roughTime);
  Bytes Bingo(const MarlRelayInfo& relay, uint8_t compressMethod, uint32_t compressLimit,
              uint32_t transMask);
  Bytes Data(const DataSpec& spec);
  Bytes TransData(uint32_t transType, uint32_t seq, const Bytes& data);
  Bytes Heartbeat(const MarlHeartBeat& beat);
  Bytes TokenRefresh(uint16_t authType, const Bytes& token, uint32_t expireIn);
  Bytes RouteChange(uint64_t serverId);
  Bytes StopNotice(const StopSpec& spec);

 private:
  uint16_t m_headVersion;
  uint16_t m_bodyVersion;
  uint32_t m_sequence = 1;
  const PlainCipher* m_cipher = nullptr;
  Bytes m_head;  // scratch room the head is packed into
};

// ---- Faulty packets -------------------------------------------------------------------------

// A copy of packet with its magic replaced.
Bytes WithMagic(const Bytes& packet, uint16_t magic);
// A copy of packet with dwBodyLen replaced (the bytes behind the head are kept as they are).
Bytes WithBodyLength(const Bytes& packet, uint32_t bodyLength);
// The dwHeadLen of a built packet (0 when shorter than a head).
uint32_t HeadLength(const Bytes& packet);

// Big-endian helpers for reading what the client sent.
uint32_t LoadBE32(const uint8_t* p);
void StoreBE32(uint8_t* p, uint32_t v);

}  // namespace plain
}  // namespace vorna_peer
