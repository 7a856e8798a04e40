/*
 * Converts Brel frames between bytes and a Message plus payload, derives the session key and runs
 * the payload cipher. ParseFrame and BuildFrame leave the head and body to the BrelApiPkg codec
 * and treat the payload as opaque bytes after them, so encryption happens before building and
 * decryption after parsing. On the key path, KeyText feeds DeriveKey, whose 16 characters go to
 * PayloadCipher::SetKey; that must succeed before a non-empty payload can pass through AES. Only
 * PayloadCipher keeps state between calls.
 */
#include "peers/brel/BrelWire.h"

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "brel/classic/BrelApiPkg.h"
#include "marl/cipher/MarlCipher.h"

namespace vorna_peer {
namespace brel {

namespace {

// Text longer than capacity - 1 is cut so the terminator always fits. Capacity must be at least 1,
// since 0 would wrap in the subtraction.
void CopyText(char* field, size_t capacity, const std::string& text) {
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The bounded length keeps the read inside the field even when no terminator is present.
std::string TextOf(const char* field, size_t capacity) {
  return std::string(field, strnlen(field, capacity));
}

}  // namespace

// On any result but kFrameOk, out and used stay untouched, so the caller can retry with more
// bytes. codec, when given, is written only for kFrameBadMessage.
FrameResult ParseFrame(const uint8_t* data, size_t size, uint64_t maxFrame, Frame& out,
                       size_t& used, int* codec) {
  if (size < kLengthFieldsEnd) return kFrameNeedMore;
  const uint16_t prtLen = LoadBE16(data + 6);
  const uint32_t loadLen = LoadBE32(data + 8);
  // Summed in 64 bits: a dwLoadLen near 2^32 must not wrap to a short frame.
  const uint64_t total = static_cast<uint64_t>(prtLen) + loadLen;
  // Tested before completeness, so a huge announced length is refused at once instead of making
  // the caller buffer towards it. With maxFrame 1048576, lengths 100 and 2000000 fail here even if
  // no payload byte has arrived.
  if (total > maxFrame) return kFrameTooLarge;
  if (prtLen < kHeadSize) {
    if (codec != nullptr) *codec = 0;
    return kFrameBadMessage;
  }
  if (size < total) return kFrameNeedMore;

  auto pkg = std::make_unique<BrelApiPkg>();
  pkg->init();
  size_t taken = 0;
  // The codec sees only prtLen bytes, so it cannot read into the payload, and it must consume
  // exactly that many. On a mere length mismatch the reported codec value is 0.
  const int rc = pkg->unpackFromBuffer(data, prtLen, &taken);
  if (rc != 0 || taken != prtLen) {
    if (codec != nullptr) *codec = rc;
    return kFrameBadMessage;
  }

  const BrelApiHead& h = pkg->stHead;
  Message& m = out.message;
  // Clears values from an earlier parse when the caller reuses a Frame; fields the command doesn't
  // carry keep their defaults.
  m = Message{};
  m.magic = h.bMagic;
  m.command = h.bCmdId;
  m.keyMode = h.bKeyMode;
  m.encInfo = h.bEncInfo;
  m.compressInfo = h.bCompressInfo;
  m.gameId = h.ullGameID;
  m.reserve1 = h.ullReserve1;
  if (h.bCmdId == kCmdUpload || h.bCmdId == kCmdDownload) {
    const BrelApiStrBody& b =
        h.bCmdId == kCmdUpload ? pkg->stBody.stMsgUpload : pkg->stBody.stMsgDownload;
    m.serviceName = TextOf(b.szServiceName, sizeof b.szServiceName);
    m.account = TextOf(b.szAccount, sizeof b.szAccount);
    m.timestamp = b.ullTimeStamp;
  } else if (h.bCmdId == kCmdCloseNotify) {
    const BrelApiIntBody& b = pkg->stBody.stMsgCloseNotify;
    m.reason = b.dwReason;
    m.exCode = b.dwExcode;
    m.norbinId = b.dwNorbinID;
    m.norbinPort = b.wNorbinPort;
  }
  out.version = h.bVersion;
  out.prtLen = prtLen;
  out.loadLen = loadLen;
  // Copied as received: with encInfo 1 this is still ciphertext.
  out.payload.assign(data + prtLen, data + total);
  used = static_cast<size_t>(total);
  return kFrameOk;
}

Bytes BuildFrame(const Message& message, const Bytes& payload, const uint32_t* loadLen) {
  auto pkg = std::make_unique<BrelApiPkg>();
  pkg->init();
  BrelApiHead& h = pkg->stHead;
  h.bMagic = message.magic;
  h.bVersion = kVersion;
  h.bCmdId = message.command;
  h.bKeyMode = message.keyMode;
  h.bEncInfo = message.encInfo;
  h.bCompressInfo = message.compressInfo;
  // The override changes only the announced length; the real payload is still appended whole.
  h.dwLoadLen = loadLen != nullptr ? *loadLen : static_cast<uint32_t>(payload.size());
  h.ullGameID = message.gameId;
  h.ullReserve1 = message.reserve1;
  if (message.command == kCmdUpload || message.command == kCmdDownload) {
    BrelApiStrBody& b =
        message.command == kCmdUpload ? pkg->stBody.stMsgUpload : pkg->stBody.stMsgDownload;
    CopyText(b.szServiceName, sizeof b.szServiceName, message.serviceName);
    CopyText(b.szAccount, sizeof b.szAccount, message.account);
    b.ullTimeStamp = message.timestamp;
  } else if (message.command == kCmdCloseNotify) {
    BrelApiIntBody& b = pkg->stBody.stMsgCloseNotify;
    b.dwReason = message.reason;
    b.dwExcode = message.exCode;
    b.dwNorbinID = message.norbinId;
    b.wNorbinPort = message.norbinPort;
  }
  // Sized for the larger body: two texts, each with a 4-byte length and a terminator, and an
  // 8-byte timestamp. The payload therefore fits behind whatever was packed, and the excess is
  // trimmed afterwards.
  Bytes out(kHeadSize + 2 * (4 + kMaxText + 1) + 8 + payload.size());
  size_t packed = 0;
  if (pkg->packToBuffer(out.data(), out.size(), &packed) != 0) return {};
  if (!payload.empty()) std::memcpy(out.data() + packed, payload.data(), payload.size());
  out.resize(packed + payload.size());
  return out;
}

size_t PackedLength(uint8_t command, const std::string& serviceName, const std::string& account) {
  auto cut = [](const std::string& s) { return s.size() < kMaxText ? s.size() : kMaxText; };
  switch (command) {
    case kCmdUpload:
    case kCmdDownload:
      // For "abc" and "user" the body takes 4+3+1 + 4+4+1 + 8 = 25 bytes after the head.
      return kHeadSize + 4 + cut(serviceName) + 1 + 4 + cut(account) + 1 + 8;
    case kCmdCloseNotify:
      return kHeadSize + 4 + 4 + 4 + 2;
    default:
      return kHeadSize;
  }
}

std::string KeyText(uint64_t gameId, const std::string& account, uint64_t timestamp) {
  // The last conversion is a 32-bit unsigned one on the client's platform: only the
  // timestamp's low 32 bits take part.
  char text[kMaxKeyText + 1];
  // The parts are joined without separators: game id 7, account "bob" and timestamp 4294967301
  // (2^32 + 5) give "7bob5".
  std::snprintf(text, sizeof text, "%" PRIu64 "%s%" PRIu32, gameId, account.c_str(),
                static_cast<uint32_t>(timestamp));
  return text;
}

std::string DeriveKey(uint64_t gameId, const std::string& account, uint64_t timestamp) {
  const std::string text = KeyText(gameId, account, timestamp);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_md5(), nullptr) != 1 ||
      digestLength != 16) {
    return {};
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string key;
  // Only the second half of the MD5 digest is used: 8 bytes become 16 uppercase hex characters,
  // 0x3F giving "3F".
  for (unsigned i = 8; i < 16; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0x0F]);
  }
  return key;
}

struct PayloadCipher::KeyHolder {
  marlapi_taes_key key;
};

PayloadCipher::PayloadCipher() : m_key(std::make_unique<KeyHolder>()) {}
// Defaulted here because destroying the holder needs KeyHolder to be a complete type.
PayloadCipher::~PayloadCipher() = default;

bool PayloadCipher::SetKey(const std::string& key) {
  // Dropped first, so a refused key leaves the cipher without one rather than with the previous
  // one. DeriveKey's empty failure result is refused by the size check.
  m_hasKey = false;
  if (key.size() != 16) return false;
  // The characters themselves are the 16 key bytes; the hex is not decoded.
  m_hasKey = marlapi_taes_setkey(&m_key->key, reinterpret_cast<const uint8_t*>(key.data())) == 0;
  return m_hasKey;
}

// Returns -1 for lengths the cipher's int parameters cannot hold. An empty payload stays empty,
// with no trailer.
int PayloadCipher::EncryptedLength(bool aes, size_t length) {
  if (length > static_cast<size_t>(INT32_MAX)) return -1;
  if (length == 0) return 0;
  return aes ? marlapi_taes_trailer_length(static_cast<int>(length)) : static_cast<int>(length);
}

// in and out must be different objects, as out is cleared before in is read. Empty input succeeds
// even without a key.
bool PayloadCipher::Encrypt(bool aes, const Bytes& in, Bytes& out) {
  out.clear();
  if (in.empty()) return true;
  if (!aes) {
    out = in;
    return true;
  }
  if (!m_hasKey) return false;
  const int need = EncryptedLength(true, in.size());
  if (need < 0) return false;
  out.resize(static_cast<size_t>(need));
  // Passed in as the room available and read back as the length that out is trimmed to.
  int capacity = need;
  if (marlapi_taes_encrypt_trailer(in.data(), static_cast<int>(in.size()), &m_key->key, out.data(),
                                   &capacity) != 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(capacity));
  return true;
}

bool PayloadCipher::Decrypt(bool aes, const Bytes& in, Bytes& out) {
  out.clear();
  if (in.empty()) return true;
  if (!aes) {
    out = in;
    return true;
  }
  if (!m_hasKey || in.size() > static_cast<size_t>(INT32_MAX)) return false;
  // The ciphertext's length serves as the room for the plaintext, which is then trimmed to the
  // length reported back.
  out.resize(in.size());
  int capacity = static_cast<int>(in.size());
  if (marlapi_taes_decrypt_trailer(in.data(), static_cast<int>(in.size()), &m_key->key, out.data(),
                                   &capacity) != 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(capacity));
  return true;
}

}  // namespace brel
}  // namespace vorna_peer
