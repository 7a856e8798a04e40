// The direct Brel transport's wire bytes and key against hand-made vectors and against values
// computed by Debian's python3 (struct, hashlib, python3-cryptography) from the message layout
// and the key rule: the client message head, the derived key, and the method-1 payload as the
// transport writes it on a loopback connection.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/Clock.h"
#include "connector/brel/BrelTestSupport.h"
#include "marl/cipher/MarlCipherConstants.h"

namespace {

using brel_test::Bytes;

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out.empty() ? "-" : out;
}
std::string Hex(const std::string& s) {
  return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Runs the reference script on the request lines; one answer line per request.
std::vector<std::string> Reference(const std::vector<std::string>& requests) {
  std::string here(__FILE__);
  const std::string script = here.substr(0, here.rfind('/') + 1) + "brel_reference.py";
  char path[] = "/tmp/vorna_brel_ref_XXXXXX";
  const int fd = ::mkstemp(path);
  std::string text;
  for (const auto& r : requests) text += r + "\n";
  EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  const std::string command = "/usr/bin/python3 '" + script + "' < '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buf[4096];
  size_t got;
  while (pipe != nullptr && (got = std::fread(buf, 1, sizeof(buf), pipe)) > 0)
    output.append(buf, got);
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  ::unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "brel_reference.py failed";
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), requests.size());
  lines.resize(requests.size());
  return lines;
}

// The library's wall clock, fixed at a chosen second.
int64_t g_clockSeconds = 0;
timespec FixedClock() {
  timespec ts{};
  ts.tv_sec = time_t(g_clockSeconds);
  return ts;
}
class ClockAt {
 public:
  explicit ClockAt(int64_t seconds) {
    g_clockSeconds = seconds;
    m_previous = VBase::SetWallClockSource(&FixedClock);
  }
  ~ClockAt() { VBase::SetWallClockSource(m_previous); }

 private:
  VBase::WallClockSource m_previous;
};

// A transport connected to a fresh listener; the accepted server side in serverFd.
struct Session {
  brel_test::LoopbackListener listener;
  Vorna::BRELAPI::brelapi api;
  int serverFd = -1;

  bool Open(const Vorna::Conn::GInitializeInfo& info, uint64_t gameId, const char* openId) {
    api.SetGameInfo(gameId, nullptr);
    api.SetAuthInfo("", 0, 0, openId, "", "", "");
    if (!api.Initialize(&info)) return false;
    if (api.Start(listener.Url().c_str(), nullptr) != 0) return false;
    serverFd = listener.Accept();
    return serverFd >= 0 && brel_test::UpdateUntil(api, [](int rc, const MarlEvent& ev) {
             return rc == 0 && (ev.bits & 0x08) != 0;
           });
  }
};

TEST(BrelReference, DerivedKeyEqualsPythonHashlib) {
  struct Case {
    uint64_t gameId;
    std::string account;
    uint64_t timestamp;
  };
  const std::vector<Case> cases = {
      {1001, "u1", 1600000000},
      {0, "x", 0},
      {18446744073709551615ull, "player@example.com", 4294967295ull},
      // Only the low 32 bits of the time stamp are printed: 2^32 + 5 prints as 5.
      {42, "open-id", 4294967296ull + 5},
      {42, "open-id", 5},
      // A text longer than 255 characters is cut where it was printed.
      {7, std::string(300, 'a'), 1700000000},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    requests.push_back("key " + std::to_string(c.gameId) + " " + Hex(c.account) + " " +
                       std::to_string(c.timestamp));
  }
  const auto expected = Reference(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    uint8_t key[16];
    Vorna::BRELCRYPT::brelcrypt::DeriveKey(cases[i].gameId, cases[i].account.c_str(),
                                           cases[i].timestamp, key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), expected[i]) << "case " << i;
  }
  // The two stamps that differ only above bit 31 give one key.
  EXPECT_EQ(expected[3], expected[4]);
}

TEST(BrelReference, UploadMessageBytesAreTheHandMadeVector) {
  ClockAt clock(1600000000);  // 0x5F5E1000
  Session s;
  ASSERT_TRUE(s.Open(brel_test::MakeInfo(0, 0, 0, "svc"), 1001, "u1"));
  ASSERT_EQ(s.api.Send(0, "0123456789", 10, 0, false, nullptr), 0);

  const Bytes expected = {
      0x5B,                                                      // bMagic 91
      0x01,                                                      // bVersion 1
      0x12,                                                      // bCmdId 18
      0x00,                                                      // bKeyMode (KeyMaking 0)
      0x00,                                                      // bEncInfo (EncMethod 0)
      0x00,                                                      // bCompressInfo
      0x00, 0x33,                                                // wPrtLen 51 = 28 + 8 + 7 + 8
      0x00, 0x00, 0x00, 0x0A,                                    // dwLoadLen 10
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE9,            // ullGameID 1001
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,            // ullReserve1
      0x00, 0x00, 0x00, 0x04, 's',  'v',  'c',  0x00,            // szServiceName, length with NUL
      0x00, 0x00, 0x00, 0x03, 'u',  '1',  0x00,                  // szAccount
      0x00, 0x00, 0x00, 0x00, 0x5F, 0x5E, 0x10, 0x00,            // ullTimeStamp 1600000000
      '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8', '9',  // payload, copied
  };
  const Bytes wire = brel_test::ReadExactly(s.serverFd, expected.size());
  EXPECT_EQ(wire, expected);

  const auto python = Reference({"upload 1001 " + Hex(std::string("svc")) + " " +
                                 Hex(std::string("u1")) + " 1600000000 0 0 10"});
  EXPECT_EQ(Hex(wire.data(), 51), python[0]);
}

TEST(BrelReference, EncryptedPayloadDecryptsWithThePythonKey) {
  // A stamp above 2^32: the body carries all 64 bits, the key only the low 32.
  const uint64_t stamp = 4294967296ull + 1600000000ull;
  ClockAt clock{int64_t(stamp)};
  Session s;
  ASSERT_TRUE(s.Open(brel_test::MakeInfo(0, 1, 1, "game.svc"), 77, "player-9"));
  const std::string ten = "ten bytes!";
  const std::string twelve = "twelve bytes";
  ASSERT_EQ(s.api.Send(0, ten.data(), int(ten.size()), 0, false, nullptr), 0);
  ASSERT_EQ(s.api.Send(0, twelve.data(), int(twelve.size()), 0, false, nullptr), 0);

  const std::string iv = Hex(kMarlMethod3Iv, sizeof(kMarlMethod3Iv));
  const auto python = Reference({
      "key 77 " + Hex(std::string("player-9")) + " " + std::to_string(stamp),
      "upload 77 " + Hex(std::string("game.svc")) + " " + Hex(std::string("player-9")) + " " +
          std::to_string(stamp) + " 2 1 16",
      "upload 77 " + Hex(std::string("game.svc")) + " " + Hex(std::string("player-9")) + " " +
          std::to_string(stamp) + " 2 1 32",
  });
  const size_t prt = 28 + (4 + 9) + (4 + 9) + 8;
  // 10 bytes become 16 (trailer of 6), 12 bytes become 32 (trailer of 20).
  const Bytes first = brel_test::ReadExactly(s.serverFd, prt + 16);
  const Bytes second = brel_test::ReadExactly(s.serverFd, prt + 32);
  ASSERT_EQ(first.size(), prt + 16);
  ASSERT_EQ(second.size(), prt + 32);
  EXPECT_EQ(Hex(first.data(), prt), python[1]);
  EXPECT_EQ(Hex(second.data(), prt), python[2]);
  EXPECT_EQ(first[3], 2);  // bKeyMode
  EXPECT_EQ(first[4], 1);  // bEncInfo

  const auto plain = Reference({
      "decrypt " + python[0] + " " + iv + " " + Hex(first.data() + prt, 16),
      "decrypt " + python[0] + " " + iv + " " + Hex(second.data() + prt, 32),
  });
  EXPECT_EQ(plain[0], Hex(ten));
  EXPECT_EQ(plain[1], Hex(twelve));
}

TEST(BrelReference, CipherLengthsByMethod) {
  Vorna::BRELCRYPT::brelcrypt copy(0, 0);
  Vorna::BRELCRYPT::brelcrypt aes(2, 1);
  Vorna::BRELCRYPT::brelcrypt other(0, 3);
  EXPECT_EQ(copy.EncryptedLength(10), 10);
  EXPECT_EQ(aes.EncryptedLength(10), 16);
  EXPECT_EQ(aes.EncryptedLength(12), 32);
  EXPECT_EQ(aes.EncryptedLength(16), 32);
  EXPECT_EQ(other.EncryptedLength(10), -1);

  // Method 1 refuses to work without a key, and an empty account makes none.
  uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t out[64];
  int outLength = sizeof(out);
  EXPECT_FALSE(aes.Encrypt(in, 10, out, &outLength));
  aes.SetKeyInfo(1, "", 1);
  EXPECT_FALSE(aes.IsKeySet());
  aes.SetKeyInfo(1, "acc", 1);
  EXPECT_TRUE(aes.IsKeySet());
  ASSERT_TRUE(aes.Encrypt(in, 10, out, &outLength));
  EXPECT_EQ(outLength, 16);
  uint8_t back[64];
  int backLength = sizeof(back);
  ASSERT_TRUE(aes.Decrypt(out, 16, back, &backLength));
  EXPECT_EQ(Bytes(back, back + backLength), Bytes(in, in + 10));

  // Method 0 copies, and fails on an output one byte short.
  int shortLength = 9;
  EXPECT_FALSE(copy.Encrypt(in, 10, out, &shortLength));
  EXPECT_FALSE(copy.Decrypt(in, 10, out, &shortLength));
}

}  // namespace
