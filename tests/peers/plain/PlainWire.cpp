/*
 * Converts between protocol structures and bytes for the test server, and supplies the cipher,
 * compression and key agreement it needs. FramePacket cuts one client packet from a buffer and
 * leaves its payload encrypted. In the other direction the PlainPacketWriter builders fill an
 * extension or a body and end in Packet, which encrypts the payload, packs the head and numbers
 * the packet. Builders report failure as an empty result, while the cipher, compression and
 * framing functions return kWire codes. The functions at the end patch finished packets, so that a
 * length or magic can contradict the content.
 */
#include "peers/plain/PlainWire.h"

#include <lz4.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "marl/cipher/MarlCipher.h"

namespace vorna_peer {
namespace plain {

namespace {

constexpr size_t kMaxHeadBytes = 8192;   // every head and extension packs into this
constexpr size_t kMaxBodyBytes = 16384;  // every command body packs into this
// Places of the two big-endian length fields in the packed head: bytes 13 to 16 and 17 to 20. They
// are read before the codec runs and patched after it, so they must match the layout it writes.
constexpr size_t kHeadLenOffset = 13;
constexpr size_t kBodyLenOffset = 17;

uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

uint32_t LoadBE32(const uint8_t* p) {
  // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit. The bytes 0, 0, 1, 2 give 258.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ---- PlainCipher ----------------------------------------------------------------------------

struct PlainCipher::Schedules {
  marlapi_cipher_state state;
};

PlainCipher::PlainCipher() : m_aes(std::make_unique<Schedules>()) {}
// Defined here, where Schedules is complete, as the unique_ptr needs the full type to delete it.
PlainCipher::~PlainCipher() = default;

// Copies the method and the key bytes and lets Set derive the library state anew, so the two
// ciphers share nothing.
PlainCipher::PlainCipher(const PlainCipher& other) : m_aes(std::make_unique<Schedules>()) {
  Set(other.m_method, other.m_key.data(), other.m_key.size());
}

PlainCipher& PlainCipher::operator=(const PlainCipher& other) {
  // The self check is needed because Set would otherwise assign m_key from its own storage.
  if (this != &other) Set(other.m_method, other.m_key.data(), other.m_key.size());
  return *this;
}

// Replaces method and key together. A null key counts as empty whatever length is given.
void PlainCipher::Set(int method, const uint8_t* key, size_t keyLength) {
  m_method = method;
  m_key.assign(key, key + (key != nullptr ? keyLength : 0));
  m_aes->state.iEncMethod = method;
  // A key outside the accepted range, or one the library refuses, leaves the library state without
  // a session key; m_key still keeps the bytes that were passed in.
  if (m_key.size() >= kMarlAesKeyLength && m_key.size() <= kMarlMaxSessionKey) {
    if (marlapi_set_session_key(&m_aes->state, m_key.data(), static_cast<int>(m_key.size())) != 0) {
      marlapi_clear_session_key(&m_aes->state);
    }
  } else {
    marlapi_clear_session_key(&m_aes->state);
  }
}

int64_t PlainCipher::EncryptedLength(size_t n) const {
  // The library counts in int, and half its range leaves room for what encryption adds.
  if (n > static_cast<size_t>(INT_MAX / 2)) return -1;
  return marlapi_encrypted_length(m_method, static_cast<int>(n));
}

namespace {

// Only a missing key and a bad method are told apart; every other library error becomes
// kWireCipher.
int MapCipherResult(int rc) {
  switch (rc) {
    case 0:
      return kWireOk;
    case -31:
      return kWireNoKey;
    case -29:
      return kWireBadMethod;
    default:
      return kWireCipher;
  }
}

}  // namespace

int PlainCipher::Encrypt(const uint8_t* data, size_t n, Bytes& out) const {
  out.clear();
  // Nothing in gives nothing out, with success and without needing a key; callers that require
  // content must test for emptiness themselves.
  if (n == 0) return kWireOk;
  const int64_t length = EncryptedLength(n);
  if (length < 0) return m_method == kEncryptNone ? kWireBadArgument : kWireBadMethod;
  out.resize(static_cast<size_t>(length));
  // Passed in as the room available and returned as the length written. The result must match the
  // predicted length exactly, or it is discarded.
  int capacity = static_cast<int>(length);
  const int rc = marlapi_encrypt(&m_aes->state, data, static_cast<int>(n), out.data(), &capacity);
  if (rc != 0 || capacity != length) {
    out.clear();
    return rc != 0 ? MapCipherResult(rc) : kWireCipher;
  }
  return kWireOk;
}

int PlainCipher::Decrypt(const uint8_t* data, size_t n, Bytes& out) const {
  out.clear();
  if (n == 0) return kWireOk;
  if (n > static_cast<size_t>(INT_MAX / 2)) return kWireBadArgument;
  // The plain text is expected to be no longer than its input, so n bytes are enough; a reported
  // length outside 0 to n is treated as a cipher error.
  out.resize(n);
  int capacity = static_cast<int>(n);
  const int rc = marlapi_decrypt(&m_aes->state, data, static_cast<int>(n), out.data(), &capacity);
  if (rc != 0 || capacity < 0 || static_cast<size_t>(capacity) > n) {
    out.clear();
    return rc != 0 ? MapCipherResult(rc) : kWireCipher;
  }
  out.resize(static_cast<size_t>(capacity));
  return kWireOk;
}

// ---- Compression ----------------------------------------------------------------------------

int Compress(int method, const uint8_t* data, size_t n, Bytes& out) {
  out.clear();
  // Empty input is a failure, not an empty success. Data relies on this to fall back to the plain
  // body.
  if (n == 0 || n > static_cast<size_t>(INT_MAX / 2)) return kWireCompress;
  if (method == kCompressLz4) {
    const int bound = LZ4_compressBound(static_cast<int>(n));
    if (bound <= 0) return kWireCompress;
    // Sized for the worst case, so that incompressible data, which grows, still fits; it is
    // trimmed to the real length afterwards.
    out.resize(static_cast<size_t>(bound));
    const int written =
        LZ4_compress_default(reinterpret_cast<const char*>(data),
                             reinterpret_cast<char*>(out.data()), static_cast<int>(n), bound);
    if (written <= 0) {
      out.clear();
      return kWireCompress;
    }
    out.resize(static_cast<size_t>(written));
    return kWireOk;
  }
  if (method == kCompressZlib) {
    uLongf length = compressBound(static_cast<uLong>(n));
    out.resize(length);
    if (compress2(out.data(), &length, data, static_cast<uLong>(n), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
      out.clear();
      return kWireCompress;
    }
    out.resize(length);
    return kWireOk;
  }
  return kWireCompress;
}

int Decompress(int method, const uint8_t* data, size_t n, size_t maxOut, Bytes& out) {
  out.clear();
  if (n == 0 || maxOut == 0 || n > static_cast<size_t>(INT_MAX / 2) ||
      maxOut > static_cast<size_t>(INT_MAX / 2)) {
    return kWireCompress;
  }
  // Neither format stores the inflated size, but each bounds it by the compressed size (an LZ4
  // block byte stands for at most 255 output bytes, a deflate byte for at most 1032), so the
  // output is sized from the block instead of zero-filling maxOut bytes for every message.
  const size_t ratio = method == kCompressLz4 ? 255 : 1032;
  // Ten LZ4 bytes get 10 * 255 + 64 = 2614 bytes, or maxOut if that is less. Content that inflates
  // beyond maxOut therefore makes the library call fail instead of being cut off.
  out.resize(std::min(maxOut, n * ratio + 64));
  if (method == kCompressLz4) {
    const int written = LZ4_decompress_safe(reinterpret_cast<const char*>(data),
                                            reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(n), static_cast<int>(out.size()));
    // Zero is refused along with the negative error codes, so an LZ4 block that holds nothing
    // counts as a failure.
    if (written <= 0) {
      out.clear();
      return kWireCompress;
    }
    out.resize(static_cast<size_t>(written));
    return kWireOk;
  }
  if (method == kCompressZlib) {
    // In: the room in the buffer; out: the inflated size.
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, data, static_cast<uLong>(n)) != Z_OK) {
      out.clear();
      return kWireCompress;
    }
    out.resize(length);
    return kWireOk;
  }
  out.clear();
  return kWireCompress;
}

// ---- Key agreement --------------------------------------------------------------------------

Bytes Md5(const uint8_t* data, size_t n) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // An empty result signals failure; Respond notices it by checking for 16 bytes.
  if (EVP_Digest(data, n, digest.data(), &length, EVP_md5(), nullptr) != 1) return {};
  digest.resize(length);
  return digest;
}

PlainDhResponder::PlainDhResponder() = default;
PlainDhResponder::~PlainDhResponder() { BN_free(m_p); }

// Drops the previous prime first, so after a failed call there is none and Respond refuses to
// work. Whether the number really is prime is not tested here; that is up to the caller.
bool PlainDhResponder::SetPrime(const std::string& hex) {
  BN_free(m_p);
  m_p = nullptr;
  BIGNUM* p = nullptr;
  // BN_hex2bn returns how many characters it used, so a count short of the string means stray
  // characters: "17zz" yields 2, not 4. A leading minus is accepted by it, hence the sign test
  // below.
  if (hex.empty() || BN_hex2bn(&p, hex.c_str()) != static_cast<int>(hex.size())) {
    BN_free(p);
    return false;
  }
  const int bytes = BN_num_bytes(p);
  // A prime below 5 leaves no private value between 2 and p - 2.
  if (BN_is_negative(p) || bytes < 1 || bytes > 64 || BN_cmp(p, BN_value_one()) <= 0 ||
      BN_num_bits(p) < 3) {
    BN_free(p);
    return false;
  }
  m_p = p;
  return true;
}

// Plays the server side of a Diffie-Hellman exchange with generator 2: picks y, returns B = 2^y
// mod p and derives the key from s = A^y mod p. With p = 23, A = 8 and y = 5, B is 9 and s is 16.
bool PlainDhResponder::Respond(const uint8_t* a, size_t aLength, Bytes& publicB,
                               Bytes& sessionKey) {
  publicB.clear();
  sessionKey.clear();
  if (m_p == nullptr || a == nullptr || aLength == 0 || aLength > 64) return false;
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* A = BN_bin2bn(a, static_cast<int>(aLength), nullptr);
  BIGNUM* pMinus1 = BN_dup(m_p);
  BIGNUM* range = BN_dup(m_p);
  BIGNUM* y = BN_new();
  BIGNUM* g = BN_new();
  BIGNUM* B = BN_new();
  BIGNUM* s = BN_new();
  // The chain stops at the first failed allocation, and ok then keeps the later steps from
  // touching a null number.
  bool ok = ctx && A && pMinus1 && range && y && g && B && s && BN_sub_word(pMinus1, 1) &&
            BN_sub_word(range, 3) && BN_set_word(g, 2);
  // The client's value must lie strictly between 1 and p - 1.
  ok = ok && BN_cmp(A, BN_value_one()) > 0 && BN_cmp(A, pMinus1) < 0;
  bool found = false;
  for (int attempt = 0; ok && !found && attempt < 64; ++attempt) {
    // y in [2, p - 2]; B must itself pass the client's range check.
    ok = BN_priv_rand_range(y, range) && BN_add_word(y, 2) && BN_mod_exp(B, g, y, m_p, ctx);
    found = ok && BN_cmp(B, BN_value_one()) > 0 && BN_cmp(B, pMinus1) < 0;
  }
  ok = ok && found && BN_mod_exp(s, A, y, m_p, ctx);
  if (ok) {
    publicB.resize(static_cast<size_t>(BN_num_bytes(B)));
    BN_bn2bin(B, publicB.data());
    // The secret is hashed without leading zero bytes, so s = 16 is the single byte 0x10. The
    // client has to hash the same short form, or the keys differ.
    Bytes secret(static_cast<size_t>(BN_num_bytes(s)));
    BN_bn2bin(s, secret.data());
    sessionKey = Md5(secret.data(), secret.size());
    ok = !secret.empty() && sessionKey.size() == 16;
  }
  BN_free(A);
  BN_free(pMinus1);
  BN_free(range);
  // Freeing null is allowed, so one exit serves every outcome. The private value and the shared
  // secret are also wiped.
  BN_clear_free(y);
  BN_free(g);
  BN_free(B);
  BN_clear_free(s);
  BN_CTX_free(ctx);
  if (!ok) {
    publicB.clear();
    sessionKey.clear();
  }
  return ok;
}

// ---- Framing --------------------------------------------------------------------------------

int FramePacket(const uint8_t* data, size_t n, size_t maxPacket, ClientPacket& out, size_t& used) {
  used = 0;
  if (n < MARL_BASE_SIZE) return kWireNeedMore;
  if (LoadBE16(data) != MARL_MAGIC) return kWireBadMagic;
  const uint32_t headLen = LoadBE32(data + kHeadLenOffset);
  const uint32_t bodyLen = LoadBE32(data + kBodyLenOffset);
  if (headLen < MARL_BASE_SIZE) return kWireCodec;
  // Added in 64 bits so that large lengths cannot wrap: 60 + 4294967246 stays 4294967306 and is
  // too long, where 32 bits would make it 10.
  const uint64_t total = static_cast<uint64_t>(headLen) + bodyLen;
  // Tested before asking for more data, so an oversized packet is refused on its head alone rather
  // than waited for.
  if (total > maxPacket) return kWireTooLong;
  if (n < total) return kWireNeedMore;
  size_t headUsed = 0;
  out.pkg.init();
  // The codec must use up exactly the announced head; leftover bytes would mean that the two sides
  // disagree on where the payload starts.
  if (out.pkg.unpackFromBuffer(data, headLen, &headUsed) != BREL_SUCCESS || headUsed != headLen) {
    return kWireCodec;
  }
  out.payload.assign(data + headLen, data + total);
  out.size = static_cast<size_t>(total);
  used = out.size;
  return kWireOk;
}

// ---- PlainPacketWriter ----------------------------------------------------------------------

PlainPacketWriter::PlainPacketWriter(uint16_t headVersion, uint16_t bodyVersion)
    : m_headVersion(headVersion), m_bodyVersion(bodyVersion) {}

// The common end of the builders. The caller sets the command and the extension; this fills the
// remaining base fields, so values put there earlier are overwritten.
Bytes PlainPacketWriter::Packet(MarlPkg& pkg, const uint8_t* payload, size_t n) {
  Bytes body;
  // Without payload, without a cipher or with method none the packet goes out unencrypted and is
  // flagged so.
  const bool encrypt = n > 0 && m_cipher != nullptr && m_cipher->Method() != kEncryptNone;
  if (encrypt) {
    if (m_cipher->Encrypt(payload, n, body) != kWireOk) return {};
  } else if (n > 0) {
    body.assign(payload, payload + n);
  }
  if (body.size() > UINT32_MAX) return {};
  pkg.stBase.wMagic = MARL_MAGIC;
  pkg.stBase.wBodyVersion = m_bodyVersion;
  pkg.stBase.bEncrypted = encrypt ? 1 : 0;
  pkg.stBase.dwSequence = m_sequence;
  // The length after encryption, which is what the receiver has to skip.
  pkg.stBase.dwBodyLen = static_cast<uint32_t>(body.size());
  // The buffer is kept between packets and grows only once.
  if (m_head.size() < kMaxHeadBytes) m_head.resize(kMaxHeadBytes);
  size_t used = 0;
  if (pkg.packToBuffer(m_head.data(), m_head.size(), &used, m_headVersion) != BREL_SUCCESS) {
    return {};
  }
  Bytes packet;
  packet.reserve(used + body.size());
  packet.assign(m_head.begin(), m_head.begin() + static_cast<std::ptrdiff_t>(used));
  packet.insert(packet.end(), body.begin(), body.end());
  // Counted only after success, so a failed build leaves no gap in the sequence.
  ++m_sequence;
  return packet;
}

// For commands whose content is all in the body. The head gets a freshly initialised extension, so
// a command that fills one cannot use this.
Bytes PlainPacketWriter::BodyPacket(uint16_t command, MarlBody& body) {
  Bytes packed(kMaxBodyBytes);
  size_t used = 0;
  if (body.packToBuffer(command, packed.data(), packed.size(), &used, m_bodyVersion) !=
      BREL_SUCCESS) {
    return {};
  }
  auto pkg = std::make_unique<MarlPkg>();
  pkg->init();
  pkg->stBase.wCommand = command;
  return Packet(*pkg, packed.data(), used);
}

Bytes PlainPacketWriter::Ack(const AckSpec& spec) {
  auto pkg = std::make_unique<MarlPkg>();
  pkg->init();
  pkg->stBase.wCommand = MARL_CMD_ACK;
  MarlAck& ack = pkg->stExtend.stAck;
  ack.bKeyMethod = spec.keyMethod;
  if (spec.keyMethod == 2) {
    // A key that does not fit is refused, not cut: a shortened key would no longer match the one
    // the session encrypts with.
    if (spec.key.size() > sizeof(ack.stKeyInfo.stKey.szValue)) return {};
    ack.stKeyInfo.stKey.bLength = static_cast<uint8_t>(spec.key.size());
    if (!spec.key.empty())
      std::memcpy(ack.stKeyInfo.stKey.szValue, spec.key.data(), spec.key.size());
  } else if (spec.keyMethod == 3) {
    if (spec.dhPublic.size() > sizeof(ack.stKeyInfo.stRspByRawDH.szDH_B)) return {};
    ack.stKeyInfo.stRspByRawDH.wB_size = static_cast<uint16_t>(spec.dhPublic.size());
    if (!spec.dhPublic.empty()) {
      std::memcpy(ack.stKeyInfo.stRspByRawDH.szDH_B, spec.dhPublic.data(), spec.dhPublic.size());
    }
  }
  ack.bCompressMethod = spec.compressMethod;
  ack.dwCompressLimit = spec.compressLimit;
  if (!spec.withBody) return Packet(*pkg, nullptr, 0);
  // Packed here and not through BodyPacket, which would start a new head and lose the key and
  // compression fields set above.
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  Bytes packed(kMaxBodyBytes);
  size_t used = 0;
  if (body->packToBuffer(MARL_CMD_ACK, packed.data(), packed.size(), &used, m_bodyVersion) !=
      BREL_SUCCESS) {
    return {};
  }
  return Packet(*pkg, packed.data(), used);
}

Bytes PlainPacketWriter::AuthRsp(const MarlAuthRsp& rsp) {
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  body->stAuthRsp = rsp;
  return BodyPacket(MARL_CMD_AUTH_RSP, *body);
}

Bytes PlainPacketWriter::Wait(uint32_t position, uint32_t total, uint32_t roughTime) {
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  body->stWait.dwPosition = position;
  body->stWait.dwTotal = total;
  body->stWait.dwRoughTime = roughTime;
  return BodyPacket(MARL_CMD_WAIT, *body);
}

Bytes PlainPacketWriter::Bingo(const MarlRelayInfo& relay, uint8_t compressMethod,
                               uint32_t compressLimit, uint32_t transMask) {
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  body->stBingo.stRelayInfo = relay;
  body->stBingo.bCompressMethod = compressMethod;
  body->stBingo.dwCompressLimit = compressLimit;
  body->stBingo.dwTransMask = transMask;
  return BodyPacket(MARL_CMD_BINGO, *body);
}

// Joins the messages into one body. Splitters hold the lengths of all but the last message, whose
// length is the rest: 5, 7 and 9 bytes give splitters 5 and 7, a count of 2 and a body of 21. No
// sequence prefix is added, unlike in what clients send.
Bytes PlainPacketWriter::Data(const DataSpec& spec) {
  if (spec.messages.empty() || spec.messages.size() > 255) return {};
  auto pkg = std::make_unique<MarlPkg>();
  pkg->init();
  pkg->stBase.wCommand = MARL_CMD_DATA;
  MarlData& data = pkg->stExtend.stData;
  Bytes joined;
  for (size_t i = 0; i < spec.messages.size(); ++i) {
    const Bytes& message = spec.messages[i];
    if (i + 1 < spec.messages.size()) {
      // Only a message that needs a splitter is bound to 16 bits; the last may be longer.
      if (message.size() > UINT16_MAX) return {};
      data.msgSplitter[i] = static_cast<uint16_t>(message.size());
    }
    joined.insert(joined.end(), message.begin(), message.end());
  }
  data.bMsgSplitterCount = static_cast<uint8_t>(spec.messages.size() - 1);
  // Explicit splitters replace the computed ones without being checked against the body, which is
  // how a test gets lengths that do not fit.
  if (!spec.splitters.empty()) {
    if (spec.splitters.size() > 254) return {};
    data.bMsgSplitterCount = static_cast<uint8_t>(spec.splitters.size());
    std::memcpy(data.msgSplitter, spec.splitters.data(), spec.splitters.size() * sizeof(uint16_t));
  }
  data.bAllowLost = spec.allowLost;
  data.bRouteFlag = spec.routeFlag;
  data.stRouteInfo = spec.route;
  Bytes payload;
  if (spec.compress != kCompressNone) {
    const int rc = Compress(spec.compress, joined.data(), joined.size(), payload);
    // With compressIfSmaller both a failed and a longer result fall back to the plain body; equal
    // length still counts as compressed. Splitters refer to the body before compression either
    // way.
    if (spec.compressIfSmaller && (rc != kWireOk || payload.size() > joined.size())) {
      payload = std::move(joined);
    } else if (rc != kWireOk) {
      return {};
    } else {
      data.bCompressFlag = 1;
    }
  } else {
    payload = std::move(joined);
  }
  // Encryption happens in Packet, after compression, so the receiver must decrypt first and
  // inflate second.
  return Packet(*pkg, payload.data(), payload.size());
}

Bytes PlainPacketWriter::TransData(uint32_t transType, uint32_t seq, const Bytes& data) {
  auto pkg = std::make_unique<MarlPkg>();
  pkg->init();
  pkg->stBase.wCommand = MARL_CMD_TRANS_DATA;
  pkg->stExtend.stTransData.dwTransType = transType;
  pkg->stExtend.stTransData.dwSeq = seq;
  return Packet(*pkg, data.data(), data.size());
}

Bytes PlainPacketWriter::Heartbeat(const MarlHeartBeat& beat) {
  auto pkg = std::make_unique<MarlPkg>();
  pkg->init();
  pkg->stBase.wCommand = MARL_CMD_HEARTBEAT;
  pkg->stExtend.stHeartBeat = beat;
  // The beat travels in the extension, and with no payload there is nothing to encrypt, even when
  // a cipher is set.
  return Packet(*pkg, nullptr, 0);
}

Bytes PlainPacketWriter::TokenRefresh(uint16_t authType, const Bytes& token, uint32_t expireIn) {
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  MarlAuthRefreshNotify& notify = body->stAuthRefreshNotify;
  // A token that is too long fails the build rather than being shortened.
  if (token.size() > sizeof(notify.szAtk)) return {};
  notify.wAuthType = authType;
  notify.wAtkLen = static_cast<uint16_t>(token.size());
  if (!token.empty()) std::memcpy(notify.szAtk, token.data(), token.size());
  notify.dwAtkExpireIn = expireIn;
  return BodyPacket(MARL_CMD_AUTH_REFRESH_NOTIFY, *body);
}

Bytes PlainPacketWriter::RouteChange(uint64_t serverId) {
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  body->stRouteChange.ullServerID = serverId;
  return BodyPacket(MARL_CMD_ROUTE_CHANGE, *body);
}

Bytes PlainPacketWriter::StopNotice(const StopSpec& spec) {
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  MarlSStop& stop = body->stSStop;
  // The terminating zero is copied as well, so the id must be at least one byte shorter than the
  // field: a 16-byte field would take 15 characters.
  if (spec.serverId.size() >= sizeof(stop.szNorbinId)) return {};
  stop.dwCode = spec.reason;
  stop.dwExErrCode = spec.exCode;
  stop.dwNorbinIp = spec.ipv4;
  stop.wNorbinPort = spec.port;
  std::memcpy(stop.szNorbinId, spec.serverId.c_str(), spec.serverId.size() + 1);
  return BodyPacket(MARL_CMD_SSTOP, *body);
}

// ---- Faulty packets -------------------------------------------------------------------------

Bytes WithMagic(const Bytes& packet, uint16_t magic) {
  Bytes copy = packet;
  if (copy.size() >= 2) {
    copy[0] = static_cast<uint8_t>(magic >> 8);
    copy[1] = static_cast<uint8_t>(magic);
  }
  return copy;
}

// Overwrites only the announced length; the body stays as it is, so the head no longer tells the
// truth about it.
Bytes WithBodyLength(const Bytes& packet, uint32_t bodyLength) {
  Bytes copy = packet;
  if (copy.size() >= MARL_BASE_SIZE) StoreBE32(copy.data() + kBodyLenOffset, bodyLength);
  return copy;
}

uint32_t HeadLength(const Bytes& packet) {
  // A packet too short to hold the base head yields 0, so callers need not check the size first.
  return packet.size() >= MARL_BASE_SIZE ? LoadBE32(packet.data() + kHeadLenOffset) : 0;
}

}  // namespace plain
}  // namespace vorna_peer
