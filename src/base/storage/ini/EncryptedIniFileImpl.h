#pragma once

#include <cstdint>
#include <string>

#include "base/storage/ini/CIniFileImpl.h"

namespace VBase {

// The ini file stored encrypted. Only the on-disk form differs from the text file; every
// lookup and change works on the same in-memory list of lines.
//
// File layout, multi-byte integers little-endian:
//   offset  size  field
//        0     2  magic 0x08E4
//        2     2  version 2
//        4     4  head length 98 (12 base bytes + 86 extension bytes)
//        8     4  body length
//       12     2  encryption 1 (TEA, double-chained padded mode)
//       14     2  public-key length 64
//       16    64  the writer's fresh secp256k1 public key (x then y, big-endian)
//       80     2  digest length 16
//       82    16  MD5 of the body (the ciphertext)
//       98     n  TeaChainEncrypt2 of the lines joined by line feeds
// The body key is the first 16 bytes of the ECDH secret of the fresh key pair and the peer
// public key; the program keeps it (Base64) in the security store under the file's name.
class EncryptedIniFileImpl : public CIniFileImpl {
 public:
  static constexpr uint16_t kMagic = 0x08E4;
  static constexpr uint16_t kVersion = 2;
  static constexpr int32_t kBaseHeadSize = 12;
  static constexpr int32_t kHeadExtensionSize = 86;
  static constexpr int32_t kHeadSize = kBaseHeadSize + kHeadExtensionSize;
  static constexpr uint16_t kEncryptionTea = 1;
  static constexpr uint16_t kPublicKeySize = 64;
  static constexpr uint16_t kDigestSize = 16;
  static constexpr int kFileKeySize = 16;

  // The list starts empty; the owner calls Load.
  explicit EncryptedIniFileImpl(const char* path);
  // Saves once more in this format.
  ~EncryptedIniFileImpl() override;

  bool Load() override;
  // A fresh key agreement, then the file replaced and its key entry set. False, with the old
  // file and key left as they were, when the key agreement fails or the file cannot be
  // written.
  bool Save() override;

  // The name under which the security store keeps the file key of path: its part after the
  // last "/", or the whole path.
  static std::string KeyName(const std::string& path);
  // The entry that holds the key of a file written but not yet confirmed in the key entry, so
  // that a save interrupted between the two still leaves the file readable.
  static std::string PendingKeyName(const std::string& path);

  // The peer public key the library was built with (128 hexadecimal digits).
  static const char* PeerPublicKey();
};

}  // namespace VBase
