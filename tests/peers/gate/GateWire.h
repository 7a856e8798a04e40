#pragma once

// The gate server's own view of the gate wire: the package head, the transforms of bytes 4
// onward (LZ4 block compression, then AES-128-CBC with a zero IV), stream framing by the
// 4-byte base head, the metadata block of data packages and control packages around a RimeMsg.
// Written from the server's side, with OpenSSL EVP and liblz4 called directly.
//
// A package in its plain form (all integers big-endian, no padding), n = route name length:
//
//   offset  width  field
//   0       4 bit  crypto_type     (high nibble)  1 none, 2 AES-128-CBC
//   0       4 bit  compress_type   (low nibble)   1 none, 2 LZ4 block
//   1       3      pkg_len         the whole package as it travels, these 4 bytes included
//   4       4 bit  version         (high nibble)  1
//   4       4 bit  msg_type        (low nibble)   1 control, 2-4 data, 5-12 plug-in
//   5       1      reserved
//   6       2      cmd             control: command; data: metadata length; plug-in: command
//   8       4      seq
//   12      8      session_id
//   20      1      route_name_len  n
//   21      n      route_name
//   21+n    8      route_id        signed, -1 for none
//   29+n    4      body_len        control: body size; data: data size without metadata
//   33+n           body
//
// Bytes 0-3 always travel plain. A transformed package has bytes 4 onward replaced by
// encrypt(compress(bytes 4 onward)), each step only when its type says 2, and pkg_len
// rewritten to 4 plus the transformed length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rime {
class RimeMsg;
}

namespace vorna_peer {
namespace gate {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBaseHeadLen = 4;
constexpr size_t kFixedHeadLen = 33;  // the head without its route name
constexpr uint32_t kMaxPkgLen = 0xFFFFFF;
// The longest route name the client's head record can hold; longer ones are a client fault.
constexpr size_t kMaxClientRouteName = 127;
constexpr size_t kAesKeyLen = 16;
constexpr size_t kAesBlock = 16;

constexpr uint8_t kCryptoNone = 1;
constexpr uint8_t kCryptoAes = 2;
constexpr uint8_t kCompressNone = 1;
constexpr uint8_t kCompressLz4 = 2;
// Base head types a receiver accepts (only 2 is acted on).
constexpr uint8_t kCryptoTypeLimit = 6;
constexpr uint8_t kCompressTypeLimit = 4;

constexpr uint8_t kMsgControl = 1;
constexpr uint8_t kMsgData = 2;
constexpr uint8_t kMsgDataLast = 4;
constexpr uint8_t kMsgPluginFirst = 5;
constexpr uint8_t kMsgPluginLast = 12;

// Control commands (the GateCmd values).
enum : uint16_t {
  kCmdLoginReq = 1001,
  kCmdLoginRsp = 1002,
  kCmdReconnReq = 1003,
  kCmdReconnRsp = 1004,
  kCmdLogoutReq = 1005,
  kCmdLogoutRsp = 1006,
  kCmdHeartbeatReq = 1007,
  kCmdHeartbeatRsp = 1008,
  kCmdLineupReq = 1011,
  kCmdLineupRsp = 1012,
  kCmdDisconnectRsp = 1016,
  kCmdRefreshTokenReq = 1019,
  kCmdRefreshTokenRsp = 1020,
};
// The RimeMsg field of a command is its number less this.
constexpr int kCmdFieldOffset = 900;

// Results of the wire functions.
enum WireCode {
  kWireOk = 0,
  kWireNeedMore = 1,    // the package is not whole yet
  kWireBadLength = -1,  // pkg_len below 4 or above the limit
  kWireBadType = -2,    // crypto_type 6 or more, compress_type 4 or more
  kWireDecrypt = -3,
  kWireDecompress = -4,
  kWireBadHead = -5,  // the plain bytes do not hold a head
  kWireBuild = -6,    // a package that cannot be built (a field too wide, a transform failed)
};

struct GateHead {
  uint8_t cryptoType = kCryptoNone;
  uint8_t compressType = kCompressNone;
  uint32_t pkgLen = 0;  // as read; PackPackage writes the plain length itself
  uint8_t version = 1;
  uint8_t msgType = 0;
  uint8_t reserved = 0;
  uint16_t cmd = 0;
  uint32_t seq = 0;
  uint64_t sessionId = 0;
  std::string routeName;  // up to 255 bytes on the wire
  int64_t routeId = -1;
  uint32_t bodyLen = 0;

  size_t HeadLen() const { return kFixedHeadLen + routeName.size(); }
};

// ---- Head and plain package --------------------------------------------------------------

// The plain package: head with pkg_len = head + body, then the body. Empty when the route name
// is longer than 255 bytes or the package longer than 16,777,215 bytes.
Bytes PackPackage(const GateHead& head, const uint8_t* body, size_t bodySize);
inline Bytes PackPackage(const GateHead& head, const Bytes& body) {
  return PackPackage(head, body.data(), body.size());
}
// Reads the head at the start of a plain package; bodyOffset is where its body starts. False
// when the bytes end before the head does.
bool UnpackHead(const uint8_t* data, size_t size, GateHead& out, size_t& bodyOffset);

// ---- Transforms ----------------------------------------------------------------------------

// AES-128-CBC with an all-zero IV at every call and count padding: p = 16 - n mod 16 bytes of
// value p (1 to 16). The key is the first 16 bytes of keyText. False for a key text shorter than
// 16 bytes. An empty input gives one block of padding: a message whose fields are all defaults
// serializes to nothing, and the receiver still needs bytes to decrypt.
bool AesEncrypt(const std::string& keyText, const uint8_t* in, size_t size, Bytes& out);
// The inverse: size a positive multiple of 16; the last plain byte is the pad count, above 16
// fails; 0 removes nothing; the other pad bytes are not checked (a client may pad that way).
bool AesDecrypt(const std::string& keyText, const uint8_t* in, size_t size, Bytes& out);
inline bool AesEncrypt(const std::string& keyText, const Bytes& in, Bytes& out) {
  return AesEncrypt(keyText, in.data(), in.size(), out);
}
inline bool AesDecrypt(const std::string& keyText, const Bytes& in, Bytes& out) {
  return AesDecrypt(keyText, in.data(), in.size(), out);
}

// LZ4 block compression (no size prefix).
bool Lz4Compress(const uint8_t* in, size_t size, Bytes& out);
// LZ4 safe block decompression; the output never grows beyond maxOut bytes.
bool Lz4Decompress(const uint8_t* in, size_t size, size_t maxOut, Bytes& out);

// A plain package transformed as cryptoType / compressType say (byte 0 takes both nibbles,
// pkg_len the new length). Types other than 2 leave their step out. Empty on failure.
Bytes SealPackage(const Bytes& plain, uint8_t cryptoType, uint8_t compressType,
                  const std::string& keyText);
// A wire package (pkg_len bytes, already framed) back in plain form: decrypted when its
// crypto_type is 2, then decompressed when its compress_type is 2 (at most maxPlain bytes), with
// bytes 0-3 rewritten to the plain length.
int OpenPackage(const uint8_t* wire, size_t size, const std::string& keyText, size_t maxPlain,
                Bytes& plain);

// ---- Framing -------------------------------------------------------------------------------

struct BaseHead {
  uint8_t cryptoType = 0;
  uint8_t compressType = 0;
  uint32_t pkgLen = 0;
};

BaseHead ReadBaseHead(const uint8_t* data);  // 4 bytes
// Rewrites bytes 0-3.
void WriteBaseHead(uint8_t* data, uint8_t cryptoType, uint8_t compressType, uint32_t pkgLen);
// The first package of a stream: kWireOk with used = pkg_len once it is whole, kWireNeedMore
// before, kWireBadLength for a pkg_len below 4 or above limit, kWireBadType for types the
// receiver refuses.
int FramePackage(const uint8_t* data, size_t size, size_t limit, size_t& used);

// ---- Metadata of data packages -------------------------------------------------------------

// Pairs in their order on the wire.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Entries 0A L 0A k key 12 v value, each length a varint of one or two bytes. False when a
// key + value is longer than 10240 bytes or the block longer than 65535.
bool EncodeMetadata(const Metadata& pairs, Bytes& out);
// Reads entries to the end of the block; false at a wrong tag, a length of three varint bytes
// or one that runs past the block (the pairs read before stay in out). A repeated key keeps
// both pairs here: the peer records what came.
bool DecodeMetadata(const uint8_t* data, size_t size, Metadata& out);

// ---- base64url (RFC 4648 URL-safe alphabet, "=" padding) -----------------------------------

// Tests hand the client its ticket texts in this form.
std::string Base64UrlEncode(const Bytes& bytes);
// False for a character outside the alphabet or a length that is not a multiple of 4.
bool Base64UrlDecode(const std::string& text, Bytes& out);

// ---- Control packages ----------------------------------------------------------------------

// A plain control package: msg_type 1, version 1, crypto and compress 1, cmd, the RimeMsg as
// body (body_len its size). Empty when the message does not serialize.
Bytes ControlPackage(uint16_t cmd, const rime::RimeMsg& msg, uint32_t seq, uint64_t sessionId,
                     const std::string& routeName = "", int64_t routeId = -1);
// Whether the RimeMsg sub-message of cmd (field cmd - 900) is set.
bool NamesCommand(const rime::RimeMsg& msg, uint16_t cmd);

}  // namespace gate
}  // namespace vorna_peer
