/*
 * Frames log payloads as blocks, encrypts them and finds blocks by hour in a file. The constructor
 * agrees the key once and sets is_crypt_, which SetHeaderInfo and CryptAsyncLog then follow. For
 * an open block, LogBuffer has SetHeaderInfo write the header, passes payload through
 * CryptAsyncLog, adds its size with UpdateLogLen and stamps the end hour with UpdateLogHour.
 * CryptSyncLog builds a complete clear block in one call. FindPeriod needs no key, since it reads
 * only headers and end markers.
 */
#include "base/storage/logbuffer/LogCrypt.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/configure/SettingsProvider.h"
#include "base/crypto/Ecc.h"
#include "base/crypto/Tea.h"
#include "base/system/Clock.h"

// The public half of the key pair made for this library's log blocks: 128 hexadecimal digits,
// x then y on secp256k1. A build may choose its own pair by defining VORNA_LOG_PEER_KEY; a host
// may choose one at run time with the setting "LogPeerPublicKey".
#ifndef VORNA_LOG_PEER_KEY
#define VORNA_LOG_PEER_KEY                                           \
  "8e6d8884d0322de20a733fa1c681ca9d1386c07a217c8a791abd6d45b959a1da" \
  "72428dabf74461e27fb019c2becda90ff0c7ab82fa59a245531bcba64fdcac23"
#endif

namespace VBase {

namespace {

constexpr size_t kPeerKeyTextLen = 128;
constexpr size_t kErrorTextSize = 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key text as 64 bytes; false unless it is exactly 128 hexadecimal digits.
bool DecodePeerKey(const char* text, uint8_t key[64]) {
  if (text == nullptr || strnlen(text, 256) != kPeerKeyTextLen) return false;
  for (size_t i = 0; i < 64; ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
    key[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

// Going byte by byte works on any host byte order and alignment; the length field sits at the odd
// offset 5.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreLe32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int CurrentLocalHour() {
  timespec now = ReadWallClock();
  time_t seconds = now.tv_sec;
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_hour;
}

bool IsStartMarker(uint8_t marker) {
  // The range test relies on the four start markers being consecutive values, 0x06 to 0x09.
  return marker >= LogCrypt::kMagicSyncCryptStart && marker <= LogCrypt::kMagicAsyncNoCryptStart;
}

// Prints one failure text into a bounded buffer, as every FindPeriod message is.
void PrintError(char (&buffer)[kErrorTextSize], const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void PrintError(char (&buffer)[kErrorTextSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
}

}  // namespace

// Each early return leaves is_crypt_ false and the key fields zero, so the object still works but
// writes clear blocks.
LogCrypt::LogCrypt(const char* peerPublicKey) : seq_(0), is_crypt_(false), seq_counter_(0) {
  std::memset(tea_key_, 0, sizeof(tea_key_));
  std::memset(client_pubkey_, 0, sizeof(client_pubkey_));
  uint8_t peer[64];
  if (!DecodePeerKey(peerPublicKey, peer)) return;
  EccCurve curve = EccCurveSecp256k1();
  uint8_t privateKey[32];
  uint8_t publicKey[64];
  if (EccMakeKey(publicKey, privateKey, curve) != 1) return;
  uint8_t secret[32];
  if (EccSharedSecret(peer, privateKey, secret, curve) == 1) {
    std::memcpy(tea_key_, secret, sizeof(tea_key_));
    // This public key travels in the header of encrypted blocks, so the holder of the peer's
    // private key can derive the same secret. The flag is set last, once both fields are filled.
    std::memcpy(client_pubkey_, publicKey, sizeof(client_pubkey_));
    is_crypt_ = true;
  }
  // A plain memset on locals about to go out of scope may be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(privateKey, sizeof(privateKey));
  OPENSSL_cleanse(secret, sizeof(secret));
}

LogCrypt::~LogCrypt() { OPENSSL_cleanse(tea_key_, sizeof(tea_key_)); }

VString LogCrypt::DefaultPeerPublicKey() {
  return SettingsProvider::GetInstance()->GetString("LogPeerPublicKey", VORNA_LOG_PEER_KEY);
}

// LogBuffer passes its compression setting as isAsync, so its compressed blocks carry the
// asynchronous markers and a sequence number.
void LogCrypt::SetHeaderInfo(uint8_t* data, bool isAsync) {
  if (isAsync) {
    ++seq_counter_;
    // The counter runs 1 .. 65535 and then starts again at 1.
    if (seq_counter_ == 0) seq_counter_ = 1;
    seq_ = seq_counter_;
  } else {
    seq_ = 0;
  }
  if (isAsync) {
    data[0] = is_crypt_ ? kMagicAsyncCryptStart : kMagicAsyncNoCryptStart;
  } else {
    data[0] = is_crypt_ ? kMagicSyncCryptStart : kMagicSyncNoCryptStart;
  }
  // Low byte first: sequence 258 is stored as 2, then 1. Fix reads it back the same way.
  data[1] = static_cast<uint8_t>(seq_);
  data[2] = static_cast<uint8_t>(seq_ >> 8);
  uint8_t hour = static_cast<uint8_t>(CurrentLocalHour());
  data[3] = hour;
  // The end hour starts equal to the begin hour, so a block has a usable period even before
  // UpdateLogHour runs.
  data[4] = hour;
  StoreLe32(0, data + 5);
  std::memcpy(data + kPublicKeyOffset, client_pubkey_, kPublicKeyLen);
}

void LogCrypt::SetTailerInfo(uint8_t* data) { data[0] = kMagicEnd; }

void LogCrypt::UpdateLogHour(uint8_t* data) { data[4] = static_cast<uint8_t>(CurrentLocalHour()); }

uint32_t LogCrypt::GetLogLen(const uint8_t* data, size_t len) {
  // A bad header and an empty payload both give 0, and LogBuffer::Flush writes nothing in either
  // case.
  if (data == nullptr || len < kHeaderLen || !IsStartMarker(data[0])) return 0;
  return LoadLe32(data + 5);
}

void LogCrypt::UpdateLogLen(uint8_t* data, uint32_t addLen) {
  // The sum is not checked here; LogBuffer limits each write by Room, which keeps the payload
  // within 32 bits.
  StoreLe32(LoadLe32(data + 5) + addLen, data + 5);
}

bool LogCrypt::GetLogHour(const uint8_t* data, size_t len, int& beginHour, int& endHour) {
  // Clear blocks carry their hours as well as encrypted ones do.
  if (data == nullptr || len < kHeaderLen || !IsStartMarker(data[0])) return false;
  beginHour = data[3];
  endHour = data[4];
  return true;
}

bool LogCrypt::CryptSyncLog(const char* log, size_t len, AutoBuffer& out) {
  if (log == nullptr || len > UINT32_MAX) return false;
  size_t total = kHeaderLen + len + kTailLen;
  // Reserving the whole block first means the three writes below cannot be cut, and a failure
  // leaves the contents of out unchanged. A text of 5 bytes needs 73 + 5 + 1 = 79.
  if (len > AutoBuffer::kMaxCapacity || !out.GrowForWrite(total)) return false;
  uint8_t header[kHeaderLen];
  SetHeaderInfo(header, false);
  // The text goes in clear even when a key was agreed, so the header says so: a reader that
  // trusted an encrypted marker would decrypt clear text into garbage.
  header[0] = kMagicSyncNoCryptStart;
  std::memset(header + kPublicKeyOffset, 0, kPublicKeyLen);
  StoreLe32(static_cast<uint32_t>(len), header + 5);
  uint8_t tail = kMagicEnd;
  out.Write(header, kHeaderLen);
  out.Write(log, len);
  out.Write(&tail, kTailLen);
  return true;
}

void LogCrypt::EncryptBlockLE(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  // Both words are loaded before anything is stored, so in and out may be the same address.
  uint32_t v[2] = {LoadLe32(in), LoadLe32(in + 4)};
  uint32_t k[4] = {LoadLe32(key), LoadLe32(key + 4), LoadLe32(key + 8), LoadLe32(key + 12)};
  TeaEncryptWords(v, k, kTeaCycles);
  StoreLe32(v[0], out);
  StoreLe32(v[1], out + 4);
}

bool LogCrypt::CryptAsyncLog(const uint8_t* data, size_t len, AutoBuffer& out, size_t& remainLen) {
  remainLen = 0;
  // GrowForWrite counts from the position, so it must be 0 for the result to start at the front of
  // out.
  out.Seek(0);
  if (!out.GrowForWrite(len, true)) return false;
  uint8_t* dest = static_cast<uint8_t*>(out.Ptr());
  if (len == 0) return true;
  if (!is_crypt_) {
    std::memmove(dest, data, len);
    return true;
  }
  // With len 21, 16 bytes are encrypted as two blocks and 5 stay in clear. LogBuffer passes those
  // 5 again in front of its next bytes. As each 8-byte block is encrypted independently, resuming
  // there gives the same bytes as a single pass.
  remainLen = len % 8;
  size_t whole = len - remainLen;
  for (size_t i = 0; i < whole; i += 8) EncryptBlockLE(data + i, tea_key_, dest + i);
  std::memmove(dest + whole, data + whole, remainLen);
  return true;
}

// The outputs are set only on success, and the length is returned as read; LogBuffer::Fix checks
// it against the memory size. seq_counter_ is not changed, so the next asynchronous header
// continues this object's own count.
bool LogCrypt::Fix(const uint8_t* data, size_t len, bool& isAsync, uint32_t& rawLogLen) {
  if (data == nullptr || len < kHeaderLen || !IsStartMarker(data[0])) return false;
  isAsync = data[0] == kMagicAsyncCryptStart || data[0] == kMagicAsyncNoCryptStart;
  rawLogLen = LoadLe32(data + 5);
  seq_ = static_cast<uint16_t>(data[1] | (data[2] << 8));
  return true;
}

// Walks the file block by block, comparing each block's hours with the end hour of the block
// before it to find where the period starts and stops.
bool LogCrypt::FindPeriod(const char* logPath, int beginHour, int endHour, unsigned long& beginPos,
                          unsigned long& endPos, VString& errMsg) {
  char msg[kErrorTextSize] = {0};
  if (logPath == nullptr || endHour <= beginHour) {
    PrintError(msg, "NULL == _logPath || _endHour <= _beginHour, %d, %d", beginHour, endHour);
    return false;
  }
  FILE* file = std::fopen(logPath, "rb");
  if (file == nullptr) {
    PrintError(msg, "open file fail:%s", std::strerror(errno));
    errMsg += msg;
    return false;
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    PrintError(msg, "fseek(file, 0, SEEK_END):%s", std::strerror(errno));
    errMsg += msg;
    std::fclose(file);
    return false;
  }
  long fileSize = std::ftell(file);
  if (fileSize < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    PrintError(msg, "fseek(file, 0, SEEK_SET) error:%s", std::strerror(errno));
    errMsg += msg;
    std::fclose(file);
    return false;
  }

  beginPos = 0;
  endPos = 0;
  bool found = false;
  // Being below every hour, -1 lets the first block open a period that starts at hour 0.
  int lastEndHour = -1;
  unsigned long lastPos = 0;
  uint8_t header[kHeaderLen];
  while (!std::feof(file) && !std::ferror(file)) {
    long before = std::ftell(file);
    // A file of complete blocks also ends the scan here, with before equal to fileSize. The text
    // reaches errMsg only if no range was found.
    if (before < 0 || before + static_cast<long>(kHeaderLen + kTailLen) > fileSize) {
      PrintError(msg, "ftell(file) + __GetHeaderLen() + sizeof(kMagicEnd)) > file_size error");
      break;
    }
    if (std::fread(header, 1, kHeaderLen, file) != kHeaderLen) {
      PrintError(msg, "fread(buff.Ptr(), 1, __GetHeaderLen(), file) error:%s, before_len:%ld.",
                 std::strerror(errno), before);
      break;
    }
    bool good = IsStartMarker(header[0]);
    uint32_t len = LoadLe32(header + 5);
    if (good) {
      // Unsigned 64-bit arithmetic: a hostile length cannot wrap around the file size.
      uint64_t blockEnd = uint64_t(before) + kHeaderLen + len + kTailLen;
      if (blockEnd > uint64_t(fileSize)) {
        good = false;
      } else {
        if (std::fseek(file, static_cast<long>(len), SEEK_CUR) != 0) {
          PrintError(msg, "fseek(file, len, SEEK_CUR):%s, before_len:%ld, len:%u.",
                     std::strerror(errno), before, len);
          break;
        }
        // Starts as a value other than kMagicEnd, so only a byte really read can match.
        uint8_t end = 0xFF;
        if (std::fread(&end, 1, 1, file) != 1) {
          PrintError(msg, "fread(&end, 1, 1, file) err:%s, before_len:%ld, len:%u.",
                     std::strerror(errno), before, len);
          break;
        }
        good = end == kMagicEnd;
      }
    }
    if (!good) {
      // Not a block here: look for the next one a byte further on.
      if (std::fseek(file, before + 1, SEEK_SET) != 0) {
        PrintError(msg, "fseek(file, before_len+1, SEEK_SET) err:%s, before_len:%ld.",
                   std::strerror(errno), before);
        break;
      }
      continue;
    }
    int blockBegin = 0;
    int blockEnd = 0;
    if (!GetLogHour(header, kHeaderLen, blockBegin, blockEnd)) {
      PrintError(msg,
                 "__GetLogHour(buff.Ptr(), buff.Length(), beginHour, endHour) err, "
                 "before_len:%ld.",
                 before);
      break;
    }
    // A block closed after midnight counts as ending in its begin hour.
    if (blockEnd < blockBegin) blockEnd = blockBegin;
    unsigned long after = static_cast<unsigned long>(before) + kHeaderLen + len + kTailLen;
    if (!found) {
      // Either the block spans beginHour, or it is the first to begin at or after it. For
      // beginHour 10, a block of hours 9 to 10 meets the first test; one of hour 11 following one
      // of hour 9 meets the second.
      if ((blockBegin < beginHour && blockEnd >= beginHour) ||
          (lastEndHour < beginHour && blockBegin >= beginHour)) {
        beginPos = static_cast<unsigned long>(before);
        found = true;
      }
    }
    if (found) {
      // For endHour 12, a block of hours 11 to 12 is included whole. If a block of hour 11 is
      // followed by one of hour 12, the range stops at lastPos, the end of the former. When the
      // opening block itself begins at or after endHour, lastPos is not beyond beginPos and the
      // range stays empty.
      if (blockBegin < endHour && blockEnd >= endHour) endPos = after;
      if (lastEndHour < endHour && blockBegin >= endHour) endPos = lastPos;
    }
    // Updated after the tests above, which need the previous block's values.
    lastEndHour = blockEnd;
    lastPos = after;
  }
  // No block reached endHour after the last one read, so the range runs to the end of the file.
  // With endHour 24 and stored hours up to 23, this is the usual way out.
  if (found && lastEndHour < endHour) endPos = static_cast<unsigned long>(fileSize);
  std::fclose(file);

  if (beginPos < endPos) return true;
  // The scan's message must be appended before PrintError overwrites msg with the positions.
  errMsg += msg;
  PrintError(msg, "begintpos:%lu, endpos:%lu, filesize:%ld.", beginPos, endPos, fileSize);
  errMsg += msg;
  return false;
}

}  // namespace VBase
