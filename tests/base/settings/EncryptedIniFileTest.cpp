/*
 * Pins down the encrypted settings file: its byte layout, its handling of keys and what remains
 * after a failed load or save. A save encrypts the lines under a fresh key, writes a head with a
 * public key and a digest followed by the body, and keeps the key in SecurityStore under the
 * file's name. A second, pending entry covers a save that stops before the main entry is updated.
 * An independent Python reader holding the peer's private key confirms that the format can be read
 * without the program's own code.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "base/crypto/Ecc.h"
#include "base/crypto/Encoding.h"
#include "base/security/SecurityStore.h"
#include "base/storage/ini/EncryptedIniFileImpl.h"

namespace {

using settings_test::DebugCapture;
using settings_test::FileExists;
using settings_test::FreshDir;
using settings_test::ReadBytes;
using settings_test::RunSettingsReader;
using settings_test::WriteBytes;
using VBase::EncryptedIniFileImpl;
using Lines = std::vector<std::string>;

// Opens up the line list, so a test can set lines directly and see exactly what a load left,
// including whether empty lines are there.
class ProbeEncrypted : public EncryptedIniFileImpl {
 public:
  explicit ProbeEncrypted(const std::string& path) : EncryptedIniFileImpl(path.c_str()) {}
  const Lines& lines() const { return m_lines; }
  void set_lines(const Lines& lines) { m_lines = lines; }
};

// Gives the key entry as stored, in Base64, or an empty string when there is none.
std::string StoredKey(const std::string& path) {
  return VBase::SecurityStore::GetInstance()
      ->Get(EncryptedIniFileImpl::KeyName(path).c_str(), "")
      .c_str();
}

std::string StoredPendingKey(const std::string& path) {
  return VBase::SecurityStore::GetInstance()
      ->Get(EncryptedIniFileImpl::PendingKeyName(path).c_str(), "")
      .c_str();
}

// The loop variable is unsigned because a negative char would give a negative index after the
// shift. The high half comes first: byte 0xE4 becomes "e4".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Recovers the key from the peer's side instead of asking SecurityStore, so it does not depend on
// the stored entries. Failures are recorded with the reader's output, but the test goes on with
// whatever was parsed.
Json::Value ReadWithPython(const std::string& path) {
  std::string output;
  int rc = RunSettingsReader({path, settings_test::kPeerPrivateKeyHex}, &output);
  EXPECT_EQ(0, rc) << output;
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(output.data(), output.data() + output.size(), &parsed, &errors))
      << output;
  return parsed;
}

class EncryptedIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = FreshDir("enc_" + name_);
    // Key entries are named after the file name alone: one name per test.
    path_ = dir_ + name_ + ".config";
  }
  std::string name_;
  std::string dir_;
  std::string path_;
};

// Ties the test's private key to the public key built into the program. If the two stopped
// matching, the Python reader could no longer recover keys and the tests relying on it would fail
// for that reason.
TEST_F(EncryptedIniFileTest, BuiltInPeerKeyIsThePublicHalfOfTheTestKeyPair) {
  uint8_t privateKey[32];
  for (int i = 0; i < 32; ++i) {
    // Two hex digits make one byte, so byte i comes from the characters at 2 * i and 2 * i + 1.
    privateKey[i] = static_cast<uint8_t>(
        std::stoi(std::string(settings_test::kPeerPrivateKeyHex + 2 * i, 2), nullptr, 16));
  }
  uint8_t publicKey[64];
  ASSERT_EQ(1, VBase::EccComputePublicKey(privateKey, publicKey, VBase::EccCurveSecp256k1()));
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(publicKey), 64)),
            EncryptedIniFileImpl::PeerPublicKey());
}

// The folder does not count: files of the same name in different folders share their key entries.
TEST_F(EncryptedIniFileTest, KeyNameIsTheFileName) {
  EXPECT_EQ("Vorna.config", EncryptedIniFileImpl::KeyName("/w/Cache/Vorna.config"));
  EXPECT_EQ("plain", EncryptedIniFileImpl::KeyName("plain"));
  EXPECT_EQ("Vorna.config.next", EncryptedIniFileImpl::PendingKeyName("/w/Cache/Vorna.config"));
}

TEST_F(EncryptedIniFileTest, EmptyListSavesTheHeadAndASixteenByteBody) {
  ProbeEncrypted file(path_);
  ASSERT_TRUE(file.Save());
  std::string bytes = ReadBytes(path_);
  // The head is 16 fixed bytes, a 64-byte public key, a 2-byte digest length and a 16-byte digest,
  // 98 in all. Even an empty text has a 16-byte body, which makes 114.
  ASSERT_EQ(114u, bytes.size());
  // Fixed head fields, little-endian, worked out from the layout.
  const unsigned char fixed[] = {0xE4, 0x08, 0x02, 0x00, 0x62, 0x00, 0x00, 0x00,
                                 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x40, 0x00};
  EXPECT_EQ(0, std::memcmp(fixed, bytes.data(), sizeof(fixed)));
  // The digest length follows the public key at 16 + 64 = 80; the bytes 10 00 are 16 in
  // little-endian order.
  EXPECT_EQ(0x10, static_cast<unsigned char>(bytes[80]));
  EXPECT_EQ(0x00, static_cast<unsigned char>(bytes[81]));

  Json::Value read = ReadWithPython(path_);
  EXPECT_EQ(98, read["head_length"].asInt());
  EXPECT_EQ(16, read["body_length"].asInt());
  EXPECT_TRUE(read["md5_ok"].asBool());
  EXPECT_EQ("", read["text"].asString());
}

TEST_F(EncryptedIniFileTest, IndependentReaderRecoversTheSettings) {
  std::string text;
  {
    ProbeEncrypted file(path_);
    ASSERT_TRUE(file.WriteString("Vorna", "name", "value with spaces"));
    ASSERT_TRUE(file.WriteInt64("Vorna", "big", -9000000000LL));
    ASSERT_TRUE(file.WriteString("Other", "k", "a#b"));
    ASSERT_TRUE(file.Save());
    // Rebuilds the text the file should hold: lines joined by a line feed, with none after the
    // last. A new section brings an empty line before it, so the text starts with a line feed.
    for (size_t i = 0; i < file.lines().size(); ++i) text += (i ? "\n" : "") + file.lines()[i];
    EXPECT_EQ("\n[Vorna]\nname=value with spaces\nbig=-9000000000\n\n[Other]\nk=a#b", text);

    Json::Value read = ReadWithPython(path_);
    EXPECT_EQ(0x08E4, read["magic"].asInt());
    EXPECT_EQ(2, read["version"].asInt());
    EXPECT_EQ(98, read["head_length"].asInt());
    EXPECT_EQ(1, read["encryption"].asInt());
    EXPECT_EQ(64, read["pubkey_length"].asInt());
    EXPECT_EQ(16, read["digest_length"].asInt());
    EXPECT_TRUE(read["md5_ok"].asBool());
    EXPECT_EQ(98 + read["body_length"].asInt(), read["file_length"].asInt());
    EXPECT_EQ(text, read["text"].asString());
    // The key the peer recomputes is the one the program kept.
    EXPECT_EQ(read["key"].asString(), Hex(VBase::Base64Decode(StoredKey(path_))));
    // Base64 turns a 16-byte key into 24 characters, padding included.
    EXPECT_EQ(24u, StoredKey(path_).size());
  }
  // The destructor saved once more; a new object reads the lines without the empty ones.
  ProbeEncrypted again(path_);
  ASSERT_TRUE(again.Load());
  EXPECT_EQ((Lines{"[Vorna]", "name=value with spaces", "big=-9000000000", "[Other]", "k=a#b"}),
            again.lines());
  EXPECT_EQ(-9000000000LL, again.ReadInt64("Vorna", "big", 0));
  // The file still has the empty lines although the loaded list does not: loading alone rewrites
  // nothing, and the new object has not saved yet.
  EXPECT_EQ(text, ReadWithPython(path_)["text"].asString());
}

// Two saves of the same lines must differ in public key, digest and body. After a completed save
// the main and pending entries hold the same key.
TEST_F(EncryptedIniFileTest, EverySaveUsesAFreshKey) {
  ProbeEncrypted file(path_);
  file.WriteString("A", "x", "1");
  ASSERT_TRUE(file.Save());
  std::string first = ReadBytes(path_);
  std::string firstKey = StoredKey(path_);
  ASSERT_TRUE(file.Save());
  std::string second = ReadBytes(path_);
  EXPECT_NE(first.substr(16, 64), second.substr(16, 64));  // public key
  EXPECT_NE(first.substr(82, 16), second.substr(82, 16));  // digest
  EXPECT_NE(first.substr(98), second.substr(98));          // body
  EXPECT_NE(firstKey, StoredKey(path_));
  EXPECT_EQ(StoredKey(path_), StoredPendingKey(path_));
}

// Offsets of the head fields, for the damage table.
void PutU16(std::string* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

// Writes the low byte first, as the file does; the cast keeps the lowest 8 bits of each shifted
// value. 99 becomes 63 00 00 00.
void PutU32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// Damages one valid file in a different way per case and expects a particular message, which also
// fixes the order of the checks: fixed head, extension, body length, digest, decryption.
TEST_F(EncryptedIniFileTest, DamagedFilesFailToLoadAndKeepTheList) {
  {
    ProbeEncrypted writer(path_);
    writer.set_lines({"[A]", "x=1"});
    ASSERT_TRUE(writer.Save());
  }
  const std::string good = ReadBytes(path_);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  std::vector<Case> cases;
  // Works on a copy, so a case has only its own damage. The parameter is a plain function pointer,
  // so the lambdas passed in must not capture anything.
  auto damaged = [&good](void (*change)(std::string*)) {
    std::string bytes = good;
    change(&bytes);
    return bytes;
  };
  cases.push_back({"empty", "", "config file read headbase failed"});
  // 11 bytes do not fill the 16-byte fixed part of the head.
  cases.push_back({"short head", good.substr(0, 11), "config file read headbase failed"});
  cases.push_back({"magic", damaged([](std::string* b) { PutU16(b, 0, 0x08E5); }),
                   "config file magic not match file magic is 2277, program magic is 2276"});
  // A text file fails at the magic: "[A" is 5B 41, read low byte first as 0x415B, which is 16731.
  cases.push_back({"text file", "[A]\r\nx=1\r\nmore text here\r\n",
                   "config file magic not match file magic is 16731, program magic is 2276"});
  cases.push_back({"version", damaged([](std::string* b) { PutU16(b, 2, 1); }),
                   "config file version not match, file version is 1, program version is 2"});
  cases.push_back({"head length", damaged([](std::string* b) { PutU32(b, 4, 99); }),
                   "config file read headext failed"});
  // 50 bytes hold the fixed part but end inside the public key, so the failure moves on to the
  // extension.
  cases.push_back({"short extension", good.substr(0, 50), "config file read headext failed"});
  cases.push_back({"encryption", damaged([](std::string* b) { PutU16(b, 12, 2); }),
                   "config file Encytion is not TEA, encyption is 2"});
  cases.push_back({"key length", damaged([](std::string* b) { PutU16(b, 14, 65); }),
                   "config file PubKeyLen is not 64, PubKeyLen is 65"});
  cases.push_back({"digest length", damaged([](std::string* b) { PutU16(b, 80, 15); }),
                   "config file Md5Len is not 16, Md5Len is 15"});
  // Read as a signed number, 0xFFFFFFF0 is -16. The next case claims 2147483647 bytes; both must
  // be turned down as a failed body read.
  cases.push_back({"negative body", damaged([](std::string* b) { PutU32(b, 8, 0xFFFFFFF0u); }),
                   "config file read body failed!"});
  cases.push_back({"huge body", damaged([](std::string* b) { PutU32(b, 8, 0x7FFFFFFFu); }),
                   "config file read body failed!"});
  cases.push_back({"cut body", good.substr(0, good.size() - 1), "config file read body failed!"});
  cases.push_back({"flipped body byte",
                   damaged([](std::string* b) { (*b)[b->size() - 3] ^= 0x01; }),
                   "config file md5 check failed!"});
  // Offset 90 lies within the digest, which covers bytes 82 to 97, so here the body is intact and
  // the stored digest is wrong.
  cases.push_back({"flipped digest byte", damaged([](std::string* b) { (*b)[90] ^= 0x40; }),
                   "config file md5 check failed!"});

  for (const Case& c : cases) {
    // Written anew for each case, so whatever the previous round left at this path does not
    // matter.
    WriteBytes(path_, c.bytes);
    ProbeEncrypted file(path_);
    // A marker line that must survive: a failed load may not clear or partly replace the list.
    file.set_lines({"kept=1"});
    DebugCapture capture;
    EXPECT_FALSE(file.Load()) << c.name;
    EXPECT_EQ(Lines{"kept=1"}, file.lines()) << c.name;
    EXPECT_NE(std::string::npos, capture.Text().find(c.message))
        << c.name << ": " << capture.Text();
    // The digest is checked before anything is decrypted.
    EXPECT_EQ(std::string::npos, capture.Text().find("decrypt2")) << c.name;
  }

  // A missing file and a key that does not belong to the file.
  std::remove(path_.c_str());
  {
    ProbeEncrypted file(path_);
    DebugCapture capture;
    EXPECT_FALSE(file.Load());
    EXPECT_NE(std::string::npos, capture.Text().find("config file " + path_ + " is not exist"));
  }
  ProbeEncrypted writer(path_);
  writer.set_lines({"[A]", "x=2"});
  ASSERT_TRUE(writer.Save());
  // Both entries have to be spoiled, because Load can also use the pending key; with only the main
  // one wrong the file would still open. The file itself is undamaged, so the digest passes and
  // the failure appears at decryption.
  ASSERT_TRUE(VBase::SecurityStore::GetInstance()->Set(EncryptedIniFileImpl::KeyName(path_).c_str(),
                                                       "AAAAAAAAAAAAAAAAAAAAAA=="));
  ASSERT_TRUE(VBase::SecurityStore::GetInstance()->Set(
      EncryptedIniFileImpl::PendingKeyName(path_).c_str(), "short"));
  ProbeEncrypted file(path_);
  DebugCapture capture;
  EXPECT_FALSE(file.Load());
  EXPECT_NE(std::string::npos, capture.Text().find("config file zu_symmetry_decrypt2 failed!"));
  EXPECT_TRUE(file.lines().empty());
}

// A failed load must not block later saves: the object starts from an empty list and its save
// replaces the damaged file.
TEST_F(EncryptedIniFileTest, AReplacedDamagedFileLoadsAgain) {
  WriteBytes(path_, "[A]\r\nx=1\r\n");
  ProbeEncrypted file(path_);
  EXPECT_FALSE(file.Load());
  file.WriteString("A", "x", "2");
  ASSERT_TRUE(file.Save());
  ProbeEncrypted again(path_);
  ASSERT_TRUE(again.Load());
  EXPECT_STREQ("2", again.ReadString("A", "x", "").c_str());
}

// A result of 0 tells the curve code that no random bytes were produced, so no key pair can be
// made.
int FailingRng(uint8_t*, unsigned) { return 0; }

TEST_F(EncryptedIniFileTest, FailedKeyAgreementWritesNothing) {
  ProbeEncrypted file(path_);
  file.WriteString("A", "x", "old");
  ASSERT_TRUE(file.Save());
  const std::string bytes = ReadBytes(path_);
  const std::string key = StoredKey(path_);

  file.WriteString("A", "x", "new");
  // The generator is set for the whole process. It is put back before any check runs, and the
  // result is kept in a variable until then, so later saves work again even if a check fails.
  VBase::EccRng previous = VBase::EccGetRng();
  VBase::EccSetRng(&FailingRng);
  bool saved = file.Save();
  VBase::EccSetRng(previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(bytes, ReadBytes(path_));
  EXPECT_EQ(key, StoredKey(path_));
  EXPECT_FALSE(FileExists(path_ + ".tmp"));

  // Read while the first object is still alive: that one holds "new" in memory and saves when it
  // is destroyed.
  ProbeEncrypted reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_STREQ("old", reader.ReadString("A", "x", "").c_str());
}

TEST_F(EncryptedIniFileTest, UnwritableFileReportsFalseAndKeepsFileAndKey) {
  WriteBytes(dir_ + "plain", "x");
  ProbeEncrypted blocked(dir_ + "plain/" + name_ + ".config");
  blocked.WriteString("A", "x", "1");
  EXPECT_FALSE(blocked.Save());

  ProbeEncrypted file(path_);
  file.WriteString("A", "x", "old");
  ASSERT_TRUE(file.Save());
  const std::string bytes = ReadBytes(path_);
  const std::string key = StoredKey(path_);
  const std::string pending = StoredPendingKey(path_);
  // A directory with the temporary file's name keeps that file from being opened, even for root.
  // The save then fails before the rename, and file, key entry and pending entry must be as they
  // were.
  ASSERT_EQ(0, ::mkdir((path_ + ".tmp").c_str(), 0755));
  file.WriteString("A", "x", "new");
  EXPECT_FALSE(file.Save());
  EXPECT_EQ(bytes, ReadBytes(path_));
  EXPECT_EQ(key, StoredKey(path_));
  EXPECT_EQ(pending, StoredPendingKey(path_));
  // Removed again so that the saves made by the destructors at the end of the test are not
  // blocked.
  ASSERT_EQ(0, ::rmdir((path_ + ".tmp").c_str()));

  ProbeEncrypted reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_STREQ("old", reader.ReadString("A", "x", "").c_str());
}

// Shows why the pending entry is needed: the new key must be stored there before the rename and in
// the main entry after it. Whichever step a save stops at, one of the two entries then fits the
// file in place.
TEST_F(EncryptedIniFileTest, SaveCutShortAfterTheRenameStillLoads) {
  ProbeEncrypted file(path_);
  file.WriteString("A", "x", "1");
  ASSERT_TRUE(file.Save());
  const std::string oldKey = StoredKey(path_);
  file.WriteString("A", "x", "2");
  ASSERT_TRUE(file.Save());
  // The state of a save stopped between the rename and the key entry: the new file is in
  // place, the key entry still names the old key, the pending entry holds the new one.
  ASSERT_TRUE(VBase::SecurityStore::GetInstance()->Set(EncryptedIniFileImpl::KeyName(path_).c_str(),
                                                       oldKey.c_str()));
  ProbeEncrypted reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_STREQ("2", reader.ReadString("A", "x", "").c_str());
}

TEST_F(EncryptedIniFileTest, DestructionSavesEncryptedNeverAsText) {
  {
    ProbeEncrypted file(path_);
    file.WriteString("A", "secret", "do-not-store-in-clear");
  }
  std::string bytes = ReadBytes(path_);
  // 114 is the 98-byte head plus the smallest body of 16 bytes, so anything shorter cannot be a
  // complete file.
  ASSERT_GE(bytes.size(), 114u);
  // The low byte of the magic 0x08E4 comes first. Char literals are used because bytes[0] may be
  // negative where char is signed and would then not equal the number 0xE4.
  EXPECT_EQ('\xE4', bytes[0]);
  EXPECT_EQ('\x08', bytes[1]);
  EXPECT_EQ(std::string::npos, bytes.find("do-not-store-in-clear"));
  EXPECT_FALSE(FileExists(path_ + ".tmp"));
  {
    // Opened through the factory this time, which shows that its objects read what the class
    // itself wrote.
    std::unique_ptr<VBase::IniFile> file(VBase::IniFile::CreateEncrypted(path_.c_str()));
    ASSERT_TRUE(file->Load());
    EXPECT_STREQ("do-not-store-in-clear", file->ReadString("A", "secret", "").c_str());
  }
  // The reloaded object saved last, without the empty line.
  EXPECT_EQ("[A]\nsecret=do-not-store-in-clear", ReadWithPython(path_)["text"].asString());
}

}  // namespace
