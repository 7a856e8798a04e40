#pragma once

// The wire of the direct Brel transport as its server sees it: the frame, the per-connection key
// and the payload cipher. Shared by BrelServer and by the tests that speak to it with a raw
// socket.
//
// Frame on the stream (every message in both directions):
//   the packed message (wPrtLen bytes: 28-byte head, then the body of its command)
//   then dwLoadLen payload bytes (encrypted when the sender's bEncInfo is 1)
// The head is big-endian:
//   0 bMagic 91 | 1 bVersion 1 | 2 bCmdId | 3 bKeyMode | 4 bEncInfo | 5 bCompressInfo
//   6 wPrtLen (u16) | 8 dwLoadLen (u32) | 12 ullGameID (u64) | 20 ullReserve1 (u64)
// Bodies:
//   18 upload (client), 19 download (server): u32 length incl. NUL + service name + NUL,
//                                             u32 length incl. NUL + account + NUL, u64 timestamp
//   20 close notice (server): u32 reason, u32 extra code, u32 server id, u16 port
//   any other command: no body
// A receiver needs 12 bytes to read wPrtLen and dwLoadLen; the frame is complete once
// wPrtLen + dwLoadLen bytes (summed in 64 bits) are there.
//
// Key (both sides derive it, it never travels): text = game id as unsigned 64-bit decimal,
// the account, the timestamp's low 32 bits as unsigned decimal ("%llu%s%lu" with a 32-bit
// long), at most 255 characters; the key is the 16 ASCII characters of the last half of the
// upper-case hexadecimal MD5 of that text, used as an AES-128 key. Payload cipher of a message
// with bEncInfo 1: AES-128-CBC from kMarlMethod3Iv with the marker trailer (a 10-byte payload
// becomes 16 bytes, a 12-byte one 32).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "peers/common/PeerConnection.h"

namespace vorna_peer {
namespace brel {

constexpr uint8_t kMagic = 91;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kCmdUpload = 18;
constexpr uint8_t kCmdDownload = 19;
constexpr uint8_t kCmdCloseNotify = 20;
constexpr size_t kHeadSize = 28;
// Bytes a receiver needs before it can read wPrtLen (6..7) and dwLoadLen (8..11).
constexpr size_t kLengthFieldsEnd = 12;
// Longest key text; a longer text is cut to this many characters.
constexpr size_t kMaxKeyText = 255;
// Longest service name or account a message carries (the codec cuts the rest).
constexpr size_t kMaxText = 1023;

// One message's head and body fields. Which body fields count depends on the command: the
// texts and the timestamp for 18 and 19, the four close values for 20, none otherwise.
struct Message {
  uint8_t magic = kMagic;
  uint8_t command = kCmdDownload;
  uint8_t keyMode = 0;
  uint8_t encInfo = 0;
  uint8_t compressInfo = 0;
  uint64_t gameId = 0;
  uint64_t reserve1 = 0;
  // 18 and 19
  std::string serviceName;
  std::string account;
  uint64_t timestamp = 0;
  // 20
  uint32_t reason = 0;
  uint32_t exCode = 0;
  uint32_t norbinId = 0;
  uint16_t norbinPort = 0;
};

// One frame taken from a stream.
struct Frame {
  Message message;
  uint8_t version = 0;   // byte 1 as received
  uint16_t prtLen = 0;   // wPrtLen
  uint32_t loadLen = 0;  // dwLoadLen
  Bytes payload;         // the dwLoadLen bytes as they travel (still encrypted)
};

enum FrameResult {
  kFrameOk = 0,
  kFrameNeedMore = 1,    // fewer than 12 bytes, or fewer than wPrtLen + dwLoadLen
  kFrameTooLarge = 2,    // wPrtLen + dwLoadLen above the caller's bound
  kFrameBadMessage = 3,  // the codec refused the wPrtLen bytes, or wPrtLen is below the head
};

// Frames one message at the start of data: fills out and sets used (the frame's length) on
// kFrameOk. maxFrame bounds wPrtLen + dwLoadLen before anything is copied; codec is set to the
// codec's code on kFrameBadMessage.
FrameResult ParseFrame(const uint8_t* data, size_t size, uint64_t maxFrame, Frame& out,
                       size_t& used, int* codec = nullptr);

// Packs a message and appends the payload bytes as given (already encrypted). dwLoadLen is the
// payload's length unless loadLen is set (a frame that lies about its payload). Returns an empty
// vector when the codec refuses the message.
Bytes BuildFrame(const Message& message, const Bytes& payload, const uint32_t* loadLen = nullptr);

// The packed length (wPrtLen) of a message of this command with these texts.
size_t PackedLength(uint8_t command, const std::string& serviceName, const std::string& account);

// The text the key is made from, and the 16 key characters.
std::string KeyText(uint64_t gameId, const std::string& account, uint64_t timestamp);
std::string DeriveKey(uint64_t gameId, const std::string& account, uint64_t timestamp);

// The payload cipher of one connection: a plain copy until a key is set, then AES with the
// marker trailer. Not copyable (it owns OpenSSL contexts).
class PayloadCipher {
 public:
  PayloadCipher();
  ~PayloadCipher();
  PayloadCipher(const PayloadCipher&) = delete;
  PayloadCipher& operator=(const PayloadCipher&) = delete;

  // Makes the AES key from 16 key characters; false (and no key) for any other length.
  bool SetKey(const std::string& key);
  void ClearKey() { m_hasKey = false; }
  bool HasKey() const { return m_hasKey; }

  // aes selects the trailer framing (it then needs the key); otherwise the bytes are copied.
  // An empty input gives an empty output under both. False when the framing refuses.
  bool Encrypt(bool aes, const Bytes& in, Bytes& out);
  bool Decrypt(bool aes, const Bytes& in, Bytes& out);

  // Length of a payload after encryption (aes: the trailer length), -1 for none.
  static int EncryptedLength(bool aes, size_t length);

 private:
  struct KeyHolder;
  std::unique_ptr<KeyHolder> m_key;
  bool m_hasKey = false;
};

// Big-endian helpers for tests and the server.
inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace brel
}  // namespace vorna_peer
