// Loads arbitrary bytes from a temporary path as a plain ini file and as an encrypted settings
// file. The first input byte picks the form:
//   0  plain ini file: the loaded lines are non-empty, hold no line end or zero byte, answer
//      the lookups, and save and load back to the same lines
//   1  encrypted file: the bytes as they are
//   2  encrypted file: a valid head whose digest matches the bytes as body, so decryption
//      runs on hostile ciphertext under the key kept for the file
//   3  encrypted file: the bytes encrypted as its body; the load must give the bytes' lines
// Nothing may crash. The random source of the key agreement is made to fail, so the save that
// the encrypted file's destructor runs writes nothing and the key entry stays as it was set.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Ecc.h"
#include "base/crypto/Encoding.h"
#include "base/crypto/Tea.h"
#include "base/security/SecurityStore.h"
#include "base/storage/ini/CIniFileImpl.h"
#include "base/storage/ini/EncryptedIniFileImpl.h"
#include "platform/DebugOutput.h"

using namespace VBase;

namespace {

const uint8_t kFileKey[16] = {0x91, 0x5c, 0x02, 0xee, 0x7b, 0x34, 0xa8, 0x1d,
                              0xc6, 0x4f, 0x80, 0x29, 0xd3, 0x6a, 0x17, 0xb5};

std::string g_dir;

using fuzz_support::check;

void Quiet(const char*) {}

int FailingRng(uint8_t*, unsigned) { return 0; }

class PlainProbe : public CIniFileImpl {
 public:
  explicit PlainProbe(const std::string& path) : CIniFileImpl(path.c_str()) {}
  const std::vector<std::string>& lines() const { return m_lines; }
};

class EncryptedProbe : public EncryptedIniFileImpl {
 public:
  explicit EncryptedProbe(const std::string& path) : EncryptedIniFileImpl(path.c_str()) {}
  const std::vector<std::string>& lines() const { return m_lines; }
};

bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

void CheckLine(const std::string& line) {
  check(!line.empty());
  check(line.find('\n') == std::string::npos);
}

void FuzzPlain(const std::string& path, const uint8_t* data, size_t size) {
  check(WriteFile(path, data, size));
  std::vector<std::string> lines;
  {
    PlainProbe file(path);
    check(file.Load());
    lines = file.lines();
    std::string section;
    for (const std::string& line : lines) {
      CheckLine(line);
      check(line.find('\r') == std::string::npos && line.find('\0') == std::string::npos);
      size_t close = line.find(']');
      if (section.empty() && line[0] == '[' && close != std::string::npos) {
        section = line.substr(1, close - 1);
      }
    }
    // Every key the first section lists can be looked up and written back without a crash.
    VArray keys;
    file.GetKeys(section.c_str(), &keys);
    for (int i = 0; i < keys.Count() && i < 32; ++i) {
      const char* key = keys.CStringAtIndex(i);
      if (key == nullptr) continue;
      bool found = false;
      VString value = file.ReadString(section.c_str(), key, "d", &found);
      file.ReadInt64(section.c_str(), key, -1, &found);
      file.HasKey(section.c_str(), key);
      file.WriteString(section.c_str(), key, value.c_str());
    }
    // The edits above wrote back the values they read; the destructor saves them.
    lines = file.lines();
  }
  PlainProbe again(path);
  check(again.lines() == lines);
}

// The head of an encrypted file for a body of size bytes.
std::vector<uint8_t> Head(const uint8_t* body, size_t size) {
  std::vector<uint8_t> head(EncryptedIniFileImpl::kHeadSize, 0);
  auto put16 = [&head](size_t at, uint16_t v) {
    head[at] = uint8_t(v);
    head[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&head](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put16(0, EncryptedIniFileImpl::kMagic);
  put16(2, EncryptedIniFileImpl::kVersion);
  put32(4, uint32_t(EncryptedIniFileImpl::kHeadSize));
  put32(8, uint32_t(size));
  put16(12, EncryptedIniFileImpl::kEncryptionTea);
  put16(14, EncryptedIniFileImpl::kPublicKeySize);
  put16(80, EncryptedIniFileImpl::kDigestSize);
  Md5Digest(head.data() + 82, body, int32_t(size));
  return head;
}

bool WriteEncrypted(const std::string& path, const uint8_t* body, size_t size) {
  std::vector<uint8_t> file = Head(body, size);
  file.insert(file.end(), body, body + size);
  return WriteFile(path, file.data(), file.size());
}

void FuzzEncrypted(const std::string& path, int form, const uint8_t* data, size_t size) {
  std::vector<std::string> expected;
  if (form == 1) {
    check(WriteFile(path, data, size));
  } else if (form == 2) {
    check(WriteEncrypted(path, data, size));
  } else {
    std::vector<uint8_t> body(static_cast<size_t>(TeaChainLength(int32_t(size))));
    int32_t bodyLength = 0;
    TeaChainEncrypt2(data, int32_t(size), kFileKey, body.data(), &bodyLength);
    check(size_t(bodyLength) == body.size());
    check(WriteEncrypted(path, body.data(), body.size()));
    std::string piece;
    for (size_t i = 0; i <= size; ++i) {
      if (i == size || data[i] == '\n') {
        if (!piece.empty()) expected.push_back(piece);
        piece.clear();
      } else {
        piece += char(data[i]);
      }
    }
  }
  EncryptedProbe file(path);
  const bool loaded = file.Load();
  if (form == 3) check(loaded && file.lines() == expected);
  if (!loaded) check(file.lines().empty());
  for (const std::string& line : file.lines()) CheckLine(line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VPlatform::SetDebugSink(&Quiet);
  EccSetRng(&FailingRng);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/settings_fuzz.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  check(::mkdtemp(name.data()) != nullptr);
  g_dir = name.data();
  // The key the encrypted files of forms 2 and 3 are read with.
  SecurityStore* store = SecurityStore::GetInstance();
  check(store != nullptr);
  const std::string keyText = Base64Encode(kFileKey, sizeof(kFileKey));
  check(store->Set(EncryptedIniFileImpl::KeyName(g_dir + "/fuzz.config").c_str(), keyText.c_str()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int form = data[0] % 4;
  if (form == 0) {
    FuzzPlain(g_dir + "/fuzz.ini", data + 1, size - 1);
  } else {
    FuzzEncrypted(g_dir + "/fuzz.config", form, data + 1, size - 1);
  }
  return 0;
}
