#pragma once

#include <cstddef>
#include <cstdint>

#include "base/container/VString.h"
#include "base/storage/logbuffer/AutoBuffer.h"

namespace VBase {

// Header, sequence and payload encryption of a log block. All numbers are little-endian:
//
//   offset  size  content
//   0       1     start marker: 0x06 encrypted, 0x08 clear (asynchronous flag false);
//                 0x07 encrypted, 0x09 clear (asynchronous flag true)
//   1       2     sequence: 0 when the asynchronous flag is false, else the advanced counter
//   3       1     begin hour (local, 0..23) when the header was made
//   4       1     end hour (local) when the block was closed
//   5       4     payload length in bytes
//   9       64    the writer's own public key on secp256k1 (x then y), zeros when clear
//   73      n     payload
//   73 + n  1     end marker 0x00
//
// The TEA key is the first 16 bytes of the ECDH secret of a fresh key pair and the peer's
// public key, so only the holder of the peer's private key can read encrypted payloads.
class LogCrypt {
 public:
  static constexpr size_t kHeaderLen = 73;
  static constexpr size_t kTailLen = 1;
  static constexpr size_t kPublicKeyLen = 64;
  static constexpr size_t kPublicKeyOffset = 9;
  static constexpr uint8_t kMagicSyncCryptStart = 0x06;
  static constexpr uint8_t kMagicAsyncCryptStart = 0x07;
  static constexpr uint8_t kMagicSyncNoCryptStart = 0x08;
  static constexpr uint8_t kMagicAsyncNoCryptStart = 0x09;
  static constexpr uint8_t kMagicEnd = 0x00;

  // peerPublicKey: 128 hexadecimal digits (either case); any other text, or a failed key
  // agreement, leaves encryption off.
  explicit LogCrypt(const char* peerPublicKey);
  virtual ~LogCrypt();
  LogCrypt(const LogCrypt&) = delete;
  LogCrypt& operator=(const LogCrypt&) = delete;

  // The peer key of the log blocks: the settings provider's "LogPeerPublicKey", by default the
  // public half of the key pair made for this library.
  static VString DefaultPeerPublicKey();

  static size_t GetHeaderLen() { return kHeaderLen; }
  static size_t GetTailerLen() { return kTailLen; }

  bool IsCrypt() const { return is_crypt_; }
  uint16_t GetSeq() const { return seq_; }

  // Writes a header into data (kHeaderLen bytes); advances the sequence when isAsync.
  void SetHeaderInfo(uint8_t* data, bool isAsync);
  // Writes the end marker into data.
  void SetTailerInfo(uint8_t* data);
  // Writes the current local hour as the end hour of the header in data.
  static void UpdateLogHour(uint8_t* data);
  // The payload length of a header; 0 when len < kHeaderLen or the start marker is unknown.
  static uint32_t GetLogLen(const uint8_t* data, size_t len);
  // Adds addLen to the payload length of the header in data.
  static void UpdateLogLen(uint8_t* data, uint32_t addLen);
  // Begin and end hour of a header with any of the four start markers.
  static bool GetLogHour(const uint8_t* data, size_t len, int& beginHour, int& endHour);
  // A whole block (header with the asynchronous flag false and the clear marker 0x08, text in
  // clear, end marker) into out; false when out cannot hold it or len does not fit the length
  // field.
  bool CryptSyncLog(const char* log, size_t len, AutoBuffer& out);
  // The payload bytes into out (grown to len bytes from its start): whole 8-byte blocks
  // encrypted when encrypting, the last len % 8 bytes in clear; remainLen is that count (0
  // without encryption). False when out cannot grow to len bytes.
  bool CryptAsyncLog(const uint8_t* data, size_t len, AutoBuffer& out, size_t& remainLen);
  // Whether data starts with a header; then its flag and payload length, and the block's
  // sequence becomes this object's.
  bool Fix(const uint8_t* data, size_t len, bool& isAsync, uint32_t& rawLogLen);

  // Finds the byte range of the blocks of the local hours [beginHour, endHour) in a file of
  // blocks. False, with the reasons in errMsg, unless beginPos < endPos.
  static bool FindPeriod(const char* logPath, int beginHour, int endHour, unsigned long& beginPos,
                         unsigned long& endPos, VString& errMsg);

  // The TEA block function on little-endian words (key words little-endian too).
  static void EncryptBlockLE(const uint8_t* in, const uint8_t* key, uint8_t* out);

 private:
  uint16_t seq_;
  uint8_t tea_key_[16];
  uint8_t client_pubkey_[kPublicKeyLen];
  bool is_crypt_;
  uint16_t seq_counter_;
};

}  // namespace VBase
