#include "base/storage/ini/EncryptedIniFileImpl.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/crypto/Digest.h"
#include "base/crypto/Ecc.h"
#include "base/crypto/Encoding.h"
#include "base/crypto/Tea.h"
#include "base/security/SecurityStore.h"
#include "base/storage/ini/ReplacingFileWriter.h"
#include "base/storage/log/Log.h"

// The public half of the key pair made for this library's settings files: 128 hexadecimal
// digits, x then y on secp256k1. Whoever holds the private half can recompute every file key
// from the public key in the file's head. A build may choose its own pair by defining
// VORNA_SETTINGS_PEER_KEY.
#ifndef VORNA_SETTINGS_PEER_KEY
#define VORNA_SETTINGS_PEER_KEY                                      \
  "89b127e2ca1660b4526009c848bdcfa9a9d4d2014ce3370d15c7e34bb17ed902" \
  "0beddc010f7005eb20cb57869b13c576fc2ae8d2ffe9184452edc03142028791"
#endif

namespace VBase {

namespace {

constexpr const char* kLoadFunction = "VBase::EncryptedIniFileImpl::Load";

#define LOAD_LOG(level, ...) WriteLog((level), __FILE__, __LINE__, kLoadFunction, __VA_ARGS__)

void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

int32_t GetI32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The peer key text as 64 bytes; false unless it is exactly 128 hexadecimal digits.
bool DecodePeerKey(const char* text, uint8_t key[64]) {
  if (text == nullptr || strnlen(text, 256) != 128) return false;
  for (int i = 0; i < 64; ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

// A fresh key pair, its public half into publicKey and the first 16 bytes of the secret it
// shares with the peer into fileKey. False when any step fails; nothing secret is kept.
bool MakeFileKey(uint8_t publicKey[64], uint8_t fileKey[16]) {
  uint8_t peer[64];
  if (!DecodePeerKey(EncryptedIniFileImpl::PeerPublicKey(), peer)) return false;
  EccCurve curve = EccCurveSecp256k1();
  uint8_t privateKey[32];
  uint8_t secret[32];
  bool ok = EccMakeKey(publicKey, privateKey, curve) == 1 &&
            EccSharedSecret(peer, privateKey, secret, curve) == 1;
  if (ok) std::memcpy(fileKey, secret, 16);
  OPENSSL_cleanse(privateKey, sizeof(privateKey));
  OPENSSL_cleanse(secret, sizeof(secret));
  return ok;
}

// The key kept under name, when it decodes to a full key.
bool FetchKey(const std::string& name, uint8_t key[16]) {
  SecurityStore* store = SecurityStore::GetInstance();
  if (store == nullptr) return false;
  VString text = store->Get(name.c_str(), "");
  std::string bytes = Base64Decode(std::string(text.c_str()));
  bool ok = bytes.size() >= 16;
  if (ok) std::memcpy(key, bytes.data(), 16);
  OPENSSL_cleanse(&bytes[0], bytes.size());
  return ok;
}

bool Decrypt(const std::vector<uint8_t>& body, const uint8_t key[16], std::vector<uint8_t>* text) {
  text->assign(body.size(), 0);
  int32_t length = static_cast<int32_t>(body.size());
  if (!TeaChainDecrypt2(body.data(), static_cast<int32_t>(body.size()), key, text->data(),
                        &length)) {
    return false;
  }
  text->resize(static_cast<size_t>(length));
  return true;
}

}  // namespace

IniFile* IniFile::CreateEncrypted(const char* path) {
  return new (std::nothrow) EncryptedIniFileImpl(path);
}

EncryptedIniFileImpl::EncryptedIniFileImpl(const char* path) : CIniFileImpl(path, NoTextLoad()) {}

EncryptedIniFileImpl::~EncryptedIniFileImpl() { Save(); }

const char* EncryptedIniFileImpl::PeerPublicKey() { return VORNA_SETTINGS_PEER_KEY; }

std::string EncryptedIniFileImpl::KeyName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string EncryptedIniFileImpl::PendingKeyName(const std::string& path) {
  return KeyName(path) + ".next";
}

bool EncryptedIniFileImpl::Save() {
  CScopedLock hold(Lock());
  std::string text;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += m_lines[i];
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  int32_t bodyCapacity = TeaChainLength(static_cast<int32_t>(text.size()));
  if (bodyCapacity <= 0) return false;

  uint8_t publicKey[kPublicKeySize] = {0};
  uint8_t fileKey[kFileKeySize] = {0};
  if (!MakeFileKey(publicKey, fileKey)) {
    // Writing under a key nobody can recompute would lose the settings: keep the old file.
    WriteLog(kLogError, __FILE__, __LINE__, "VBase::EncryptedIniFileImpl::Save",
             "config file key agreement failed, %s not written", Path().c_str());
    return false;
  }

  std::vector<uint8_t> file(static_cast<size_t>(kHeadSize) + static_cast<size_t>(bodyCapacity), 0);
  int32_t bodyLength = 0;
  TeaChainEncrypt2(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                   fileKey, file.data() + kHeadSize, &bodyLength);
  OPENSSL_cleanse(&text[0], text.size());
  file.resize(static_cast<size_t>(kHeadSize) + static_cast<size_t>(bodyLength));

  uint8_t* head = file.data();
  PutU16(head + 0, kMagic);
  PutU16(head + 2, kVersion);
  PutU32(head + 4, static_cast<uint32_t>(kHeadSize));
  PutU32(head + 8, static_cast<uint32_t>(bodyLength));
  PutU16(head + 12, kEncryptionTea);
  PutU16(head + 14, kPublicKeySize);
  std::memcpy(head + 16, publicKey, kPublicKeySize);
  PutU16(head + 80, kDigestSize);
  Md5Digest(head + 82, file.data() + kHeadSize, bodyLength);

  std::string keyText = Base64Encode(fileKey, kFileKeySize);
  OPENSSL_cleanse(fileKey, sizeof(fileKey));

  // Order: the new file is complete on disk beside the old one; its key goes to the pending
  // entry; the file replaces the old one; only then does the key entry change. A save cut
  // short at any point leaves a file whose key is in one of the two entries.
  SecurityStore* store = SecurityStore::GetInstance();
  CReplacingFileWriter writer(Path().c_str(), OwnerOnly());
  bool ok = store != nullptr && writer.WriteTemporary(file.data(), file.size()) &&
            store->Set(PendingKeyName(Path()).c_str(), keyText.c_str()) && writer.Commit() &&
            store->Set(KeyName(Path()).c_str(), keyText.c_str());
  OPENSSL_cleanse(&keyText[0], keyText.size());
  return ok;
}

bool EncryptedIniFileImpl::Load() {
  CScopedLock hold(Lock());
  FILE* handle = std::fopen(Path().c_str(), "rb");
  if (handle == nullptr) {
    LOAD_LOG(kLogInfo, "config file %s is not exist", Path().c_str());
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(handle, &std::fclose);

  uint8_t head[kHeadSize];
  if (std::fread(head, 1, kBaseHeadSize, handle) != static_cast<size_t>(kBaseHeadSize)) {
    LOAD_LOG(kLogError, "config file read headbase failed");
    return false;
  }
  uint16_t magic = GetU16(head + 0);
  if (magic != kMagic) {
    LOAD_LOG(kLogError, "config file magic not match file magic is %d, program magic is %d", magic,
             kMagic);
    return false;
  }
  uint16_t version = GetU16(head + 2);
  if (version != kVersion) {
    LOAD_LOG(kLogError, "config file version not match, file version is %d, program version is %d",
             version, kVersion);
    return false;
  }
  int64_t headLength = GetI32(head + 4);
  if (headLength - kBaseHeadSize != kHeadExtensionSize ||
      std::fread(head + kBaseHeadSize, 1, kHeadExtensionSize, handle) !=
          static_cast<size_t>(kHeadExtensionSize)) {
    LOAD_LOG(kLogError, "config file read headext failed");
    return false;
  }
  uint16_t encryption = GetU16(head + 12);
  if (encryption != kEncryptionTea) {
    LOAD_LOG(kLogError, "config file Encytion is not TEA, encyption is %d", encryption);
    return false;
  }
  uint16_t publicKeyLength = GetU16(head + 14);
  if (publicKeyLength != kPublicKeySize) {
    LOAD_LOG(kLogError, "config file PubKeyLen is not %d, PubKeyLen is %d", kPublicKeySize,
             publicKeyLength);
    return false;
  }
  uint16_t digestLength = GetU16(head + 80);
  if (digestLength != kDigestSize) {
    LOAD_LOG(kLogError, "config file Md5Len is not %d, Md5Len is %d", kDigestSize, digestLength);
    return false;
  }

  // The body length is checked against the bytes the file really has before anything is
  // allocated for it.
  int32_t bodyLength = GetI32(head + 8);
  long here = std::ftell(handle);
  bool sized = here >= 0 && std::fseek(handle, 0, SEEK_END) == 0;
  long end = sized ? std::ftell(handle) : -1;
  sized = sized && end >= here && std::fseek(handle, here, SEEK_SET) == 0;
  if (bodyLength < 0 || !sized || bodyLength > end - here) {
    LOAD_LOG(kLogError, "config file read body failed!");
    return false;
  }
  std::vector<uint8_t> body(static_cast<size_t>(bodyLength));
  if (std::fread(body.data(), 1, body.size(), handle) != body.size()) {
    LOAD_LOG(kLogError, "config file read body failed!");
    return false;
  }
  closer.reset();

  uint8_t digest[kDigestSize];
  Md5Digest(digest, body.data(), bodyLength);
  if (std::memcmp(digest, head + 82, kDigestSize) != 0) {
    LOAD_LOG(kLogError, "config file md5 check failed!");
    return false;
  }

  // The key entry first; the pending entry holds the key of a save that was cut short after
  // its file was in place.
  std::vector<uint8_t> text;
  uint8_t key[kFileKeySize];
  bool decrypted = false;
  for (const std::string& name : {KeyName(Path()), PendingKeyName(Path())}) {
    if (FetchKey(name, key) && Decrypt(body, key, &text)) {
      decrypted = true;
      break;
    }
  }
  OPENSSL_cleanse(key, sizeof(key));
  if (!decrypted) {
    LOAD_LOG(kLogError, "config file zu_symmetry_decrypt2 failed!");
    return false;
  }

  m_lines.clear();
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i > start) {
        m_lines.emplace_back(reinterpret_cast<const char*>(text.data()) + start, i - start);
      }
      start = i + 1;
    }
  }
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  return true;
}

}  // namespace VBase
